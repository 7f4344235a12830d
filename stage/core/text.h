#pragma once
// Texts stay GB18030 bytes inside the program; these convert where glyphs are made or where a
// text leaves for a terminal or a file, or comes in from one. GB18030 is the superset of GBK in
// which every GBK text keeps its bytes and every Unicode character has a code.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace stage {

// Undecodable bytes become U+FFFD.
std::u32string TextToUnicode(std::string_view text);
std::string TextToUtf8(std::string_view text);
// Characters without a code (and bytes that are not UTF-8) become '?'.
std::string Utf8ToText(std::string_view utf8);
// Nothing when a character has no code; `lacking` is then that character.
std::optional<std::string> UnicodeToText(std::u32string_view unicode, char32_t* lacking = nullptr);

// Strict UTF-8: nothing for bytes that are not UTF-8 (overlong forms and surrogates included);
// `bad_at` is then the offset of the first such byte.
std::optional<std::u32string> DecodeUtf8(std::string_view utf8, std::size_t* bad_at = nullptr);
std::string EncodeUtf8(std::u32string_view unicode);

}  // namespace stage
