/*
 * Lays out the pictures left to right in rows on a sheet 1120 pixels wide. Large pictures are
 * scaled down, and everything is drawn over a grey checkerboard. Each picture gets a dark text
 * label under it, and the sheet is written as an RGB PNG. A first pass fixes every position and
 * the total height, and the second pass paints into a buffer of that size.
 */
#include "sheet.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "canvas.h"
#include "png.h"

namespace mediagen {
namespace {

bool WritePng(const std::string& file, int w, int h, const std::vector<std::uint8_t>& rgb) {
  const std::vector<std::uint8_t> png = EncodePng(w, h, 3, rgb);
  if (png.empty()) return false;
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  return bool(out);
}

}  // namespace

bool WriteSheet(const std::string& file, const std::vector<SheetItem>& items,
                const GlyphSource& glyphs) {
  constexpr int kWidth = 1120, kPad = 12, kLabel = 22;
  // Large pictures are shown at the size the show draws them.
  auto shown = [](const SheetItem& it, int* w, int* h) {
    // For example, a width of 1200 gives s = 400/1200 and a shown width of 400, while 500 gives
    // 250/500 and a shown width of 250. Widths under 400 keep scale 1.
    const double s = it.width >= 1000 ? 400.0 / it.width : it.width >= 400 ? 250.0 / it.width : 1.0;
    *w = int(std::lround(it.width * s)), *h = int(std::lround(it.height * s));
  };
  struct Place {
    int x, y, w, h;
  };
  std::vector<Place> places;
  int x = kPad, y = kPad, row = 0;
  for (const SheetItem& it : items) {
    int w, h;
    shown(it, &w, &h);
    // Wraps to a new row when the picture would cross the right padding. The row drops by the
    // tallest picture so far, plus the label strip and padding.
    if (x + w + kPad > kWidth) x = kPad, y += row + kLabel + kPad, row = 0;
    places.push_back({x, y, w, h});
    // Each slot is at least 110 wide, so short pictures still leave room for their labels.
    x += std::max(w, 110) + kPad;
    row = std::max(row, h);
  }
  const int height = y + row + kLabel + kPad;
  std::vector<std::uint8_t> rgb(std::size_t(kWidth) * height * 3);
  for (int yy = 0; yy < height; ++yy)
    for (int xx = 0; xx < kWidth; ++xx) {
      // Alternating 10-pixel squares of two greys, so the white left out of each picture shows as
      // checkerboard.
      const std::uint8_t v = ((xx / 10) + (yy / 10)) % 2 ? 0xC8 : 0xE8;
      for (int k = 0; k < 3; ++k) rgb[(std::size_t(yy) * kWidth + xx) * 3 + k] = v;
    }
  for (std::size_t i = 0; i < items.size(); ++i) {
    const SheetItem& it = items[i];
    const Place& p = places[i];
    for (int yy = 0; yy < p.h; ++yy)
      for (int xx = 0; xx < p.w; ++xx) {
        // Nearest sample, as a plain stretch on screen would show it.
        const int sx = std::min(it.width - 1, xx * it.width / p.w);
        const int sy = std::min(it.height - 1, yy * it.height / p.h);
        const std::uint8_t* s = &it.rgb[(std::size_t(sy) * it.width + sx) * 3];
        // Pure white source pixels are skipped and count as ground.
        if (s[0] == 255 && s[1] == 255 && s[2] == 255) continue;
        std::uint8_t* d = &rgb[(std::size_t(p.y + yy) * kWidth + p.x + xx) * 3];
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
      }
    Layer label(kWidth, height);
    std::u32string name(it.name.begin(), it.name.end());
    label.Fill(glyphs.Text(name, p.x, p.y + p.h + 17, 15, nullptr), Solid(Hex(0x202020)));
    for (int yy = p.y + p.h; yy < std::min(height, p.y + p.h + kLabel); ++yy)
      for (int xx = p.x; xx < std::min(kWidth, p.x + 200); ++xx) {
        const float a = label.Alpha(xx, yy);
        if (a <= 0) continue;
        std::uint8_t* d = &rgb[(std::size_t(yy) * kWidth + xx) * 3];
        // Blends toward 0x20 by glyph coverage, inside the label strip and at most 200 pixels
        // wide.
        for (int k = 0; k < 3; ++k) d[k] = std::uint8_t(std::lround(d[k] * (1 - a) + 0x20 * a));
      }
  }
  return WritePng(file, kWidth, height, rgb);
}

}  // namespace mediagen
