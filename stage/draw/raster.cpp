/*
 * Implements the raster kernels on 0x00RRGGBB pixels. BlitRop runs the common raster operation
 * codes as direct copies or fills and evaluates any other code bit by bit in ApplyRop. ForRows is
 * the per-pixel row walker that the copies share. CopyChanged writes only the 16-pixel blocks that
 * differ. StretchArea and StretchMaskArea scale in two passes, vertical then horizontal, using
 * per-axis weight tables from MakeTaps that cover only the requested window.
 */
#include "stage/draw/raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace stage::draw {
namespace {

// Results are masked with this because ~ sets the top byte, which must stay zero.
constexpr std::uint32_t kRgb = 0x00FFFFFF;

std::uint32_t ApplyRop(std::uint8_t rop, std::uint32_t p, std::uint32_t s, std::uint32_t d) {
  // Bit i of the index answers for pattern bit (i >> 2), source bit (i >> 1) and destination
  // bit i, so the result is the OR of the minterms whose index bit is set.
  std::uint32_t r = 0;
  for (int i = 0; i < 8; ++i) {
    if ((rop >> i & 1) == 0) continue;
    // For kRopCopy (0xCC) the set bits are 2, 3, 6 and 7, whose minterms all take s and together
    // cover every p and d, so the result is s.
    r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  }
  return r & kRgb;
}

template <class Op>
void ForRows(const Surface& dst, const Rect& rect, const BitmapView& src, std::int32_t sx,
             std::int32_t sy, Op op) {
  const std::int32_t w = rect.width();
  for (std::int32_t y = rect.top; y < rect.bottom; ++y) {
    std::uint32_t* __restrict d = dst.row(y) + rect.left;
    // The source row and column follow the destination's offset from rect's corner. The rows are
    // marked __restrict, so source and destination are taken not to overlap.
    const std::uint32_t* __restrict s = src.row(sy + (y - rect.top)) + sx;
    for (std::int32_t x = 0; x < w; ++x) d[x] = op(s[x], d[x]);
  }
}

// Area-averaging weights of one axis: target pixel i takes source pixels first[i] ..
// first[i] + count[i] - 1 with 16-bit weights that sum to 65536.
struct Taps {
  // Indexed from 0 for target pixel `from`. offset[i] is where pixel i's weights start in weights.
  std::vector<std::int32_t> first, count, offset;
  std::vector<std::uint32_t> weights;
  std::int32_t lowest = 0, highest = 0;  // source range used, [lowest, highest)
};

Taps MakeTaps(std::int32_t src_size, std::int32_t dst_size, std::int32_t from, std::int32_t to) {
  Taps t;
  // Source pixels per target pixel. For 3 source pixels to 2, scale is 1.5: target 0 covers [0,
  // 1.5) and gets weights 43691 and 21845, and target 1 gets 21845 and 43691.
  const double scale = double(src_size) / double(dst_size);
  t.lowest = INT32_MAX;
  t.highest = 0;
  for (std::int32_t i = from; i < to; ++i) {
    const double start = i * scale, end = (i + 1) * scale;
    std::int32_t k0 = static_cast<std::int32_t>(std::floor(start));
    std::int32_t k1 = static_cast<std::int32_t>(std::ceil(end));
    k0 = std::clamp(k0, 0, src_size - 1);
    // The clamps keep at least one tap inside the source when upscaling or when floating error
    // pushes an edge past the last pixel.
    k1 = std::clamp(k1, k0 + 1, src_size);
    t.first.push_back(k0);
    t.count.push_back(k1 - k0);
    t.offset.push_back(static_cast<std::int32_t>(t.weights.size()));
    std::uint32_t sum = 0, best = 0;
    // If every weight rounds to zero, the correction lands on the pixel's first tap.
    std::size_t biggest = t.weights.size();
    for (std::int32_t k = k0; k < k1; ++k) {
      const double cover = std::min(end, double(k + 1)) - std::max(start, double(k));
      const auto w = static_cast<std::uint32_t>(std::lround(std::max(cover, 0.0) / scale * 65536));
      if (w > best) {
        best = w;
        biggest = t.weights.size();
      }
      t.weights.push_back(w);
      sum += w;
    }
    // Rounding must not change the total, or flat areas would drift by one level.
    t.weights[biggest] += 65536 - sum;
    t.lowest = std::min(t.lowest, k0);
    t.highest = std::max(t.highest, k1);
  }
  return t;
}

}  // namespace

void Fill(const Surface& dst, const Rect& rect, std::uint32_t pixel) {
  const std::int32_t w = rect.width();
  // A rectangle with no rows costs nothing either, as the loop does not run.
  if (w <= 0) return;
  for (std::int32_t y = rect.top; y < rect.bottom; ++y)
    std::fill_n(dst.row(y) + rect.left, w, pixel);
}

void BlitRop(const Surface& dst, const Rect& rect, const BitmapView& src, std::int32_t sx,
             std::int32_t sy, std::uint8_t rop, std::uint32_t pattern) {
  if (rect.empty()) return;
  switch (rop) {
    case kRopCopy:
      for (std::int32_t y = rect.top; y < rect.bottom; ++y) {
        // A plain row copy of 4 bytes per pixel, including the source's top byte as it is.
        std::memcpy(dst.row(y) + rect.left, src.row(sy + (y - rect.top)) + sx,
                    std::size_t(rect.width()) * 4);
      }
      return;
    case kRopNotCopy:
      return ForRows(dst, rect, src, sx, sy,
                     [](std::uint32_t s, std::uint32_t) { return ~s & kRgb; });
    case kRopXor:
      return ForRows(dst, rect, src, sx, sy,
                     [](std::uint32_t s, std::uint32_t d) { return s ^ d; });
    case kRopOr:
      return ForRows(dst, rect, src, sx, sy,
                     [](std::uint32_t s, std::uint32_t d) { return s | d; });
    case kRopAnd:
      return ForRows(dst, rect, src, sx, sy,
                     [](std::uint32_t s, std::uint32_t d) { return s & d; });
    // These codes ignore the source: 0x00 gives black, 0xFF white, 0xAA leaves the destination and
    // 0xF0 paints the pattern.
    case 0x00:
      return Fill(dst, rect, 0);
    case 0xFF:
      return Fill(dst, rect, kRgb);
    case 0xAA:
      return;
    case 0xF0:
      return Fill(dst, rect, pattern & kRgb);
    default:
      return ForRows(dst, rect, src, sx, sy, [rop, pattern](std::uint32_t s, std::uint32_t d) {
        return ApplyRop(rop, pattern, s, d);
      });
  }
}

void CopyChanged(std::uint32_t* dst, const std::uint32_t* src, std::int32_t n, std::int32_t x,
                 std::vector<Region::Span>& spans) {
  // A row with no change costs a single compare.
  if (n <= 0 || std::memcmp(dst, src, std::size_t(n) * 4) == 0) return;
  constexpr std::int32_t kBlock = 16;
  const auto block_differs = [&](std::int32_t i) {
    const std::int32_t m = std::min(kBlock, n - i);
    std::uint32_t diff = 0;
    for (std::int32_t k = 0; k < m; ++k) diff |= dst[i + k] ^ src[i + k];
    return diff != 0;
  };
  std::int32_t i = 0;
  while (i < n) {
    if (!block_differs(i)) {
      i += kBlock;
      continue;
    }
    // A run of differing blocks goes over in one copy.
    const std::int32_t from = i;
    while (i < n && block_differs(i)) i += kBlock;
    // The last block may be shorter than 16. With n = 40 and every block differing, the run ends
    // at i = 48 and is cut to 40.
    const std::int32_t to = std::min(i, n);
    std::memcpy(dst + from, src + from, std::size_t(to - from) * 4);
    // A run that starts where the previous span ends, possibly from an earlier call, extends that
    // span.
    if (!spans.empty() && spans.back().right == x + from) {
      spans.back().right = x + to;
    } else {
      spans.push_back({x + from, x + to});
    }
  }
}

void BlitKeyed(const Surface& dst, const Rect& rect, const BitmapView& src, std::int32_t sx,
               std::int32_t sy, std::uint32_t key) {
  if (rect.empty()) return;
  ForRows(dst, rect, src, sx, sy,
          [key](std::uint32_t s, std::uint32_t d) { return s == key ? d : s; });
}

void BlitMasked(const Surface& dst, const Rect& rect, const BitmapView& src,
                const std::uint8_t* mask, std::int32_t mask_stride, std::int32_t sx,
                std::int32_t sy) {
  const std::int32_t w = rect.width();
  for (std::int32_t y = rect.top; y < rect.bottom; ++y) {
    std::uint32_t* __restrict d = dst.row(y) + rect.left;
    const std::uint32_t* __restrict s = src.row(sy + (y - rect.top)) + sx;
    // The mask is addressed at the same source position as the picture, with its own stride in
    // bytes.
    const std::uint8_t* __restrict m = mask + std::size_t(sy + (y - rect.top)) * mask_stride + sx;
    for (std::int32_t x = 0; x < w; ++x) {
      const std::uint32_t grey = m[x] * 0x010101u;  // a one-bit mask turned to colour
      d[x] = (((d[x] ^ s[x]) & grey) ^ s[x]) & kRgb;
    }
  }
}

ScreenBitmap StretchArea(const BitmapView& src, std::int32_t dst_width, std::int32_t dst_height,
                         const Rect& window) {
  ScreenBitmap out;
  out.width = window.width();
  out.height = window.height();
  if (out.width <= 0 || out.height <= 0 || src.width <= 0 || src.height <= 0) {
    out.width = out.height = 0;
    return out;
  }
  out.pixels.resize(std::size_t(out.width) * out.height);
  const Taps columns = MakeTaps(src.width, dst_width, window.left, window.right);
  const Taps rows = MakeTaps(src.height, dst_height, window.top, window.bottom);
  // Only the source columns that the window's taps touch are accumulated.
  const std::int32_t c0 = columns.lowest, cn = columns.highest - columns.lowest;

  // Vertical pass into 16-bit channel planes of the source columns in use (planes, so that the
  // inner loop vectorises), then the horizontal pass.
  std::vector<std::uint32_t> acc(std::size_t(cn) * 3);
  std::vector<std::uint16_t> mid(std::size_t(cn) * 3);
  std::uint32_t* __restrict ar = acc.data();
  std::uint32_t* __restrict ag = ar + cn;
  std::uint32_t* __restrict ab = ag + cn;
  for (std::int32_t j = 0; j < out.height; ++j) {
    std::fill(acc.begin(), acc.end(), 0);
    const std::uint32_t* wv = rows.weights.data() + rows.offset[j];
    for (std::int32_t k = 0; k < rows.count[j]; ++k) {
      const std::uint32_t w = wv[k];
      const std::uint32_t* __restrict s = src.row(rows.first[j] + k) + c0;
      for (std::int32_t x = 0; x < cn; ++x) {
        const std::uint32_t p = s[x];
        // A channel of at most 255 times weights that sum to 65536 fits in 32 bits.
        ar[x] += (p >> 16 & 0xFF) * w;
        ag[x] += (p >> 8 & 0xFF) * w;
        ab[x] += (p & 0xFF) * w;
      }
    }
    for (std::size_t i = 0; i < acc.size(); ++i) {
      // The sum is shifted right by 8 with rounding, leaving the channel scaled by 256. A full
      // weight on 200 gives 13107200 and then 51200, within 16 bits.
      mid[i] = static_cast<std::uint16_t>((acc[i] + 128) >> 8);
    }
    const std::uint16_t* mr = mid.data();
    const std::uint16_t* mg = mr + cn;
    const std::uint16_t* mb = mg + cn;
    std::uint32_t* d = out.pixels.data() + std::size_t(j) * out.width;
    for (std::int32_t i = 0; i < out.width; ++i) {
      const std::uint32_t* wh = columns.weights.data() + columns.offset[i];
      // Position of the first tap within the planes, which start at source column c0.
      const std::int32_t at = columns.first[i] - c0;
      std::uint32_t r = 0, g = 0, b = 0;
      for (std::int32_t k = 0; k < columns.count[i]; ++k) {
        // At most 65280 times weights summing to 65536, which is 4278190080 and still fits in 32
        // bits.
        r += mr[at + k] * wh[k];
        g += mg[at + k] * wh[k];
        b += mb[at + k] * wh[k];
      }
      // The 24-bit shift removes both scalings: 51200 × 65536 rounds back to 200.
      r = (r + (1u << 23)) >> 24;
      g = (g + (1u << 23)) >> 24;
      b = (b + (1u << 23)) >> 24;
      // Clamped in case rounding lifts a channel above 255.
      d[i] = std::min(r, 255u) << 16 | std::min(g, 255u) << 8 | std::min(b, 255u);
    }
  }
  return out;
}

std::vector<std::uint8_t> StretchMaskArea(const std::uint8_t* mask, std::int32_t width,
                                          std::int32_t height, std::int32_t dst_width,
                                          std::int32_t dst_height, const Rect& window) {
  const std::int32_t ow = window.width(), oh = window.height();
  std::vector<std::uint8_t> out;
  if (ow <= 0 || oh <= 0 || width <= 0 || height <= 0) return out;
  out.resize(std::size_t(ow) * oh);
  const Taps columns = MakeTaps(width, dst_width, window.left, window.right);
  const Taps rows = MakeTaps(height, dst_height, window.top, window.bottom);
  const std::int32_t c0 = columns.lowest, cn = columns.highest - columns.lowest;
  // The same two passes as StretchArea, with a single plane.
  std::vector<std::uint32_t> acc(cn);
  std::vector<std::uint16_t> mid(cn);
  for (std::int32_t j = 0; j < oh; ++j) {
    std::fill(acc.begin(), acc.end(), 0);
    const std::uint32_t* wv = rows.weights.data() + rows.offset[j];
    for (std::int32_t k = 0; k < rows.count[j]; ++k) {
      const std::uint32_t w = wv[k];
      const std::uint8_t* __restrict s = mask + std::size_t(rows.first[j] + k) * width + c0;
      std::uint32_t* __restrict a = acc.data();
      for (std::int32_t x = 0; x < cn; ++x) a[x] += s[x] * w;
    }
    for (std::int32_t x = 0; x < cn; ++x) mid[x] = static_cast<std::uint16_t>((acc[x] + 128) >> 8);
    std::uint8_t* d = out.data() + std::size_t(j) * ow;
    for (std::int32_t i = 0; i < ow; ++i) {
      const std::uint32_t* wh = columns.weights.data() + columns.offset[i];
      const std::uint16_t* m = mid.data() + (columns.first[i] - c0);
      std::uint32_t v = 0;
      for (std::int32_t k = 0; k < columns.count[i]; ++k) v += m[k] * wh[k];
      // The same rounding and clamp as the colour channels.
      d[i] = static_cast<std::uint8_t>(std::min((v + (1u << 23)) >> 24, 255u));
    }
  }
  return out;
}

}  // namespace stage::draw
