// The program's text encoding, GB18030: GBK texts keep their bytes, every other character has a
// four-byte code, and what cannot be decoded becomes U+FFFD without swallowing what follows.

#include "stage/core/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#ifndef _WIN32
#include <iconv.h>

#include <cstring>
#endif

namespace stage {
namespace {

struct Code {
  const char* utf8;
  std::string text;
};

// Characters from every part of the encoding; on Windows these run through code page 54936.
const Code kCodes[] = {
    {"A", "A"},
    {"这里自己写", "\xD5\xE2\xC0\xEF\xD7\xD4\xBC\xBA\xD0\xB4"},  // GBK's own bytes
    {"、", "\xA1\xA2"},
    {"€", "\xA2\xE3"},                   // two bytes beyond GBK
    {"ǹ", "\xA8\xBF"},                   // likewise
    {"\u0080", "\x81\x30\x81\x30"},      // the first four-byte code
    {"\uFFFF", "\x84\x31\xA4\x39"},      // the last one of the BMP
    {"\U00010000", "\x90\x30\x81\x30"},  // the supplementary planes, by arithmetic
    {"😀", "\x94\x39\xFC\x36"},
    {"\U0010FFFF", "\xE3\x32\x9A\x35"},
    {"生日快乐，小明！\n永远爱你的妈妈",
     "\xC9\xFA\xC8\xD5\xBF\xEC\xC0\xD6\xA3\xAC\xD0\xA1\xC3\xF7"
     "\xA3\xA1\n\xD3\xC0\xD4\xB6\xB0\xAE\xC4\xE3\xB5\xC4\xC2\xE8"
     "\xC2\xE8"},
};

TEST(Text, EveryPartOfTheEncodingConvertsBothWays) {
  for (const Code& code : kCodes) {
    EXPECT_EQ(Utf8ToText(code.utf8), code.text) << code.utf8;
    EXPECT_EQ(TextToUtf8(code.text), code.utf8) << code.utf8;
    const std::optional<std::u32string> unicode = DecodeUtf8(code.utf8);
    ASSERT_TRUE(unicode) << code.utf8;
    EXPECT_EQ(UnicodeToText(*unicode), code.text) << code.utf8;
    EXPECT_EQ(EncodeUtf8(*unicode), code.utf8);
  }
}

TEST(Text, BrokenBytesBecomeReplacementsAndSpareWhatFollows) {
  const struct {
    std::string text;
    std::u32string unicode;
  } cases[] = {
      {"\x81", U"\uFFFD"},  // a lead byte at the end
      {"\xD5\xE2\x81", U"这\uFFFD"},
      {"\x81\x30", U"\uFFFD0"},  // a four-byte code cut short
      {"\x81\x7F"
       "A",
       U"\uFFFD\x7F"
       "A"},  // no trail byte: the ASCII stays
      {"\xFF"
       "A",
       U"\uFFFD"
       "A"},
      {"\x84\x31\xA5\x30", U"\uFFFD1\uFFFD0"},  // past the BMP's four-byte codes
      {"\xE3\x32\x9A\x36", U"\uFFFD2\uFFFD6"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextToUnicode(c.text), c.unicode) << c.text;
  }
}

TEST(Text, StrictUtf8NamesTheFirstBadByte) {
  const struct {
    std::string utf8;
    std::size_t bad_at;
  } cases[] = {
      {"ab\x80", 2},            // a stray continuation byte
      {"\xC0\x80", 0},          // overlong
      {"a\xE0\x80\x80", 1},     // overlong
      {"\xED\xA0\x80", 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
      {"这\xE4\xB8", 3},        // cut short
      {"\xE4"
       "a"
       "\xB8",
       0},
  };
  for (const auto& c : cases) {
    std::size_t bad_at = 99;
    EXPECT_FALSE(DecodeUtf8(c.utf8, &bad_at)) << c.utf8;
    EXPECT_EQ(bad_at, c.bad_at) << c.utf8;
    EXPECT_EQ(Utf8ToText(c.utf8).find('?') != std::string::npos, true) << c.utf8;
  }
  char32_t lacking = 0;
  EXPECT_FALSE(UnicodeToText(std::u32string(1, char32_t(0xD800)), &lacking));
  EXPECT_EQ(lacking, char32_t(0xD800));
}

// Every two-byte code and every four-byte code of the BMP, decoded and folded into one number
// (FNV-1a): the Windows build reads every code as the Linux build does, whose decoding the
// next test checks against the C library's.
TEST(Text, EveryBuildDecodesEveryCodeAlike) {
  std::uint64_t hash = 14695981039346656037u;
  auto fold = [&](const std::string& bytes) {
    for (char32_t c : TextToUnicode(bytes)) hash = (hash ^ c) * 1099511628211u;
  };
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail != 0x7F) fold({char(lead), char(trail)});
    }
  }
  for (std::uint32_t p = 0; p < 39420; ++p) {
    fold({char(0x81 + p / 12600), char(0x30 + p / 1260 % 10), char(0x81 + p / 10 % 126),
          char(0x30 + p % 10)});
  }
  EXPECT_EQ(hash, 3984170641937469105u);
}

#ifndef _WIN32
// The decoder and encoder against the C library's GB18030 converter, over every two-byte code,
// every four-byte code of the BMP and every code point.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() { iconv_close(cd_); }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Nothing when the converter refuses the whole input.
  std::optional<std::string> operator()(std::string in) {
    char out[16];
    char* src = in.data();
    char* dst = out;
    std::size_t src_left = in.size(), dst_left = sizeof out;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd_, &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1) ||
        src_left != 0) {
      return std::nullopt;
    }
    return std::string(out, dst);
  }

 private:
  iconv_t cd_;
};

std::string Utf32(char32_t c) {
  std::string s(4, '\0');
  for (int k = 0; k < 4; ++k) s[k] = static_cast<char>(c >> (8 * k));
  return s;
}

TEST(Text, AgreesWithTheCLibrarysGb18030) {
  Converter decode("UTF-32LE", "GB18030"), encode("GB18030", "UTF-32LE");
  ASSERT_TRUE(decode.ok() && encode.ok());
  int differences = 0;
  auto check_decoding = [&](const std::string& bytes) {
    const std::optional<std::string> theirs = decode(bytes);
    const std::u32string ours = TextToUnicode(bytes);
    const bool same = theirs ? ours.size() == 1 && Utf32(ours[0]) == *theirs
                             : ours.find(U'\uFFFD') != std::u32string::npos;
    if (!same && ++differences <= 10)
      ADD_FAILURE() << "decoding " << ::testing::PrintToString(bytes);
  };
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail != 0x7F) check_decoding({char(lead), char(trail)});
    }
  }
  for (std::uint32_t p = 0; p < 39420; ++p) {
    check_decoding({char(0x81 + p / 12600), char(0x30 + p / 1260 % 10), char(0x81 + p / 10 % 126),
                    char(0x30 + p % 10)});
  }
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::optional<std::string> theirs = encode(Utf32(c));
    if (UnicodeToText(std::u32string(1, c)) != theirs && ++differences <= 10) {
      ADD_FAILURE() << "encoding U+" << std::hex << std::uint32_t(c);
    }
  }
  EXPECT_EQ(differences, 0);
}

TEST(Text, GbksOneByteEuroSignKeepsItsMeaning) {
  // The C library's GB18030 refuses the byte; its GBK, like the programs that wrote GBK, reads
  // it as the euro sign.
  EXPECT_EQ(TextToUnicode("\x80"), U"€");
}
#endif

}  // namespace
}  // namespace stage
