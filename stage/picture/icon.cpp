// Windows icon and cursor files: a directory of images, of which one is chosen and decoded as
// a device-independent bitmap followed by its AND mask. PNG-compressed entries are refused.

#include <cstring>
#include <variant>

#include "stage/picture/decoders.h"

namespace stage::picture_detail {
namespace {

// Each directory entry is 16 bytes, with width in byte 0, colour count in byte 2, image size at 8
// and image offset at 12.
constexpr std::size_t kEntrySize = 16;

// The first 32-pixel-wide entry with at least 16 colours, else the last entry.
std::size_t ChooseEntry(const std::uint8_t* directory, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = directory + i * kEntrySize;
    if (entry[0] == 32 && entry[2] >= 16) return i;
  }
  // Count must be above zero or count - 1 wraps around; DecodeIcon refuses an empty directory
  // before calling.
  return count - 1;
}

// The image, or why it is refused.
std::variant<IconImage, DecodeRefusal> DecodeIconImage(const std::uint8_t* data, std::size_t size) {
  // An entry holding a PNG stream instead of a bitmap starts with the PNG signature, and it is
  // refused before any header field is read.
  if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) {
    return DecodeRefusal::kUnsupportedCompression;
  }
  ByteReader r(data, size);
  const std::uint32_t header_size = r.U32();
  const std::int32_t width = r.I32();
  const std::int32_t stored_height = r.I32();  // colour image and mask together
  r.Skip(2);                                   // planes
  const int bits = r.U16();
  const std::uint32_t compression = r.U32();
  r.Skip(12);  // image size and resolution
  const std::uint32_t colors_used = r.U32();
  if (r.failed()) return DecodeRefusal::kTruncatedHeader;
  // The fields read above all sit in the classic 40-byte header, so a shorter header cannot hold
  // them.
  if (header_size < 40) return DecodeRefusal::kBadHeader;
  if (compression != 0) return DecodeRefusal::kUnsupportedCompression;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return DecodeRefusal::kUnsupportedDepth;
  }
  // The stored height counts colour rows and mask rows together, so 64 gives 32; an odd value
  // rounds toward zero.
  const std::int32_t height = stored_height / 2;
  if (width <= 0 || height <= 0) return DecodeRefusal::kBadDimensions;
  if (!FitsPixelLimit(width, height)) return DecodeRefusal::kTooLarge;

  // Seeking by header_size skips any longer header, so the colour table is read from where it
  // starts.
  if (!r.Seek(header_size)) return DecodeRefusal::kTruncatedHeader;
  std::uint32_t table[256] = {};
  std::size_t table_count = 0;
  if (bits <= 8) {
    const std::size_t entries = colors_used != 0 ? colors_used : std::size_t{1} << bits;
    if (!ReadDibColorTable(r, entries, table, 256)) return DecodeRefusal::kTruncatedColorTable;
    table_count = entries < 256 ? entries : 256;
  }
  const std::size_t color_offset = r.position();
  // The mask follows the colour rows at their full stride: 32 pixels of 4 bits give 16-byte rows,
  // so 32 rows put the mask 512 bytes on, with mask rows of 4 bytes each.
  const std::size_t mask_offset = color_offset + DibStride(width, bits) * std::size_t(height);
  // Both regions are checked before allocating, so the two ReadDibRows calls below find their rows
  // in the data and their results go unused.
  if (!DibRowsFit(size, color_offset, width, height, bits) ||
      !DibRowsFit(size, mask_offset, width, height, 1)) {
    return DecodeRefusal::kTruncatedPixels;
  }

  IconImage icon;
  icon.width = width;
  icon.height = height;
  const std::size_t count = std::size_t(width) * std::size_t(height);
  icon.pixels.resize(count);
  icon.mask.resize(count);
  bool any_alpha = false;
  std::uint32_t* pixels = icon.pixels.data();
  // Icon bitmaps are always read bottom-up; any_alpha becomes true only when some pixel has a
  // nonzero top byte, and only 32-bit pixels can carry one.
  ReadDibRows(data, size, color_offset, width, height, false, bits, table, table_count,
              [&](std::int32_t x, std::int32_t y, std::uint32_t argb) {
                pixels[std::size_t(y) * std::size_t(width) + x] = argb;
                any_alpha |= (argb >> 24) != 0;
              });
  std::uint8_t* mask = icon.mask.data();
  // An identity table hands put the raw mask bit, 0 or 1.
  const std::uint32_t mask_table[2] = {0, 1};
  ReadDibRows(data, size, mask_offset, width, height, false, 1, mask_table, 2,
              [mask, width](std::int32_t x, std::int32_t y, std::uint32_t bit) {
                mask[std::size_t(y) * std::size_t(width) + x] = std::uint8_t(bit);
              });
  // A 32-bit image whose alpha is all zero predates alpha; otherwise alpha 0 is see-through.
  for (std::size_t i = 0; i < count; ++i) {
    if (any_alpha && (pixels[i] >> 24) == 0) mask[i] = 1;
    // Once the mask carries transparency, pixels keep only 0x00RRGGBB.
    pixels[i] &= 0x00FFFFFF;
  }
  return icon;
}

}  // namespace

PictureDecoding DecodeIcon(const std::uint8_t* data, std::size_t size, PictureFormat format) {
  ByteReader r(data, size);
  // The reserved and type words are not checked; the caller's format decides between icon and
  // cursor.
  r.Skip(4);
  const std::size_t count = r.U16();
  const std::uint8_t* directory = r.Take(count * kEntrySize);
  if (directory == nullptr) return DecodeRefusal::kTruncatedHeader;
  if (count == 0) return DecodeRefusal::kNoImage;
  const std::uint8_t* entry = directory + ChooseEntry(directory, count) * kEntrySize;
  ByteReader fields(entry, kEntrySize);
  fields.Seek(8);
  const std::size_t image_size = fields.U32();
  const std::size_t image_offset = fields.U32();
  // Comparing against size - image_offset keeps the check from overflowing on a large size field.
  if (image_offset > size || size - image_offset < image_size) return DecodeRefusal::kBadImagePlace;
  // The image is decoded from its own slice, so offsets inside it count from the image start.
  auto decoded = DecodeIconImage(data + image_offset, image_size);
  if (const DecodeRefusal* refusal = std::get_if<DecodeRefusal>(&decoded)) return *refusal;
  IconImage* icon = &std::get<IconImage>(decoded);
  const std::int32_t width = icon->width;
  const std::int32_t height = icon->height;
  // The picture takes the bitmap's own dimensions, not the ones in the directory entry.
  return DecodedPicture(format, width, height, std::move(*icon));
}

}  // namespace stage::picture_detail
