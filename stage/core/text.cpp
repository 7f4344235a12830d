#include "stage/core/text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <unordered_map>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace stage {
namespace {

constexpr char32_t kReplacement = U'\uFFFD';

bool IsScalar(char32_t c) {
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// GB18030 decoded here, the same on every platform, so that the Windows program reads a text
// exactly as the Linux tools wrote it (Windows' own code page 54936 follows the standard's
// editions differently for a few codes depending on its version, and Wine 8 has none). One
// byte for ASCII, two bytes for GBK and what GB18030 added to it, four bytes for everything
// else. A two-byte code is known by its pointer, (lead - 0x81) * 190 + trail index; a
// four-byte one by its pointer in the sequence of all four-byte codes. The BMP's four-byte
// codes follow ranges of consecutive code points; the supplementary planes follow their
// pointer directly.

struct CodeRun {
  std::uint32_t pointer;
  char32_t code;
  std::uint32_t count;
};
#include "stage/core/gb18030_tables.inc"

constexpr std::uint32_t kTwoBytePointers = 126 * 190;
constexpr std::uint32_t kFourBytePerLead = 10 * 126 * 10;
constexpr std::uint32_t kSupplementaryFirst = 189000;  // the pointer of U+10000
constexpr std::uint32_t kSupplementaryLast = kSupplementaryFirst + 0x10FFFF - 0x10000;

struct TwoByteTable {
  std::array<char32_t, kTwoBytePointers> code{};  // 0: no character
  std::unordered_map<char32_t, std::uint16_t> pointer;
};

#ifdef _WIN32
// The GBK part, every pair in `pairs`, from Windows' code page 936 (GBK).
void ReadGbkPairs(const std::string& pairs, std::array<char32_t, kTwoBytePointers>& code) {
  std::wstring wide(pairs.size(), L'\0');
  const int n = MultiByteToWideChar(936, 0, pairs.data(), static_cast<int>(pairs.size()),
                                    wide.data(), static_cast<int>(wide.size()));
  // Code page 936 gives every pair one character; where it would not, pair by pair.
  if (n == static_cast<int>(kTwoBytePointers)) {
    for (std::uint32_t p = 0; p < kTwoBytePointers; ++p) code[p] = static_cast<char16_t>(wide[p]);
    return;
  }
  for (std::uint32_t p = 0; p < kTwoBytePointers; ++p) {
    wchar_t c = 0;
    if (MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, &pairs[2 * p], 2, &c, 1) == 1) {
      code[p] = static_cast<char16_t>(c);
    }
  }
}
#else
// The GBK part, every pair in `pairs`, from the C library's GBK converter in one call.
void ReadGbkPairs(const std::string& pairs, std::array<char32_t, kTwoBytePointers>& code) {
  iconv_t cd = iconv_open("UTF-32LE", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return;
  std::vector<char> out(4 * kTwoBytePointers);
  char* src = const_cast<char*>(pairs.data());
  std::size_t src_left = pairs.size();
  while (src_left > 0) {
    const std::uint32_t first = static_cast<std::uint32_t>(src - pairs.data()) / 2;
    char* dst = out.data();
    std::size_t dst_left = out.size();
    const std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    const std::size_t made = static_cast<std::size_t>(dst - out.data()) / 4;
    for (std::size_t i = 0; i < made; ++i) {
      code[first + i] = static_cast<char32_t>(
          std::uint8_t(out[4 * i]) | std::uint8_t(out[4 * i + 1]) << 8 |
          std::uint8_t(out[4 * i + 2]) << 16 | std::uint32_t(std::uint8_t(out[4 * i + 3])) << 24);
    }
    if (r == static_cast<std::size_t>(-1)) {
      // A pair GBK lacks: every pair stands alone, so the next one starts two bytes on.
      src += 2;
      src_left -= std::min<std::size_t>(2, src_left);
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
}
#endif

// The GBK part comes from the system's GBK converter; what GB18030 added to it comes from the
// table (Windows' code page 936 has private-use characters in those places, which it replaces).
TwoByteTable MakeTwoByteTable() {
  TwoByteTable table;
  std::string pairs;
  pairs.reserve(2 * kTwoBytePointers);
  for (std::uint32_t p = 0; p < kTwoBytePointers; ++p) {
    const std::uint32_t trail = p % 190;
    pairs += static_cast<char>(0x81 + p / 190);
    pairs += static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x41));
  }
  ReadGbkPairs(pairs, table.code);
  for (const CodeRun& run : kTwoByteBeyondGbk) {
    for (std::uint32_t i = 0; i < run.count; ++i) table.code[run.pointer + i] = run.code + i;
  }
  for (std::uint32_t p = 0; p < kTwoBytePointers; ++p) {
    if (table.code[p] != 0) table.pointer.emplace(table.code[p], static_cast<std::uint16_t>(p));
  }
  return table;
}

const TwoByteTable& TwoByte() {
  static const TwoByteTable table = MakeTwoByteTable();
  return table;
}

// The character of a four-byte pointer, or nothing.
std::optional<char32_t> FourByteCharacter(std::uint32_t pointer) {
  if (pointer >= kSupplementaryFirst && pointer <= kSupplementaryLast) {
    return 0x10000 + (pointer - kSupplementaryFirst);
  }
  const auto* run =
      std::upper_bound(std::begin(kFourByteBmp), std::end(kFourByteBmp), pointer,
                       [](std::uint32_t p, const CodeRun& r) { return p < r.pointer; });
  if (run == std::begin(kFourByteBmp)) return std::nullopt;
  --run;
  if (pointer - run->pointer >= run->count) return std::nullopt;
  return run->code + (pointer - run->pointer);
}

std::optional<std::uint32_t> FourBytePointer(char32_t c) {
  if (c >= 0x10000) return kSupplementaryFirst + (c - 0x10000);
  for (const CodeRun& run : kFourByteBmp) {
    if (c >= run.code && c - run.code < run.count) return run.pointer + (c - run.code);
  }
  return std::nullopt;
}

bool InRange(std::uint8_t b, std::uint8_t low, std::uint8_t high) {
  return b >= low && b <= high;
}

std::u32string Decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const TwoByteTable& two = TwoByte();
  auto byte = [&](std::size_t i) { return i < text.size() ? std::uint8_t(text[i]) : 0; };
  for (std::size_t i = 0; i < text.size();) {
    const std::uint8_t b1 = byte(i), b2 = byte(i + 1);
    if (b1 < 0x80) {
      out += b1;
      ++i;
    } else if (b1 == 0x80) {
      out += U'\u20AC';  // GBK's one-byte euro sign: GBK texts keep their meaning
      ++i;
    } else if (b1 == 0xFF) {
      out += kReplacement;
      ++i;
    } else if (InRange(b2, 0x30, 0x39)) {
      const std::uint8_t b3 = byte(i + 2), b4 = byte(i + 3);
      std::optional<char32_t> c;
      if (InRange(b3, 0x81, 0xFE) && InRange(b4, 0x30, 0x39)) {
        c = FourByteCharacter(((b1 - 0x81u) * 10 + (b2 - 0x30u)) * 1260 + (b3 - 0x81u) * 10 +
                              (b4 - 0x30u));
      }
      // A broken sequence gives up its lead byte only: what follows may be whole.
      out += c.value_or(kReplacement);
      i += c ? 4 : 1;
    } else if ((InRange(b2, 0x40, 0x7E) || InRange(b2, 0x80, 0xFE)) &&
               two.code[(b1 - 0x81u) * 190 + b2 - (b2 < 0x7F ? 0x40u : 0x41u)] != 0) {
      out += two.code[(b1 - 0x81u) * 190 + b2 - (b2 < 0x7F ? 0x40u : 0x41u)];
      i += 2;
    } else {
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

bool EncodeOne(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return true;
  }
  if (!IsScalar(c)) return false;
  const TwoByteTable& two = TwoByte();
  if (auto it = two.pointer.find(c); it != two.pointer.end()) {
    const std::uint32_t trail = it->second % 190;
    out += static_cast<char>(0x81 + it->second / 190);
    out += static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x41));
    return true;
  }
  const std::optional<std::uint32_t> pointer = FourBytePointer(c);
  if (!pointer) return false;
  std::uint32_t p = *pointer;
  out += static_cast<char>(0x81 + p / kFourBytePerLead);
  p %= kFourBytePerLead;
  out += static_cast<char>(0x30 + p / 1260);
  p %= 1260;
  out += static_cast<char>(0x81 + p / 10);
  out += static_cast<char>(0x30 + p % 10);
  return true;
}

// One character of UTF-8 at `i`; nothing (and `i` unmoved) when the bytes there are not UTF-8.
std::optional<char32_t> NextUtf8(std::string_view s, std::size_t& i) {
  const std::uint8_t b = s[i];
  int extra = 0;
  char32_t c = 0, least = 0;
  if (b < 0x80) {
    ++i;
    return b;
  } else if (b >= 0xC2 && b <= 0xDF) {
    extra = 1, c = b & 0x1F, least = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    extra = 2, c = b & 0x0F, least = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    extra = 3, c = b & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + extra >= s.size()) return std::nullopt;
  for (int k = 1; k <= extra; ++k) {
    const std::uint8_t t = s[i + k];
    if ((t & 0xC0) != 0x80) return std::nullopt;
    c = c << 6 | (t & 0x3F);
  }
  if (c < least || !IsScalar(c)) return std::nullopt;
  i += 1 + extra;
  return c;
}

}  // namespace

std::u32string TextToUnicode(std::string_view text) {
  return Decode(text);
}

std::string TextToUtf8(std::string_view text) {
  return EncodeUtf8(Decode(text));
}

std::optional<std::string> UnicodeToText(std::u32string_view unicode, char32_t* lacking) {
  std::string out;
  out.reserve(unicode.size() * 2);
  for (char32_t c : unicode) {
    if (!EncodeOne(c, out)) {
      if (lacking != nullptr) *lacking = c;
      return std::nullopt;
    }
  }
  return out;
}

std::string Utf8ToText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const std::optional<char32_t> c = NextUtf8(utf8, i);
    if (!c) ++i;
    if (!c || !EncodeOne(*c, out)) out += '?';
  }
  return out;
}

std::optional<std::u32string> DecodeUtf8(std::string_view utf8, std::size_t* bad_at) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const std::optional<char32_t> c = NextUtf8(utf8, i);
    if (!c) {
      if (bad_at != nullptr) *bad_at = i;
      return std::nullopt;
    }
    out += *c;
  }
  return out;
}

std::string EncodeUtf8(std::u32string_view unicode) {
  std::string out;
  out.reserve(unicode.size() * 3);
  for (char32_t c : unicode) {
    if (!IsScalar(c)) c = kReplacement;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace stage
