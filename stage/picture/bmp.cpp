// Uncompressed Windows bitmaps of 1, 4, 8, 24 and 32 bits per pixel, bottom-up or (negative
// height) top-down. Run-length and bit-field compression and 16-bit pixels are refused.

#include <climits>

#include "stage/picture/decoders.h"

namespace stage::picture_detail {

PictureDecoding DecodeBmp(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHeadersSize = 54;  // file header and the classic information header
  if (size < kHeadersSize) return DecodeRefusal::kTruncatedHeader;
  ByteReader r(data, size);
  // From offset 10 come the pixel offset, header size (14), width (18), height (22), planes, bits
  // (28) and compression (30), then colours used at 46; the final Seek puts the reader just past
  // the classic 40-byte header.
  r.Seek(10);
  const std::uint32_t pixel_offset = r.U32();
  const std::uint32_t info_size = r.U32();
  const std::int32_t width = r.I32();
  const std::int32_t stored_height = r.I32();
  r.Skip(2);  // planes
  const int bits = r.U16();
  const std::uint32_t compression = r.U32();
  r.Skip(12);  // image size and resolution
  const std::uint32_t colors_used = r.U32();
  r.Seek(kHeadersSize);

  if (compression != 0) return DecodeRefusal::kUnsupportedCompression;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
    return DecodeRefusal::kUnsupportedDepth;
  }
  // INT_MIN is refused because negating it below would overflow.
  if (width <= 0 || stored_height == 0 || stored_height == INT_MIN) {
    return DecodeRefusal::kBadDimensions;
  }
  const bool top_down = stored_height < 0;
  const std::int32_t height = top_down ? -stored_height : stored_height;
  if (!FitsPixelLimit(width, height)) return DecodeRefusal::kTooLarge;

  std::uint32_t table[256] = {};
  std::size_t table_count = 0;
  if (bits <= 8) {
    // Newer information headers (V4, V5) are longer; their colour table follows them, not the
    // first 40 bytes.
    if (info_size > 40 && !r.Seek(14 + std::size_t(info_size))) {
      return DecodeRefusal::kTruncatedHeader;
    }
    // Zero colours used means the full table for the depth: 8 bits gives 256 entries, or 1024
    // bytes.
    const std::size_t entries = colors_used != 0 ? colors_used : std::size_t{1} << bits;
    if (!ReadDibColorTable(r, entries, table, 256)) {
      return DecodeRefusal::kTruncatedColorTable;
    }
    // At most 256 entries are kept; ReadDibRows turns any index at or past table_count into black.
    table_count = entries < 256 ? entries : 256;
  }
  // The pixels may not start inside the headers or the colour table already read.
  if (pixel_offset < r.position()) return DecodeRefusal::kBadPixelOffset;
  if (!DibRowsFit(size, pixel_offset, width, height, bits)) {
    return DecodeRefusal::kTruncatedPixels;
  }

  RgbImage image;
  image.width = width;
  image.height = height;
  image.rgb.resize(std::size_t(width) * std::size_t(height) * 3);
  std::uint8_t* out = image.rgb.data();
  const bool complete =
      ReadDibRows(data, size, pixel_offset, width, height, top_down, bits, table, table_count,
                  [out, width](std::int32_t x, std::int32_t y, std::uint32_t argb) {
                    // Rows are stored top-down as RGB triples taken from 0xAARRGGBB; the alpha
                    // byte of 32-bit pixels is dropped.
                    std::uint8_t* p = out + (std::size_t(y) * std::size_t(width) + x) * 3;
                    p[0] = std::uint8_t(argb >> 16);
                    p[1] = std::uint8_t(argb >> 8);
                    p[2] = std::uint8_t(argb);
                  });
  // ReadDibRows repeats the fit check and refuses unknown depths, and either failure shows up
  // here.
  if (!complete) return DecodeRefusal::kTruncatedPixels;
  return DecodedPicture(PictureFormat::Bmp, width, height, std::move(image));
}

}  // namespace stage::picture_detail
