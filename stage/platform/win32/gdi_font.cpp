// Fonts for text output on Windows: the font description is a LOGFONT, GDI matches it to an
// installed face (with the system's own font substitution), and GetGlyphOutline gives each
// glyph as 65-level coverage, which is blended onto the surface like any glyph. GetGlyphOutline
// takes each glyph from the one face matched, so characters that face lacks are taken from a
// list of fallback faces here, as fontconfig's do on Linux. Characters beyond the BMP get no
// glyph: GDI's per-character calls take one UTF-16 unit.

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stage/core/text.h"
#include "stage/draw/font.h"

namespace stage::draw {
namespace {

struct Glyph {
  std::int32_t left = 0, top = 0, width = 0, rows = 0, advance = 0;
  std::vector<std::uint8_t> coverage;
};

LOGFONTW WideLogFont(const FontDescription& d) {
  LOGFONTA narrow{};
  static_assert(sizeof(narrow) == sizeof(d.bytes));
  std::memcpy(&narrow, d.bytes.data(), sizeof(narrow));
  LOGFONTW wide{};
  std::memcpy(&wide, &narrow, offsetof(LOGFONTA, lfFaceName));
  // The face name is GB18030 whatever the system's code page is.
  const std::u32string face = TextToUnicode(d.face_name());
  std::size_t n = 0;
  for (char32_t c : face) {
    if (n + 1 >= LF_FACESIZE || c > 0xFFFF) break;
    wide.lfFaceName[n++] = static_cast<wchar_t>(c);
  }
  wide.lfFaceName[n] = L'\0';
  // Coverage comes from GetGlyphOutline; the quality asked for only steers the face's hinting.
  if (wide.lfQuality == DEFAULT_QUALITY) wide.lfQuality = ANTIALIASED_QUALITY;
  return wide;
}

// Faces tried, in order, for what the font's own face lacks, and in its place when the face it
// names is not installed: Kai faces first for a Kai name, then the Chinese faces Windows ships,
// the ones Wine finds on a Linux system, and faces for symbols and emoji.
constexpr const wchar_t* kKaiFallbacks[] = {
    L"KaiTi",           L"楷体",           L"AR PL UKai CN",
    L"Microsoft YaHei", L"SimSun",         L"Noto Sans CJK SC",
    L"Segoe UI Symbol", L"Segoe UI Emoji", L"Arial Unicode MS"};
constexpr const wchar_t* kSansFallbacks[] = {
    L"Microsoft YaHei", L"SimSun",         L"Noto Sans CJK SC", L"AR PL UKai CN",
    L"Segoe UI Symbol", L"Segoe UI Emoji", L"Arial Unicode MS"};

bool IsKaiName(std::wstring_view face) {
  return face.find(L"楷") != std::wstring_view::npos ||
         face.find(L"Kai") != std::wstring_view::npos ||
         face.find(L"kai") != std::wstring_view::npos;
}

// The face GDI chose for the font selected into `dc`.
std::wstring FaceOf(HDC dc) {
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, face);
  return face;
}

LOGFONTW WithFace(LOGFONTW logfont, const wchar_t* face) {
  std::wcsncpy(logfont.lfFaceName, face, LF_FACESIZE - 1);
  logfont.lfFaceName[LF_FACESIZE - 1] = L'\0';
  return logfont;
}

class GdiFont : public Font {
 public:
  explicit GdiFont(const FontDescription& d)
      : underline_(d.underline()), strike_out_(d.strike_out()) {
    logfont_ = WideLogFont(d);
    const bool kai = IsKaiName(logfont_.lfFaceName);
    for (const wchar_t* face : kai ? std::span<const wchar_t* const>(kKaiFallbacks)
                                   : std::span<const wchar_t* const>(kSansFallbacks)) {
      fallback_faces_.push_back(face);
    }
    dc_ = CreateCompatibleDC(nullptr);
    font_ = CreateFontIndirectW(&logfont_);
    if (dc_ == nullptr || font_ == nullptr) return;
    previous_ = SelectObject(dc_, font_);
    // A Kai name GDI does not know gives a face of another kind (a Latin one, under Wine): the
    // first installed Kai face stands in for it, as fontconfig's choice does on Linux.
    if (kai && !IsKaiName(FaceOf(dc_))) {
      for (const wchar_t* face : kKaiFallbacks) {
        if (!IsKaiName(face)) break;
        const LOGFONTW stand_in = WithFace(logfont_, face);
        HFONT font = CreateFontIndirectW(&stand_in);
        if (font == nullptr) continue;
        SelectObject(dc_, font);
        if (_wcsicmp(FaceOf(dc_).c_str(), face) == 0) {
          DeleteObject(font_);
          font_ = font;
          break;
        }
        SelectObject(dc_, font_);
        DeleteObject(font);
      }
    }
    TEXTMETRICW metrics{};
    if (GetTextMetricsW(dc_, &metrics)) {
      ascent_ = metrics.tmAscent;
      descent_ = metrics.tmDescent;
      em_ = std::max<std::int32_t>(1, metrics.tmHeight - metrics.tmInternalLeading);
    }
  }
  ~GdiFont() override {
    if (dc_ != nullptr && previous_ != nullptr) SelectObject(dc_, previous_);
    if (font_ != nullptr) DeleteObject(font_);
    for (HFONT font : fallbacks_) {
      if (font != nullptr) DeleteObject(font);
    }
    if (dc_ != nullptr) DeleteDC(dc_);
  }
  GdiFont(const GdiFont&) = delete;
  GdiFont& operator=(const GdiFont&) = delete;

  std::int32_t ascent() const override { return ascent_; }
  std::int32_t descent() const override { return descent_; }

  std::int32_t Measure(std::u32string_view text) override {
    std::lock_guard lock(mutex_);
    std::int32_t width = 0;
    for (char32_t c : text) width += GlyphFor(c).advance;
    return width;
  }

  bool Has(char32_t c) override {
    std::lock_guard lock(mutex_);
    return FontFor(c) != nullptr;
  }

  std::int32_t Draw(const Surface& surface, const Region& clip, std::int32_t x, std::int32_t y,
                    std::u32string_view text, std::uint32_t pixel) override {
    std::lock_guard lock(mutex_);
    const std::int32_t baseline = y + ascent_;
    std::int32_t pen = x;
    for (char32_t c : text) {
      const Glyph& g = GlyphFor(c);
      BlendGlyph(surface, clip, g, pen + g.left, baseline - g.top, pixel);
      pen += g.advance;
    }
    // Outlines carry neither line; they are drawn the way GDI places them.
    const std::int32_t thickness = std::max(1, em_ / 20);
    if (underline_)
      FillClipped(surface, clip, Rect{x, baseline + 1, pen, baseline + 1 + thickness}, pixel);
    if (strike_out_) {
      const std::int32_t at = baseline - ascent_ / 3;
      FillClipped(surface, clip, Rect{x, at, pen, at + thickness}, pixel);
    }
    return pen - x;
  }

 private:
  const Glyph& GlyphFor(char32_t c) {
    auto it = glyphs_.find(c);
    if (it != glyphs_.end()) return it->second;
    Glyph& g = glyphs_[c];
    if (font_ == nullptr || c > 0xFFFF) return g;
    // A character no face has is drawn as the font's own missing glyph.
    HFONT font = FontFor(c);
    SelectObject(dc_, font != nullptr ? font : font_);
    MakeGlyph(c, g);
    SelectObject(dc_, font_);
    return g;
  }

  // Whether the font selected into the device context has `c`.
  bool SelectedHas(char32_t c) {
    const wchar_t wide = static_cast<wchar_t>(c);
    WORD index = 0;
    return GetGlyphIndicesW(dc_, &wide, 1, &index, GGI_MARK_NONEXISTING_GLYPHS) == 1 &&
           index != 0xFFFF;
  }

  // The font that draws `c`: the font's own face, else the first fallback face that has it,
  // else none. Fallback fonts are made when first needed; the own font stays selected.
  HFONT FontFor(char32_t c) {
    if (font_ == nullptr || c > 0xFFFF) return nullptr;
    if (auto it = font_of_.find(c); it != font_of_.end()) return it->second;
    HFONT found = SelectedHas(c) ? font_ : nullptr;
    fallbacks_.resize(fallback_faces_.size(), nullptr);
    for (std::size_t i = 0; found == nullptr && i < fallback_faces_.size(); ++i) {
      if (fallbacks_[i] == nullptr) {
        LOGFONTW logfont = WithFace(logfont_, fallback_faces_[i]);
        logfont.lfCharSet = DEFAULT_CHARSET;
        fallbacks_[i] = CreateFontIndirectW(&logfont);
        if (fallbacks_[i] == nullptr) continue;
      }
      SelectObject(dc_, fallbacks_[i]);
      if (SelectedHas(c)) found = fallbacks_[i];
      SelectObject(dc_, font_);
    }
    font_of_[c] = found;
    return found;
  }

  // Fills `g` from the font selected into the device context.
  void MakeGlyph(char32_t c, Glyph& g) {
    const UINT code = static_cast<UINT>(c);
    const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    GLYPHMETRICS metrics{};
    const DWORD size =
        GetGlyphOutlineW(dc_, code, GGO_GRAY8_BITMAP, &metrics, 0, nullptr, &identity);
    if (size == GDI_ERROR) return;
    g.advance = metrics.gmCellIncX;
    // Blank glyphs (the space) report a one-pixel box but no bitmap.
    if (size == 0) return;
    std::vector<std::uint8_t> levels(size);
    if (GetGlyphOutlineW(dc_, code, GGO_GRAY8_BITMAP, &metrics, size, levels.data(), &identity) ==
        GDI_ERROR) {
      return;
    }
    g.left = metrics.gmptGlyphOrigin.x;
    g.top = metrics.gmptGlyphOrigin.y;
    g.width = static_cast<std::int32_t>(metrics.gmBlackBoxX);
    g.rows = static_cast<std::int32_t>(metrics.gmBlackBoxY);
    // Rows are padded to whole 32-bit words; levels run from 0 to 64.
    const std::size_t pitch = (std::size_t(g.width) + 3) & ~std::size_t(3);
    if (pitch * std::size_t(g.rows) > levels.size()) {
      g.width = g.rows = 0;
      return;
    }
    g.coverage.resize(std::size_t(g.width) * g.rows);
    for (std::int32_t r = 0; r < g.rows; ++r) {
      for (std::int32_t x = 0; x < g.width; ++x) {
        const unsigned level = std::min<unsigned>(levels[r * pitch + x], 64);
        g.coverage[std::size_t(r) * g.width + x] =
            static_cast<std::uint8_t>((level * 255 + 32) / 64);
      }
    }
    return;
  }

  static void FillClipped(const Surface& surface, const Region& clip, const Rect& rect,
                          std::uint32_t pixel) {
    clip.Intersect(rect).ForEachRect([&](const Rect& r) { Fill(surface, r, pixel); });
  }

  static void BlendGlyph(const Surface& surface, const Region& clip, const Glyph& g,
                         std::int32_t gx, std::int32_t gy, std::uint32_t pixel) {
    if (g.width == 0 || g.rows == 0) return;
    const std::uint32_t cr = pixel >> 16 & 0xFF, cg = pixel >> 8 & 0xFF, cb = pixel & 0xFF;
    clip.Intersect(Rect{gx, gy, gx + g.width, gy + g.rows}).ForEachRect([&](const Rect& r) {
      for (std::int32_t y = r.top; y < r.bottom; ++y) {
        std::uint32_t* d = surface.row(y);
        const std::uint8_t* a = g.coverage.data() + std::size_t(y - gy) * g.width - gx;
        for (std::int32_t x = r.left; x < r.right; ++x) {
          const std::uint32_t alpha = a[x];
          if (alpha == 0) continue;
          if (alpha == 255) {
            d[x] = pixel;
            continue;
          }
          const std::uint32_t p = d[x], inv = 255 - alpha;
          const std::uint32_t r8 = (cr * alpha + (p >> 16 & 0xFF) * inv + 127) / 255;
          const std::uint32_t g8 = (cg * alpha + (p >> 8 & 0xFF) * inv + 127) / 255;
          const std::uint32_t b8 = (cb * alpha + (p & 0xFF) * inv + 127) / 255;
          d[x] = r8 << 16 | g8 << 8 | b8;
        }
      }
    });
  }

  const bool underline_, strike_out_;
  LOGFONTW logfont_{};
  std::vector<const wchar_t*> fallback_faces_;
  std::vector<HFONT> fallbacks_;       // made when first needed, in fallback_faces_' order
  std::map<char32_t, HFONT> font_of_;  // the font each character was found in, or none
  HDC dc_ = nullptr;
  HFONT font_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  std::int32_t ascent_ = 0, descent_ = 0, em_ = 16;
  std::mutex mutex_;  // the device context and the glyph cache
  std::map<char32_t, Glyph> glyphs_;
};

}  // namespace

std::shared_ptr<Font> Font::For(const FontDescription& description) {
  // Fonts live as long as the program; a handful of descriptions are ever used.
  static std::mutex mutex;
  static std::map<FontDescription, std::shared_ptr<Font>,
                  decltype([](const FontDescription& a, const FontDescription& b) {
                    return a.bytes < b.bytes;
                  })>
      fonts;
  std::lock_guard lock(mutex);
  auto& font = fonts[description];
  if (!font) font = std::make_shared<GdiFont>(description);
  return font;
}

// GDI makes a font in well under a millisecond: nothing to start early.
void Font::Prepare(const FontDescription&) {}

FontDescription Font::DefaultGuiDescription() {
  // The system's own interface font, as the stock object describes it.
  LOGFONTA logfont{};
  FontDescription d;
  if (GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof(logfont), &logfont) == sizeof(logfont)) {
    std::memcpy(d.bytes.data(), &logfont, sizeof(logfont));
    return d;
  }
  return MakeFont(std::string("MS Shell Dlg"), -12, 400);
}

std::shared_ptr<Font> Font::DefaultGui() {
  return For(DefaultGuiDescription());
}

}  // namespace stage::draw
