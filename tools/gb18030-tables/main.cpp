// gb18030-tables: prints stage/core/gb18030_tables.inc, the parts of GB18030 that the stage's
// own decoder keeps as data, read off the C library's GB18030 converter:
//   - the two-byte codes GB18030 defines beyond GBK (the GBK part itself
//     comes from the system's GBK converter at run time), as runs of consecutive code points;
//   - the four-byte codes of the Basic Multilingual Plane, as ranges of consecutive code points.
// The supplementary planes are not data: they follow from the pointer arithmetically.
//
//   gb18030-tables > stage/core/gb18030_tables.inc

#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The code point `bytes` decode to, or -1.
long Decode(iconv_t cd, const unsigned char* bytes, std::size_t n) {
  char out[16];
  char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
  char* at = out;
  std::size_t in_left = n, out_left = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &in, &in_left, &at, &out_left) == static_cast<std::size_t>(-1) || in_left != 0 ||
      at - out != 4) {
    return -1;
  }
  std::uint32_t c = 0;
  std::memcpy(&c, out, 4);
  return c;
}

struct Run {
  long pointer, code, length;
};

void Append(std::vector<Run>& runs, long pointer, long code) {
  if (!runs.empty()) {
    Run& last = runs.back();
    if (last.pointer + last.length == pointer && last.code + last.length == code) {
      ++last.length;
      return;
    }
  }
  runs.push_back({pointer, code, 1});
}

}  // namespace

int main() {
  iconv_t gbk = iconv_open("UTF-32LE", "GBK");
  iconv_t gb18030 = iconv_open("UTF-32LE", "GB18030");
  if (gbk == reinterpret_cast<iconv_t>(-1) || gb18030 == reinterpret_cast<iconv_t>(-1)) {
    std::fprintf(stderr, "gb18030-tables: the C library has no GBK or GB18030 converter\n");
    return 1;
  }
  std::vector<Run> two_byte;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const unsigned char bytes[2] = {static_cast<unsigned char>(lead),
                                      static_cast<unsigned char>(trail)};
      if (Decode(gbk, bytes, 2) >= 0) continue;
      const long code = Decode(gb18030, bytes, 2);
      if (code < 0) continue;
      Append(two_byte, (lead - 0x81) * 190 + trail - (trail < 0x7F ? 0x40 : 0x41), code);
    }
  }
  std::vector<Run> four_byte;
  for (long pointer = 0; pointer < 39420; ++pointer) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(pointer / 12600 + 0x81),
                                    static_cast<unsigned char>(pointer / 1260 % 10 + 0x30),
                                    static_cast<unsigned char>(pointer / 10 % 126 + 0x81),
                                    static_cast<unsigned char>(pointer % 10 + 0x30)};
    const long code = Decode(gb18030, bytes, 4);
    if (code >= 0) Append(four_byte, pointer, code);
  }

  std::printf(
      "// Made by tools/gb18030-tables from the C library's GB18030 converter (glibc); the\n"
      "// text tests check the decoder built on them against that converter.\n"
      "// {pointer, first code point, count}: a two-byte pointer is (lead - 0x81) * 190 +\n"
      "// trail - (trail < 0x7F ? 0x40 : 0x41); a four-byte one is ((b1 - 0x81) * 10 + b2 -\n"
      "// 0x30) * 1260 + (b3 - 0x81) * 10 + b4 - 0x30.\n\n"
      "// Two-byte codes beyond GBK.\n"
      "inline constexpr CodeRun kTwoByteBeyondGbk[] = {\n");
  for (const Run& r : two_byte)
    std::printf("    {%ld, 0x%04lX, %ld},\n", r.pointer, r.code, r.length);
  std::printf(
      "};\n\n// Four-byte codes of the Basic Multilingual Plane.\n"
      "inline constexpr CodeRun kFourByteBmp[] = {\n");
  for (const Run& r : four_byte)
    std::printf("    {%ld, 0x%04lX, %ld},\n", r.pointer, r.code, r.length);
  std::printf("};\n");
  iconv_close(gbk);
  iconv_close(gb18030);
  return 0;
}
