// The canvas (DrawPanel): its background and the drawing operations.

#include "stage/draw/canvas.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "stage/core/controls.h"
#include "stage/core/stage.h"
#include "stage/core/text.h"
#include "stage/draw/drawing.h"
#include "stage/draw/font.h"
#include "stage/draw/kinds.h"
#include "stage/draw/picture_registry.h"

namespace stage {
namespace draw {
namespace {

enum CanvasProperty : int {
  kBorderStyle = 8,
  kBackColor = 9,
  kBackgroundPicture = 10,
  kPictureLayout = 11,
  kAutoRedraw = 12,
  kBrushColor = 19,
  kTextColor = 20,
  kTextBackColor = 21,
  kFont = 22,
};

PropertyValue CanvasDefault(int number) {
  switch (number) {
    case kBackColor:
    case kTextBackColor:
      return kDefaultColor;
    case kBackgroundPicture:
      return ByteSet();
    case kPictureLayout:
      return 1;
    case kBrushColor:
      return 0x00FFFFFF;
    case kFont:
      return Font::DefaultGuiDescription();
    default:
      return 0;
  }
}

struct Point {
  std::int32_t x = 0, y = 0;
};

// Where a canvas may show something other than its background, apart from what the compositor
// holds invalid: tiles of 64 x 16 pixels in the canvas's own coordinates that drawing marks and
// clearing unmarks. Until the first clear, and after a change of size, it is everywhere. The
// tiles only narrow what a clear compares; a tile marked for nothing costs a read.
class InkTiles {
 public:
  static constexpr std::int32_t kWidth = 64, kHeight = 16;

  void SetEverywhere() { everywhere_ = true; }

  void Mark(const Rect& r) {
    if (everywhere_) return;
    ForTiles(r, [&](std::size_t i) { marked_[i] = 1; });
  }

  // The marked tiles of a canvas at `place`, in the coordinates of `place`; nullopt for
  // everywhere.
  std::optional<Region> Marked(const Rect& place) const {
    if (everywhere_) return std::nullopt;
    Region tiles = Region::FromRows(0, rows_ * kHeight, [&](std::int32_t y, auto& spans) {
      const std::size_t row = std::size_t(y / kHeight) * std::size_t(columns_);
      for (std::int32_t t = 0; t < columns_; ++t) {
        if (marked_[row + std::size_t(t)] == 0) continue;
        if (!spans.empty() && spans.back().right == t * kWidth) {
          spans.back().right += kWidth;
        } else {
          spans.push_back({t * kWidth, (t + 1) * kWidth});
        }
      }
    });
    tiles.Translate(place.left, place.top);
    return tiles;
  }

  // After `cleared` (in the canvas's coordinates) shows the background: the tiles it covers
  // whole are unmarked. A clear of the whole canvas ends "everywhere".
  void Cleared(const Region& cleared, std::int32_t width, std::int32_t height) {
    if (everywhere_ || columns_ != (width + kWidth - 1) / kWidth ||
        rows_ != (height + kHeight - 1) / kHeight) {
      everywhere_ = false;
      columns_ = (std::max(width, 0) + kWidth - 1) / kWidth;
      rows_ = (std::max(height, 0) + kHeight - 1) / kHeight;
      marked_.assign(std::size_t(columns_) * std::size_t(rows_), 1);
    }
    // Tiles at the right and bottom edges reach past the canvas; only their inside counts.
    const Rect canvas{0, 0, width, height};
    const Rect b = cleared.bounds();
    const bool one_rect = cleared.Area() == std::int64_t(b.width()) * b.height();
    for (std::int32_t row = 0; row < rows_; ++row) {
      for (std::int32_t t = 0; t < columns_; ++t) {
        std::uint8_t& marked = marked_[std::size_t(row) * std::size_t(columns_) + std::size_t(t)];
        if (marked == 0) continue;
        const Rect tile{t * kWidth, row * kHeight, std::min((t + 1) * kWidth, canvas.right),
                        std::min((row + 1) * kHeight, canvas.bottom)};
        const bool inside = one_rect ? tile.left >= b.left && tile.top >= b.top &&
                                           tile.right <= b.right && tile.bottom <= b.bottom
                                     : Region(tile).Subtract(cleared).empty();
        if (inside) marked = 0;
      }
    }
  }

 private:
  template <class F>
  void ForTiles(const Rect& r, F f) {
    const std::int32_t t0 = std::max(r.left, 0) / kWidth, row0 = std::max(r.top, 0) / kHeight;
    const std::int32_t t1 = std::min((std::max(r.right, 0) + kWidth - 1) / kWidth, columns_);
    const std::int32_t row1 = std::min((std::max(r.bottom, 0) + kHeight - 1) / kHeight, rows_);
    for (std::int32_t row = row0; row < row1; ++row) {
      for (std::int32_t t = t0; t < t1; ++t) {
        f(std::size_t(row) * std::size_t(columns_) + std::size_t(t));
      }
    }
  }

  bool everywhere_ = true;
  std::int32_t columns_ = 0, rows_ = 0;
  std::vector<std::uint8_t> marked_;  // one per tile, rows of columns_
};

class Canvas : public Painter {
 public:
  explicit Canvas(const PropertyBlock& stored) : values_(stored) {
    auto it = values_.find(kBackgroundPicture);
    if (it != values_.end()) {
      background_bytes_ = BytesOf(it->second);
      values_.erase(it);
    }
    // Text comes later, if at all; the font is found and opened meanwhile.
    Font::Prepare(TextFontDescription());
  }

  void Set(int number, const PropertyValue& value) override {
    switch (number) {
      case kBackgroundPicture:
        // Written bytes always replace the background, even when they are the same bytes.
        background_bytes_ = BytesOf(value);
        background_.reset();
        fitted_.reset();
        InvalidateAll();
        return;
      case kBackColor:
        if (ColorOf(value) == ColorOf(Get(kBackColor))) return;
        values_[number] = value;
        InvalidateAll();
        return;
      case kFont:
        values_[number] = value;
        font_.reset();
        Font::Prepare(TextFontDescription());
        return;
      case kPictureLayout:
        values_[number] = value;
        fitted_.reset();
        InvalidateAll();
        return;
      default:
        values_[number] = value;
    }
  }

  PropertyValue Get(int number) const override {
    if (number == kBackgroundPicture) return background_bytes_;
    auto it = values_.find(number);
    return it != values_.end() ? it->second : CanvasDefault(number);
  }

  void Paint(const Surface& fb, const Region& area) override { PaintBackground(fb, area); }
  bool RepaintsItself() const override { return false; }
  void Resized() override {
    cursor_ = {};
    fitted_.reset();
    ink_.SetEverywhere();
  }

  // The client area in the top-level window's client coordinates.
  Rect client() const { return layer()->rect(); }
  Point& cursor() { return cursor_; }

  // Drawing landed on `area` (framebuffer coordinates).
  void DrewOn(const Region& area) {
    const Rect c = client();
    const Rect b = area.bounds();
    ink_.Mark(Rect{b.left - c.left, b.top - c.top, b.right - c.left, b.bottom - c.top});
  }

  // The part of `part` (framebuffer coordinates) that may not show the background: what was
  // drawn on since the last clear, and what the compositor has yet to paint.
  Region MayShowDrawing(const Region& part, const Region& invalid) const {
    const std::optional<Region> marked = ink_.Marked(client());
    if (!marked) return part;
    return part.Intersect(marked->Union(invalid));
  }

  // `part` (framebuffer coordinates) shows the background again.
  void Cleared(const Region& part) {
    const Rect c = client();
    ink_.Cleared(part.Translated(-c.left, -c.top), c.width(), c.height());
  }

  void PaintBackground(const Surface& fb, const Region& area) {
    if (area.empty()) return;
    const BackgroundParts parts = CurrentBackgroundParts();
    area.ForEachRect([&](const Rect& r) { PaintBackgroundParts(parts, fb, r); });
  }

  // Paints `area` as PaintBackground does, but row by row, comparing each row with the
  // picture in place (or with a line buffer painted for it) and writing only the pixels that
  // change, and returns where they are. Clearing a canvas that mostly shows its
  // background already then hands the window system only what was drawn on it since.
  Region RepaintBackground(const Surface& fb, const Region& area) {
    if (area.empty()) return Region();
    const BackgroundParts parts = CurrentBackgroundParts();
    std::vector<std::uint32_t> line(std::size_t(fb.width));
    const Surface one_row{line.data(), fb.width, fb.height, 0};  // every row is `line`
    std::vector<Rect> rects;
    area.ForEachRect([&](const Rect& r) { rects.push_back(r); });
    const Rect bounds = area.bounds();
    std::size_t band = 0;  // the first rectangle of the band that holds the row
    return Region::FromRows(bounds.top, bounds.height(), [&](std::int32_t row, auto& spans) {
      const std::int32_t y = bounds.top + row;
      while (band < rects.size() && rects[band].bottom <= y) ++band;
      for (std::size_t i = band; i < rects.size() && rects[i].top <= y; ++i) {
        const Rect piece{rects[i].left, y, rects[i].right, y + 1};
        const std::uint32_t* want = BackgroundRowInPlace(parts, piece);
        if (want == nullptr) {
          PaintBackgroundParts(parts, one_row, piece);
          want = line.data() + piece.left;
        }
        CopyChanged(fb.row(y) + piece.left, want, piece.width(), piece.left, spans);
      }
    });
  }

  Font& TextFont() {
    if (!font_) font_ = Font::For(TextFontDescription());
    return *font_;
  }

  std::uint32_t PatternPixel() const { return PixelOf(ColorOf(Get(kBrushColor))); }
  Color text_color() const { return ColorOf(Get(kTextColor)); }
  Color text_back_color() const { return ColorOf(Get(kTextBackColor)); }

 private:
  // The canvas takes the sizes, weight, styles and face as stored and the system's defaults
  // for the rest.
  FontDescription TextFontDescription() const {
    const PropertyValue value = Get(kFont);
    const auto* stored = std::get_if<FontDescription>(&value);
    if (stored == nullptr) return Font::DefaultGuiDescription();
    FontDescription used = *stored;
    used.bytes[23] = 1;
    used.bytes[24] = 0;
    used.bytes[25] = 0;
    used.bytes[26] = 2;
    used.bytes[27] = 0;
    return used;
  }

  void InvalidateAll() {
    if (layer() != nullptr && Compositor::Current() != nullptr) {
      Compositor::Current()->Invalidate(*layer());
    }
  }

  const ScreenBitmap* DecodedBackground() {
    if (background_) return &*background_;
    if (background_bytes_.empty()) return nullptr;
    ScreenBitmap bitmap = DecodeForScreen(background_bytes_.view());
    if (bitmap.width <= 0 || bitmap.height <= 0) {
      background_bytes_ = ByteSet();  // undecodable bytes empty the property
      return nullptr;
    }
    background_ = std::move(bitmap);
    return &*background_;
  }

  // What the background is made of, looked up once for all the rectangles of a painting.
  struct BackgroundParts {
    std::uint32_t back = 0;
    std::int32_t layout = -1;  // the picture layout, or -1 without a picture
    const ScreenBitmap* picture = nullptr;  // as placed (fitted for layout 2)
    Rect client, place;
  };

  BackgroundParts CurrentBackgroundParts() {
    BackgroundParts g;
    g.back = BackgroundPixel(ColorOf(Get(kBackColor)));
    g.client = client();
    const ScreenBitmap* picture = DecodedBackground();
    if (picture == nullptr) return g;
    g.layout = AsInt(Get(kPictureLayout));
    g.picture = picture;
    const Rect& p = g.client;
    if (g.layout == 0) {
      g.place = Rect{p.left, p.top, p.left + picture->width, p.top + picture->height};
    } else if (g.layout == 2) {
      g.place = FittedPlace(*picture, p);
      g.picture = &Fitted(*picture, g.place);
    }
    return g;
  }

  static void PaintBackgroundParts(const BackgroundParts& g, const Surface& fb, const Rect& r) {
    switch (g.layout) {
      case 0:
      case 2:
        PaintPlaced(fb, r, *g.picture, g.place, g.back);
        return;
      case 1:
        PaintTiled(fb, r, *g.picture, g.client);
        return;
      default:
        Fill(fb, r, g.back);
    }
  }

  // Where `v` falls in a tile `n` long that repeats from 0 both ways.
  static std::int32_t Wrap(std::int32_t v, std::int32_t n) { return (v % n + n) % n; }

  // The background of the one-row `piece` as it lies in the picture's memory, when one run of
  // the picture covers all of it: compared in place, it need not be painted first. Null where
  // the back colour or a seam between tiles falls in the piece.
  static const std::uint32_t* BackgroundRowInPlace(const BackgroundParts& g, const Rect& piece) {
    const ScreenBitmap* b = g.picture;
    if (b == nullptr || b->width <= 0 || b->height <= 0) return nullptr;
    std::int32_t sx = 0, sy = 0;
    if (g.layout == 1) {
      sx = Wrap(piece.left - g.client.left, b->width);
      sy = Wrap(piece.top - g.client.top, b->height);
    } else if (g.layout == 0 || g.layout == 2) {
      if (piece.left < g.place.left || piece.right > g.place.right || piece.top < g.place.top ||
          piece.top >= g.place.bottom) {
        return nullptr;
      }
      sx = piece.left - g.place.left;
      sy = piece.top - g.place.top;
    } else {
      return nullptr;
    }
    if (std::int64_t(sx) + piece.width() > b->width) return nullptr;
    return b->pixels.data() + std::size_t(sy) * std::size_t(b->width) + std::size_t(sx);
  }

  static void PaintPlaced(const Surface& fb, const Rect& r, const ScreenBitmap& bitmap,
                          const Rect& place, std::uint32_t back) {
    const Rect in{std::max(r.left, place.left), std::max(r.top, place.top),
                  std::min(r.right, place.right), std::min(r.bottom, place.bottom)};
    if (in.empty()) return Fill(fb, r, back);
    BlitRop(fb, in, ViewOf(bitmap), in.left - place.left, in.top - place.top, kRopCopy, 0);
    // The colour above, below, left and right of the picture.
    Fill(fb, Rect{r.left, r.top, r.right, in.top}, back);
    Fill(fb, Rect{r.left, in.bottom, r.right, r.bottom}, back);
    Fill(fb, Rect{r.left, in.top, in.left, in.bottom}, back);
    Fill(fb, Rect{in.right, in.top, r.right, in.bottom}, back);
  }

  static void PaintTiled(const Surface& fb, const Rect& r, const ScreenBitmap& bitmap,
                         const Rect& p) {
    const std::int32_t w = bitmap.width, h = bitmap.height;
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
      const std::int32_t sy = Wrap(y - p.top, h);
      const std::uint32_t* src = bitmap.pixels.data() + std::size_t(sy) * w;
      std::uint32_t* dst = fb.row(y);
      std::int32_t x = r.left;
      while (x < r.right) {
        const std::int32_t sx = Wrap(x - p.left, w);
        const std::int32_t n = std::min(w - sx, r.right - x);
        std::copy_n(src + sx, n, dst + x);
        x += n;
      }
    }
  }

  // Fitted and centred, never enlarged.
  static Rect FittedPlace(const ScreenBitmap& bitmap, const Rect& p) {
    const std::int32_t w = bitmap.width, h = bitmap.height;
    std::int32_t x = p.left, y = p.top, a = p.width(), b = p.height();
    if (w <= a) {
      x += (a - w) / 2;
      a = w;
    }
    if (h <= b) {
      y += (b - h) / 2;
      b = h;
    }
    std::int32_t dw = w, dh = h;
    if (w > a || h > b) {
      const double t = std::min(double(a) / w, double(b) / h);
      dw = static_cast<std::int32_t>(w * t);
      dh = static_cast<std::int32_t>(h * t);
      x += (a - dw) / 2;
      y += (b - dh) / 2;
    }
    return Rect{x, y, x + dw, y + dh};
  }

  const ScreenBitmap& Fitted(const ScreenBitmap& bitmap, const Rect& place) {
    if (place.width() == bitmap.width && place.height() == bitmap.height) return bitmap;
    if (!fitted_ || fitted_->width != place.width() || fitted_->height != place.height()) {
      fitted_ = StretchArea(ViewOf(bitmap), place.width(), place.height(),
                            Rect{0, 0, place.width(), place.height()});
    }
    return *fitted_;
  }

  PropertyBlock values_;
  ByteSet background_bytes_;
  std::optional<ScreenBitmap> background_;
  std::optional<ScreenBitmap> fitted_;  // the background scaled for layout 2
  std::shared_ptr<Font> font_;
  Point cursor_;
  InkTiles ink_;
};

Canvas* CanvasOf(ControlRef ref) {
  Layer* layer = FindLayer(ref);
  return layer != nullptr ? dynamic_cast<Canvas*>(layer->behavior()) : nullptr;
}

// Coordinates far outside any screen are brought within a range whose sums cannot overflow;
// what lies there is clipped away anyway.
constexpr std::int64_t kFar = std::int64_t{1} << 29;
std::int32_t ClampCoordinate(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp(v, -kFar, kFar));
}

// Splits at CR, LF and CR LF; each line says whether a break ends it.
struct Line {
  std::u32string_view text;
  bool broken = false;
};
std::vector<Line> SplitLines(std::u32string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != U'\r' && text[i] != U'\n') continue;
    lines.push_back({text.substr(start, i - start), true});
    if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back({text.substr(start), false});
  return lines;
}

void DrawIcon(const Surface& fb, const Region& clip, const ScreenBitmap& icon, const Rect& dest) {
  // Icons keep their own mask at any size; they are scaled by picking the nearest pixel.
  const std::int64_t dw = dest.width(), dh = dest.height();
  clip.ForEachRect([&](const Rect& r) {
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
      const auto sy = static_cast<std::int32_t>((y - dest.top) * std::int64_t(icon.height) / dh);
      std::uint32_t* d = fb.row(y);
      for (std::int32_t x = r.left; x < r.right; ++x) {
        const auto sx = static_cast<std::int32_t>((x - dest.left) * std::int64_t(icon.width) / dw);
        const std::size_t i = std::size_t(sy) * icon.width + sx;
        if (icon.mask[i] == 0) d[x] = icon.pixels[i];
      }
    }
  });
}

// What DrawPicture's mode asks for: a raster operation with the picture (1 copy, 2 inverted
// copy, 3 xor, 4 or, 5 and, another value >= 0 a raster operation code in its third byte), or,
// for a negative -k, the picture drawn with colour k left out.
struct DrawMode {
  std::optional<std::uint32_t> key;  // the pixel value left out; 0xFFFFFFFF matches none
  std::uint8_t rop = kRopCopy;
};

DrawMode ParseDrawMode(Opt mode) {
  const std::int32_t m = mode.value_or(1);
  if (m < 0) {
    const std::uint32_t k = static_cast<std::uint32_t>(-static_cast<std::int64_t>(m));
    // A key outside the colour range matches no pixel: the picture is opaque.
    return {k > 0x00FFFFFF ? 0xFFFFFFFF : PixelOf(static_cast<Color>(k))};
  }
  switch (m) {
    case 1:
      return {};
    case 2:
      return {std::nullopt, kRopNotCopy};
    case 3:
      return {std::nullopt, kRopXor};
    case 4:
      return {std::nullopt, kRopOr};
    case 5:
      return {std::nullopt, kRopAnd};
    default:
      return {std::nullopt, static_cast<std::uint8_t>(m >> 16 & 0xFF)};
  }
}

// The pixels a picture is drawn from, placed on the framebuffer: the picture itself at natural
// size, or, stretched to the destination, only the part of it that the clip's bounds need.
class PlacedSource {
 public:
  PlacedSource(const ScreenBitmap& bitmap, const Rect& dest, const Rect& bounds)
      : window_{bounds.left - dest.left, bounds.top - dest.top, bounds.right - dest.left,
                bounds.bottom - dest.top},
        width_(dest.width()),
        height_(dest.height()),
        stretched_(width_ != bitmap.width || height_ != bitmap.height) {
    if (stretched_) {
      scaled_ = StretchArea(ViewOf(bitmap), width_, height_, window_);
      view_ = ViewOf(scaled_);
      origin_ = {bounds.left, bounds.top};
    } else {
      view_ = ViewOf(bitmap);
      origin_ = {dest.left, dest.top};
    }
  }
  PlacedSource(const PlacedSource&) = delete;  // view_ may point into scaled_
  PlacedSource& operator=(const PlacedSource&) = delete;

  bool stretched() const { return stretched_; }
  // The size the picture is drawn at.
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  const BitmapView& view() const { return view_; }
  // The part of the stretched picture that view() holds, in destination coordinates.
  const Rect& window() const { return window_; }
  // Where view()'s pixel (0, 0) lies on the framebuffer.
  std::int32_t left() const { return origin_.x; }
  std::int32_t top() const { return origin_.y; }

 private:
  Rect window_;
  std::int32_t width_, height_;
  bool stretched_;
  ScreenBitmap scaled_;
  BitmapView view_;
  Point origin_;
};

void DrawThroughRop(const Surface& fb, const Region& clip, const PlacedSource& src,
                    std::uint8_t rop, std::uint32_t pattern) {
  clip.ForEachRect([&](const Rect& r) {
    BlitRop(fb, r, src.view(), r.left - src.left(), r.top - src.top(), rop, pattern);
  });
}

void DrawKeyed(const Surface& fb, const Region& clip, const PlacedSource& src, std::uint32_t key) {
  clip.ForEachRect([&](const Rect& r) {
    BlitKeyed(fb, r, src.view(), r.left - src.left(), r.top - src.top(), key);
  });
}

// A keyed picture stretched: the mask at natural size, set where the picture has the key, is
// stretched like the picture, and the three raster operations are folded into one pass. A
// picture without the key is an opaque stretched copy.
void DrawKeyedStretched(const Surface& fb, const Region& clip, const PlacedSource& src,
                        const ScreenBitmap& bitmap, std::uint32_t key) {
  std::vector<std::uint8_t> mask(bitmap.pixels.size());
  bool any = false;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    mask[i] = bitmap.pixels[i] == key ? 255 : 0;
    any |= mask[i] != 0;
  }
  if (!any) {
    DrawThroughRop(fb, clip, src, kRopCopy, 0);
    return;
  }
  const Rect& window = src.window();
  const std::vector<std::uint8_t> scaled_mask = StretchMaskArea(
      mask.data(), bitmap.width, bitmap.height, src.width(), src.height(), window);
  clip.ForEachRect([&](const Rect& r) {
    BlitMasked(fb, r, src.view(), scaled_mask.data(), window.width(), r.left - src.left(),
               r.top - src.top());
  });
}

}  // namespace

std::unique_ptr<ControlBehavior> MakeCanvas(const PropertyBlock& stored) {
  return std::make_unique<Canvas>(stored);
}

}  // namespace draw

using namespace draw;

void ClearCanvas(ControlRef ref, Opt left, Opt top, Opt width, Opt height) {
  if (TraceEnabled()) TraceLine("ClearCanvas", "");
  Canvas* canvas = CanvasOf(ref);
  Compositor* compositor = Compositor::Current();
  if (canvas == nullptr || compositor == nullptr) return;
  const Rect c = canvas->client();
  Rect r{0, 0, c.width(), c.height()};
  if (left) r.left = ClampCoordinate(*left);
  if (top) r.top = ClampCoordinate(*top);
  if (width) r.right = ClampCoordinate(std::int64_t(r.left) + *width);
  if (height) r.bottom = ClampCoordinate(std::int64_t(r.top) + *height);
  if (r.right < r.left) std::swap(r.left, r.right);
  if (r.bottom < r.top) std::swap(r.top, r.bottom);
  canvas->cursor() = {r.left, r.top};
  const Rect area{c.left + r.left, c.top + r.top, c.left + r.right, c.top + r.bottom};
  const Region part = compositor->VisibleRegion(*canvas->layer()).Intersect(area);
  const Region examined = canvas->MayShowDrawing(part, compositor->InvalidRegion());
  compositor->Drew(canvas->RepaintBackground(compositor->framebuffer(), examined));
  canvas->Cleared(part);
}

void DrawPicture(ControlRef ref, PictureValue picture, std::int32_t left, std::int32_t top,
                 Opt width, Opt height, Opt mode) {
  const RegisteredPicture found = FindPicture(picture);
  if (TraceEnabled()) {
    TraceLine("DrawPicture", found.name + " " + std::to_string(left) + " " + std::to_string(top) +
                                 " " + TraceText(width) + " " + TraceText(height) + " " +
                                 TraceText(mode));
  }
  Canvas* canvas = CanvasOf(ref);
  Compositor* compositor = Compositor::Current();
  if (found.bitmap == nullptr || canvas == nullptr || compositor == nullptr) return;
  const ScreenBitmap& bitmap = *found.bitmap;

  const std::int32_t dw = ClampCoordinate(width && *width != -1 ? *width : bitmap.width);
  const std::int32_t dh = ClampCoordinate(height && *height != -1 ? *height : bitmap.height);
  if (dw <= 0 || dh <= 0) return;  // mirrored and empty destinations draw nothing
  const Rect c = canvas->client();
  const std::int32_t x = c.left + ClampCoordinate(left), y = c.top + ClampCoordinate(top);
  const Rect dest{x, y, x + dw, y + dh};
  const Region clip = compositor->VisibleRegion(*canvas->layer()).Intersect(dest);
  if (clip.empty()) return;

  const Surface fb = compositor->framebuffer();
  if (!bitmap.mask.empty()) {
    DrawIcon(fb, clip, bitmap, dest);  // an icon keeps its own mask whatever the mode
  } else {
    const DrawMode how = ParseDrawMode(mode);
    const PlacedSource source(bitmap, dest, clip.bounds());
    if (!how.key) {
      DrawThroughRop(fb, clip, source, how.rop, canvas->PatternPixel());
    } else if (!source.stretched()) {
      DrawKeyed(fb, clip, source, *how.key);
    } else {
      DrawKeyedStretched(fb, clip, source, bitmap, *how.key);
    }
  }
  compositor->Drew(clip);
  canvas->DrewOn(clip);
}

void WriteText(ControlRef ref, Opt x, Opt y, const Text& text) {
  if (TraceEnabled()) {
    TraceLine("WriteText", TraceText(x) + " " + TraceText(y) + " " + TextToUtf8(text));
  }
  Canvas* canvas = CanvasOf(ref);
  Compositor* compositor = Compositor::Current();
  if (canvas == nullptr || compositor == nullptr || text.empty()) return;
  const std::u32string unicode = TextToUnicode(text);
  Font& font = canvas->TextFont();
  const Rect c = canvas->client();
  const Region& seen = compositor->VisibleRegion(*canvas->layer());
  const Surface fb = compositor->framebuffer();
  const std::uint32_t ink = PixelOf(canvas->text_color());
  const Color back = canvas->text_back_color();
  const std::int32_t start_x = ClampCoordinate(x.value_or(canvas->cursor().x));
  std::int32_t px = start_x, py = ClampCoordinate(y.value_or(canvas->cursor().y));
  Region drawn;
  for (const Line& line : SplitLines(unicode)) {
    const std::int32_t h = font.height();
    if (!line.text.empty()) {
      const std::int32_t w = font.Measure(line.text);
      const Rect box{c.left + px, c.top + py, c.left + px + w, c.top + py + h};
      const Region part = seen.Intersect(box);
      if (back != kDefaultColor) {
        part.ForEachRect([&](const Rect& r) { Fill(fb, r, PixelOf(back)); });
      }
      // Glyphs may reach outside their cell (italics, swashes); they are clipped to the canvas.
      font.Draw(fb, seen, c.left + px, c.top + py, line.text, ink);
      drawn |= seen.Intersect(Rect{box.left - h, box.top - h, box.right + h, box.bottom + h});
      if (!line.broken) px = ClampCoordinate(std::int64_t(px) + w);
    }
    if (line.broken) {
      py = ClampCoordinate(std::int64_t(py) + h + 2);
      px = start_x;
    }
  }
  compositor->Drew(drawn);
  canvas->DrewOn(drawn);
}

}  // namespace stage
