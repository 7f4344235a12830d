/*
 * Encodes RGB or RGBA pixels as a PNG. Each row gets a leading filter byte of zero, the whole
 * buffer is compressed by zlib into a single IDAT, and Chunk frames the IHDR, IDAT and IEND chunks
 * with their length and CRC.
 */
#include "png.h"

#include <zlib.h>

namespace mediagen {
namespace {

// Writes most significant byte first, the order PNG uses for lengths, sizes and CRCs.
void Put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 3; i >= 0; --i) v.push_back(std::uint8_t(x >> (8 * i)));
}

void Chunk(std::vector<std::uint8_t>& png, const char* type,
           const std::vector<std::uint8_t>& data) {
  Put32(png, std::uint32_t(data.size()));
  std::vector<std::uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  // The CRC covers the four type bytes and the data but not the length, which is why they are
  // gathered in body first.
  Put32(png, std::uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

}  // namespace

std::vector<std::uint8_t> EncodePng(int width, int height, int channels,
                                    const std::vector<std::uint8_t>& pixels) {
  const std::size_t row = std::size_t(width) * std::size_t(channels);
  std::vector<std::uint8_t> raw;
  raw.reserve((row + 1) * std::size_t(height));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // filter type None
    raw.insert(raw.end(), pixels.begin() + long(y * row), pixels.begin() + long((y + 1) * row));
  }
  uLongf size = compressBound(uLong(raw.size()));
  std::vector<std::uint8_t> z(size);
  // On a zlib failure the result is empty, which WritePng in the sheet checks.
  if (compress2(z.data(), &size, raw.data(), uLong(raw.size()), 9) != Z_OK) return {};
  z.resize(size);
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> ihdr;
  Put32(ihdr, std::uint32_t(width));
  Put32(ihdr, std::uint32_t(height));
  const std::uint8_t colour_type = channels == 4 ? 6 : 2;
  // Eight bits per channel, with colour type 6 for RGBA or 2 for RGB, then zero for the
  // compression, filter and interlace fields.
  ihdr.insert(ihdr.end(), {8, colour_type, 0, 0, 0});
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", {});
  return png;
}

}  // namespace mediagen
