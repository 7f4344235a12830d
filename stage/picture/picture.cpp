/*
 * Routes a byte block to the decoder picked by its first six bytes, and turns every refusal and
 * any allocation failure into a DecodeRefusal value. It also converts a DecodedPicture into the
 * compositor's 0x00RRGGBB bitmap. DecodePictureFile reads a whole file and passes it to
 * DecodePicture, which drops the refusal reason that DecodePictureOrRefusal gives.
 * MakeScreenBitmap first checks, through Consistent, that the pixel block covers the size the
 * picture claims. It then expands RGB bytes, palette indices or single bits to one 32-bit pixel
 * each, or copies an icon's pixels and mask as they are.
 */
#include "stage/picture/picture.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "stage/picture/decoders.h"

namespace stage {

namespace pd = picture_detail;

namespace {

// Callers have already ruled out a null pointer and a length of 0 or less, so the conversion to
// size_t keeps the value. Both PCX formats share one decoder, and so do both icon formats; each
// decoder takes the detected format to tell its two apart.
PictureDecoding Decode(const std::uint8_t* bytes, std::int32_t length) {
  const auto size = static_cast<std::size_t>(length);
  const PictureFormat format = DetectPictureFormat(bytes, length);
  switch (format) {
    case PictureFormat::Gif:
      return pd::DecodeGif(bytes, size);
    case PictureFormat::Bmp:
      return pd::DecodeBmp(bytes, size);
    case PictureFormat::Jpeg:
      return pd::DecodeJpeg(bytes, size);
    case PictureFormat::IconFile:
    case PictureFormat::CursorFile:
      return pd::DecodeIcon(bytes, size, format);
    case PictureFormat::Pcx8:
    case PictureFormat::Pcx1:
      return pd::DecodePcx(bytes, size, format);
    case PictureFormat::None:
      break;
  }
  // Reached for None and for any value outside the enumerators, since every named case returns.
  return DecodeRefusal::kUnknownFormat;
}

}  // namespace

const char* DecodeRefusalName(DecodeRefusal refusal) {
  switch (refusal) {
    case DecodeRefusal::kNone:
      return "not refused";
    case DecodeRefusal::kNoData:
      return "no data";
    case DecodeRefusal::kUnknownFormat:
      return "unknown format";
    case DecodeRefusal::kTruncatedHeader:
      return "truncated header";
    case DecodeRefusal::kTruncatedColorTable:
      return "truncated colour table";
    case DecodeRefusal::kTruncatedPixels:
      return "truncated pixels";
    case DecodeRefusal::kBadDimensions:
      return "bad dimensions";
    case DecodeRefusal::kTooLarge:
      return "too large";
    case DecodeRefusal::kBadHeader:
      return "bad header";
    case DecodeRefusal::kUnsupportedDepth:
      return "unsupported depth";
    case DecodeRefusal::kUnsupportedCompression:
      return "unsupported compression";
    case DecodeRefusal::kUnsupportedColorSpace:
      return "unsupported colour space";
    case DecodeRefusal::kBadPixelOffset:
      return "bad pixel offset";
    case DecodeRefusal::kBadImagePlace:
      return "bad image place";
    case DecodeRefusal::kNoImage:
      return "no image";
    case DecodeRefusal::kUnknownExtension:
      return "unknown extension";
    case DecodeRefusal::kBadMinimumCodeSize:
      return "bad minimum code size";
    case DecodeRefusal::kBadCode:
      return "bad code";
    case DecodeRefusal::kJpegCorrupt:
      return "corrupt JPEG data";
    case DecodeRefusal::kOutOfMemory:
      return "out of memory";
    case DecodeRefusal::kNotBuiltIn:
      return "no decoder in this build";
  }
  // Reached only for a value that is none of the enumerators, such as one cast from an integer.
  return "unnamed refusal";
}

PictureDecoding DecodePictureOrRefusal(const std::uint8_t* bytes, std::int32_t length) {
  // Checked before anything reads the bytes, so no decoder ever sees an empty or absent block.
  if (bytes == nullptr || length <= 0) return DecodeRefusal::kNoData;
  // A picture within the size limit can still need more memory than there is; that is one
  // more file that does not decode, not an exception out of the stage.
  try {
    return Decode(bytes, length);
  } catch (const std::bad_alloc&) {
    return DecodeRefusal::kOutOfMemory;
  }
}

std::optional<DecodedPicture> DecodePicture(const std::uint8_t* bytes, std::int32_t length) {
  // The refusal reason is dropped here. The picture is moved out of the temporary
  // PictureDecoding's optional, so its pixel vectors are moved rather than copied.
  return std::move(DecodePictureOrRefusal(bytes, length).picture());
}

std::optional<DecodedPicture> DecodePictureFile(const std::filesystem::path& path) {
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
#ifdef _WIN32
  // Windows paths are wide: the narrow fopen would lose what the code page cannot spell.
  std::unique_ptr<std::FILE, Closer> file(_wfopen(path.c_str(), L"rb"));
#else
  // On other systems the path's native string is already narrow, so fopen takes it directly.
  std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
#endif
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  try {
    std::uint8_t chunk[65536];
    std::size_t n;
    // The file is read in 64 KiB pieces until fread returns 0, which happens at end of file or on
    // a read error; the ferror check below tells the two apart.
    while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
      // A byte count has to fit the decoder's signed 32-bit length.
      if (bytes.size() + n > std::size_t{INT32_MAX}) return std::nullopt;
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
  } catch (const std::bad_alloc&) {
    // A file too big to hold in memory gives no picture, like any unreadable file.
    return std::nullopt;
  }
  if (std::ferror(file.get())) return std::nullopt;
  // The cast holds because the loop kept the size at or below INT32_MAX. An empty file reaches
  // DecodePicture with length 0 and gives no picture.
  return DecodePicture(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

namespace {

// Fills the parts of an indexed picture that its image does not cover.
constexpr std::uint32_t kWhite = 0x00FFFFFF;

void ConvertIndexed(const IndexedImage& image, std::int32_t width, std::int32_t height,
                    ScreenBitmap& out) {
  // Only the overlap of the image and the bitmap is written. With a 100 x 50 screen and a 40 x 60
  // first image, rows 0 to 49 and columns 0 to 39 take palette colours, and the rest keeps the
  // white the caller filled in. Source rows start at y times the image's stride, destination rows
  // at y times the bitmap's width.
  const std::int32_t w = std::min(width, image.width);
  const std::int32_t h = std::min(height, image.height);
  for (std::int32_t y = 0; y < h; ++y) {
    const std::uint8_t* src = image.rows.data() + std::size_t(y) * std::size_t(image.stride);
    std::uint32_t* dst = out.pixels.data() + std::size_t(y) * std::size_t(width);
    for (std::int32_t x = 0; x < w; ++x) dst[x] = image.colors[src[x]];
  }
}

// The decoders only make consistent pictures, but anyone may construct one: a picture whose
// pixel block is smaller than its size says converts to an empty bitmap instead of a read past
// the block.
bool Consistent(const DecodedPicture& picture) {
  const std::int64_t w = picture.width(), h = picture.height();
  if (w < 0 || h < 0) return false;
  // Negative sizes were refused just above, so the product and its conversion are non-negative.
  const auto count = std::size_t(w * h);
  if (const RgbImage* rgb = picture.rgb()) {
    return rgb->width == w && rgb->height == h && rgb->rgb.size() >= count * 3;
  }
  // An indexed image is not compared with the picture's size, since a GIF's first image may differ
  // from its screen; ConvertIndexed clips it instead.
  if (const IndexedImage* image = picture.indexed()) {
    return image->width >= 0 && image->height >= 0 && image->stride >= image->width &&
           image->rows.size() >= std::size_t(image->stride) * std::size_t(image->height);
  }
  if (const BitImage* bits = picture.bits()) {
    // A row of stride bytes must hold at least w bits: a width of 20 needs a stride of 3 or more.
    return bits->width == w && bits->height == h && std::int64_t{bits->stride} * 8 >= w &&
           bits->bits.size() >= std::size_t(bits->stride) * std::size_t(h);
  }
  if (const IconImage* icon = picture.icon()) {
    return icon->width == w && icon->height == h && icon->pixels.size() == count &&
           icon->mask.size() == count;
  }
  // Reached only if the variant holds none of the four types.
  return false;
}

ScreenBitmap Convert(const DecodedPicture& picture) {
  ScreenBitmap out;
  if (!Consistent(picture)) return out;
  out.width = picture.width();
  out.height = picture.height();
  const std::size_t count = std::size_t(out.width) * std::size_t(out.height);
  if (const RgbImage* rgb = picture.rgb()) {
    out.pixels.resize(count);
    const std::uint8_t* p = rgb->rgb.data();
    for (std::size_t i = 0; i < count; ++i, p += 3) {
      // Three bytes per pixel pack into one word: red 0x12, green 0x34 and blue 0x56 give
      // 0x00123456.
      out.pixels[i] = std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
    }
  } else if (const IndexedImage* indexed = picture.indexed()) {
    // A GIF's first image may be smaller than its logical screen; the rest stays white.
    out.pixels.assign(count, kWhite);
    ConvertIndexed(*indexed, out.width, out.height, out);
  } else if (const BitImage* bits = picture.bits()) {
    out.pixels.resize(count);
    for (std::int32_t y = 0; y < out.height; ++y) {
      const std::uint8_t* row = bits->bits.data() + std::size_t(y) * std::size_t(bits->stride);
      std::uint32_t* dst = out.pixels.data() + std::size_t(y) * std::size_t(out.width);
      for (std::int32_t x = 0; x < out.width; ++x) {
        // Bit 7 of each byte is the leftmost pixel. For x = 10 the code reads byte 1 and shifts it
        // right by 7 - 2 = 5. A set bit is white and a clear one black.
        dst[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? kWhite : 0;
      }
    }
  } else if (const IconImage* icon = picture.icon()) {
    // Consistent has made sure both vectors hold exactly width times height entries, so they are
    // copied whole.
    out.pixels = icon->pixels;
    out.mask = icon->mask;
  }
  return out;
}

}  // namespace

ScreenBitmap MakeScreenBitmap(const DecodedPicture& picture) {
  // Allocating the bitmap can throw even for a consistent picture; the catch keeps that exception
  // from leaving the function.
  try {
    return Convert(picture);
  } catch (const std::bad_alloc&) {
    return ScreenBitmap{};  // out of memory: an empty bitmap, which draws nothing
  }
}

}  // namespace stage
