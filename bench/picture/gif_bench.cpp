// GIF decoding speed: the first image of a GIF decoded to the same output by every contender,
// on rose-like pictures of 256 colours with minimum code size 8 (the shape of the show's own
// pictures) and on the GIF files named as extra arguments.
// - Indices: our decoder against giflib's line interface (DGifGetLine on the first image; no
//   later frame is read).
// - 32-bit pixels as stb_image gives them (R, G, B, A bytes; the transparent index 0, 0, 0, 0):
//   our decoder with its indices expanded through the palette inside the timed loop, against
//   stb_image.
// Every contender's output is checked against ours before anything is timed. At the end a
// table gives Mpixel/s (median, slowest and fastest repetition) and the speed ratios.

#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/spread_reporter.h"
#include "stage/picture/picture.h"

// stb_image is compiled here, with the benchmark's own optimisation, as a peer on equal terms;
// its code is not ours to keep warning-free.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace {

using Bytes = std::vector<std::uint8_t>;

// A smooth rose: spiralling petals in reds and pinks on a white ground, a green leaf, and a
// little grain so that the colour quantiser leaves photograph-like noise in the indices.
void PaintRose(int width, int height, std::vector<GifByteType>& r, std::vector<GifByteType>& g,
               std::vector<GifByteType>& b) {
  std::mt19937 random(42);
  std::normal_distribution<double> grain(0.0, 4.0);
  const std::size_t n = std::size_t(width) * std::size_t(height);
  r.resize(n);
  g.resize(n);
  b.resize(n);
  const double cx = width * 0.5, cy = height * 0.45, scale = 0.42 * std::min(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double dx = (x - cx) / scale, dy = (y - cy) / scale;
      const double rad = std::sqrt(dx * dx + dy * dy), angle = std::atan2(dy, dx);
      double red = 255, green = 255, blue = 255;  // white ground
      const double petal = 0.75 + 0.25 * std::cos(5 * angle + 9 * rad);
      if (rad < petal) {
        const double shade = 0.55 + 0.45 * std::cos(3 * angle - 14 * rad) * (1 - rad);
        red = 150 + 100 * shade;
        green = 20 + 70 * shade * shade;
        blue = 40 + 80 * shade;
      } else if (dy > 0.6 && std::abs(dx + 0.5 - (dy - 0.6)) < 0.25) {
        const double shade = 0.6 + 0.4 * std::sin(20 * dx);
        red = 30 * shade;
        green = 120 + 80 * shade;
        blue = 40 * shade;
      }
      const std::size_t i = std::size_t(y) * std::size_t(width) + std::size_t(x);
      const auto clamp = [](double v) {
        return GifByteType(std::lround(std::fmin(255, std::fmax(0, v))));
      };
      r[i] = clamp(red + grain(random));
      g[i] = clamp(green + grain(random));
      b[i] = clamp(blue + grain(random));
    }
  }
}

// One 256-colour image written by giflib's encoder (minimum code size 8).
Bytes EncodeRose(int width, int height) {
  std::vector<GifByteType> r, g, b;
  PaintRose(width, height, r, g, b);
  std::vector<GifByteType> indices(r.size());
  std::vector<GifColorType> colors(256);
  int color_count = 256;
  GifQuantizeBuffer(unsigned(width), unsigned(height), &color_count, r.data(), g.data(), b.data(),
                    indices.data(), colors.data());
  ColorMapObject* map = GifMakeMapObject(256, colors.data());
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(
      &out,
      [](GifFileType* f, const GifByteType* data, int n) {
        auto* o = static_cast<Bytes*>(f->UserData);
        o->insert(o->end(), data, data + n);
        return n;
      },
      &error);
  EGifPutScreenDesc(gif, width, height, 8, 0, map);
  EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
  for (int y = 0; y < height; ++y) EGifPutLine(gif, indices.data() + std::size_t(y) * width, width);
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

Bytes ReadFile(const char* path) {
  Bytes bytes;
  if (std::FILE* f = std::fopen(path, "rb")) {
    std::uint8_t chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
      bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
  }
  return bytes;
}

// --- giflib, to indices ---------------------------------------------------------------------

struct MemorySource {
  const Bytes* bytes;
  std::size_t pos;
};

int ReadMemory(GifFileType* f, GifByteType* out, int n) {
  auto* s = static_cast<MemorySource*>(f->UserData);
  const std::size_t take = std::min(std::size_t(n), s->bytes->size() - s->pos);
  std::memcpy(out, s->bytes->data() + s->pos, take);
  s->pos += take;
  return int(take);
}

// The first image as giflib's line interface gives it: indices, rows top-down without padding,
// interlaced rows put in their places; and the transparent index its graphic control names.
struct GiflibImage {
  int width = 0, height = 0;
  int transparent = -1;
  Bytes indices;
};

bool GiflibFirstImage(const Bytes& bytes, GiflibImage& image) {
  MemorySource source{&bytes, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, ReadMemory, &error);
  if (gif == nullptr) return false;
  bool ok = false;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) != GIF_OK) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) != GIF_OK) break;
      GraphicsControlBlock control;
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr &&
          DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
        image.transparent = control.TransparentColor;
      }
      bool broken = false;
      while (block != nullptr && !broken) broken = DGifGetExtensionNext(gif, &block) != GIF_OK;
      if (broken) break;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) != GIF_OK) break;
    const int w = gif->Image.Width, h = gif->Image.Height;
    image.width = w;
    image.height = h;
    image.indices.resize(std::size_t(w) * std::size_t(h));
    const auto row = [&](int y) { return image.indices.data() + std::size_t(y) * std::size_t(w); };
    ok = true;
    if (gif->Image.Interlace) {
      static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4 && ok; ++pass) {
        for (int y = kStart[pass]; y < h && ok; y += kStep[pass]) {
          ok = DGifGetLine(gif, row(y), w) == GIF_OK;
        }
      }
    } else {
      for (int y = 0; y < h && ok; ++y) ok = DGifGetLine(gif, row(y), w) == GIF_OK;
    }
    break;
  }
  DGifCloseFile(gif, &error);
  return ok;
}

// --- Our decoder, to indices and to stb_image's pixels ---------------------------------------

Bytes IndicesOf(const stage::IndexedImage& image) {
  Bytes indices;
  for (int y = 0; y < image.height; ++y) {
    const auto* row = image.rows.data() + std::size_t(y) * std::size_t(image.stride);
    indices.insert(indices.end(), row, row + image.width);
  }
  return indices;
}

static_assert(std::endian::native == std::endian::little, "the RGBA table is written as words");

// The palette as stb_image's pixels: R, G, B, 255 in memory, the transparent index all zero.
using RgbaTable = std::array<std::uint32_t, 256>;
RgbaTable RgbaTableOf(const stage::IndexedImage& image, int transparent) {
  RgbaTable table;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::uint32_t c = image.colors[i];  // 0x00RRGGBB
    table[i] = (c >> 16 & 0xFF) | (c & 0xFF00) | (c & 0xFF) << 16 | 0xFF000000u;
  }
  if (transparent >= 0 && transparent < 256) table[std::size_t(transparent)] = 0;
  return table;
}

std::unique_ptr<std::uint32_t[]> ExpandRgba(const stage::IndexedImage& image,
                                            const RgbaTable& table) {
  const std::size_t w = std::size_t(image.width);
  auto out = std::make_unique_for_overwrite<std::uint32_t[]>(w * std::size_t(image.height));
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* __restrict from = image.rows.data() + std::size_t(y) * image.stride;
    std::uint32_t* __restrict to = out.get() + std::size_t(y) * w;
    for (std::size_t x = 0; x < w; ++x) to[x] = table[from[x]];
  }
  return out;
}

struct Picture {
  std::string name;
  Bytes bytes;
  std::int64_t pixels = 0;  // of the first image
  int transparent = -1;
  bool rgba = false;  // stb_image's pixels are comparable with ours
};

void OursIndices(benchmark::State& state, const Picture* picture) {
  for (auto _ : state) {
    auto decoded = stage::DecodePicture(picture->bytes.data(), std::int32_t(picture->bytes.size()));
    if (!decoded) state.SkipWithError("refused");
    benchmark::DoNotOptimize(decoded);
  }
}

void GiflibIndices(benchmark::State& state, const Picture* picture) {
  for (auto _ : state) {
    GiflibImage image;
    if (!GiflibFirstImage(picture->bytes, image)) state.SkipWithError("giflib refused");
    benchmark::DoNotOptimize(image.indices.data());
  }
}

void OursRgba(benchmark::State& state, const Picture* picture) {
  for (auto _ : state) {
    auto decoded = stage::DecodePicture(picture->bytes.data(), std::int32_t(picture->bytes.size()));
    if (!decoded || !decoded->indexed()) {
      state.SkipWithError("refused");
      break;
    }
    const stage::IndexedImage& image = *decoded->indexed();
    auto pixels = ExpandRgba(image, RgbaTableOf(image, picture->transparent));
    benchmark::DoNotOptimize(pixels.get());
  }
}

void StbRgba(benchmark::State& state, const Picture* picture) {
  for (auto _ : state) {
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(picture->bytes.data(), int(picture->bytes.size()), &w,
                                            &h, &channels, 4);
    if (pixels == nullptr) state.SkipWithError("stb refused");
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
  }
}

// Checks every contender against our decoder; an empty answer means all agree. stb_image is
// left out (p.rgba false) where the first image does not cover the logical screen: stb paints
// the rest, our decoder keeps the image alone.
std::string Check(Picture& p) {
  const auto decoded = stage::DecodePicture(p.bytes.data(), std::int32_t(p.bytes.size()));
  if (!decoded || !decoded->indexed()) return "not a GIF our decoder takes";
  const stage::IndexedImage& ours = *decoded->indexed();
  GiflibImage giflib;
  if (!GiflibFirstImage(p.bytes, giflib)) return "giflib refuses it";
  if (giflib.width != ours.width || giflib.height != ours.height ||
      giflib.indices != IndicesOf(ours)) {
    return "our indices differ from giflib's";
  }
  p.pixels = std::int64_t(ours.width) * ours.height;
  p.transparent = giflib.transparent;
  p.rgba = decoded->width() == ours.width && decoded->height() == ours.height;
  if (!p.rgba) return "";
  int w = 0, h = 0, channels = 0;
  stbi_uc* stb = stbi_load_from_memory(p.bytes.data(), int(p.bytes.size()), &w, &h, &channels, 4);
  if (stb == nullptr) return "stb_image refuses it";
  const auto expanded = ExpandRgba(ours, RgbaTableOf(ours, p.transparent));
  const bool same = w == ours.width && h == ours.height &&
                    std::memcmp(stb, expanded.get(), std::size_t(p.pixels) * 4) == 0;
  stbi_image_free(stb);
  return same ? "" : "stb_image's pixels differ from ours expanded through the palette";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<Picture> pictures;
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{147, 90}, {400, 400}, {1010, 737}}) {
    pictures.push_back({"rose_" + std::to_string(w) + "x" + std::to_string(h), EncodeRose(w, h)});
  }
  for (int i = 1; i < argc; ++i) {
    pictures.push_back({std::filesystem::path(argv[i]).filename().string(), ReadFile(argv[i])});
  }
  for (Picture& p : pictures) {
    const std::string fault = Check(p);
    if (!fault.empty()) {
      std::fprintf(stderr, "%s: %s\n", p.name.c_str(), fault.c_str());
      return 1;
    }
    if (!p.rgba) {
      std::fprintf(stderr, "%s: its first image does not cover the screen; no RGBA comparison\n",
                   p.name.c_str());
    }
    benchmark::RegisterBenchmark(("indices/ours/" + p.name).c_str(), OursIndices, &p);
    benchmark::RegisterBenchmark(("indices/giflib/" + p.name).c_str(), GiflibIndices, &p);
    if (p.rgba) {
      benchmark::RegisterBenchmark(("rgba/ours+palette/" + p.name).c_str(), OursRgba, &p);
      benchmark::RegisterBenchmark(("rgba/stb/" + p.name).c_str(), StbRgba, &p);
    }
  }
  bench::SpreadReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nFirst image decoded, Mpixel/s: median (slowest-fastest repetition)\n");
  std::printf("%-25s %-23s %-23s %-23s %s\n", "picture (bytes)", "indices: ours", "giflib",
              "RGBA: ours+palette", "stb_image");
  const auto measured = [&](const Picture& p) {
    for (const char* c : {"indices/ours/", "indices/giflib/", "rgba/ours+palette/", "rgba/stb/"}) {
      if (reporter.Of(c + p.name)) return true;
    }
    return false;
  };
  for (const Picture& p : pictures) {
    if (!measured(p)) continue;
    const std::string label = p.name + " (" + std::to_string(p.bytes.size()) + ")";
    const auto rate = [&](const std::string& contender) {
      return reporter.RateText(contender + p.name, double(p.pixels));
    };
    std::printf("%-25s %-23s %-23s %-23s %s\n", label.c_str(), rate("indices/ours/").c_str(),
                rate("indices/giflib/").c_str(), rate("rgba/ours+palette/").c_str(),
                rate("rgba/stb/").c_str());
  }
  std::printf("\nSpeed ratios of the medians (above 1: ours is faster)\n");
  std::printf("%-24s %14s %14s\n", "picture", "ours/giflib", "ours/stb");
  std::printf("%-24s %14s %14s\n", "", "indices", "RGBA");
  for (const Picture& p : pictures) {
    if (!measured(p)) continue;
    const auto speedup = [&](const std::string& ours, const std::string& peer) {
      const std::optional<double> r = reporter.Ratio(peer + p.name, ours + p.name);
      char text[32] = "-";
      if (r) std::snprintf(text, sizeof text, "%.2fx", *r);
      return std::string(text);
    };
    std::printf("%-24s %14s %14s\n", p.name.c_str(),
                speedup("indices/ours/", "indices/giflib/").c_str(),
                speedup("rgba/ours+palette/", "rgba/stb/").c_str());
  }
  benchmark::Shutdown();
  return 0;
}
