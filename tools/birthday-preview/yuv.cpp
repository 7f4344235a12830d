#include "tools/birthday-preview/yuv.h"

extern "C" {
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

namespace preview {
namespace {

// A chroma row mixes its own pair of picture rows and one row on either side (bilinear
// halving), so a band of rows converts as in the whole picture once it carries a row pair above
// and below it. And swscale filters the edges of a picture only a few rows high in another
// way, so a band is never shorter than kBandRows. The preview's tests hold bands to a whole
// conversion bit for bit.
constexpr int kMargin = 2;
constexpr int kBandRows = YuvConverter::kTileHeight + 2 * kMargin;
// swscale's vector code reads past the end of the last row it converts and writes past the end
// of every row it fills, by a few dozen bytes.
constexpr int kSlack = YuvConverter::kRoomPastEnd * 4;

constexpr int Align(int n, int to) {
  return (n + to - 1) / to * to;
}

struct SwsDeleter {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
struct AvFree {
  void operator()(std::uint8_t* p) const { av_free(p); }
};
using AvBuffer = std::unique_ptr<std::uint8_t, AvFree>;

// Calls `run(first, end)` for every run of marked tiles in row `row`.
template <class Run>
void ForRuns(const TileSet& tiles, int row, Run run) {
  for (int c = 0; c < tiles.columns();) {
    if (!tiles.marked(c, row)) {
      ++c;
      continue;
    }
    const int first = c;
    while (c < tiles.columns() && tiles.marked(c, row)) ++c;
    run(first, c);
  }
}

}  // namespace

int TileSet::count() const {
  return static_cast<int>(std::count(marks_.begin(), marks_.end(), std::uint8_t{1}));
}

void TileSet::Add(const TileSet& other) {
  for (std::size_t i = 0; i < marks_.size(); ++i) marks_[i] |= other.marks_[i];
}

void TileSet::Remove(const TileSet& other) {
  for (std::size_t i = 0; i < marks_.size(); ++i) marks_[i] &= ~other.marks_[i];
}

struct YuvConverter::State {
  int width = 0, height = 0;
  int columns = 0, rows = 0;
  // By band size: runs of whole tiles (or up to the right edge), kBandRows high; and the whole
  // picture.
  std::map<std::pair<int, int>, SwsPtr> contexts;
  // A band that holds the last row of a picture without room past its end is converted from a
  // copy with that room.
  AvBuffer input;
  std::size_t input_size = 0;
  // Bands are converted here and copied out, since swscale writes past the end of its rows.
  AvBuffer output;
  YuvPlanes scratch;

  SwsContext* Context(int w, int h) {
    SwsPtr& context = contexts[{w, h}];
    if (!context) {
      context.reset(sws_getContext(w, h, AV_PIX_FMT_BGR0, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr));
    }
    return context.get();
  }

  // Converts columns [x0, x1) of rows [y0, y1) into `out`.
  bool ConvertBand(const stage::DesktopPicture& picture, int x0, int x1, int y0, int y1,
                   const YuvPlanes& out) {
    int top = std::max(0, y0 - kMargin), bottom = std::min(height, y1 + kMargin);
    if (bottom - top < kBandRows) {
      if (top == 0) {
        bottom = std::min(height, kBandRows);
      } else {
        top = std::max(0, bottom - kBandRows);
      }
    }
    const int w = x1 - x0, h = bottom - top;
    SwsContext* context = Context(w, h);
    if (context == nullptr) return false;

    const std::uint8_t* src = reinterpret_cast<const std::uint8_t*>(picture.pixels.data() +
                                                                    std::size_t(top) * width + x0);
    int src_stride = width * 4;
    if (bottom == height && picture.pixels.capacity() - picture.pixels.size() < kRoomPastEnd) {
      const int stride = Align(w * 4, 64);
      if (input_size < std::size_t(stride) * h) {
        input_size = std::size_t(stride) * h;
        input.reset(static_cast<std::uint8_t*>(av_mallocz(input_size + kSlack)));
        if (!input) {
          input_size = 0;
          return false;
        }
      }
      for (int y = 0; y < h; ++y) {
        std::memcpy(input.get() + y * stride, src + y * src_stride, w * 4);
      }
      src = input.get();
      src_stride = stride;
    }
    // The whole picture goes straight to `out`, whose rows are filled in order.
    const bool whole = w == width && y0 == 0 && y1 == height;
    const YuvPlanes& dst = whole ? out : scratch;
    if (sws_scale(context, &src, &src_stride, 0, h, dst.data, dst.linesize) <= 0) return false;
    if (whole) return true;
    for (int y = y0; y < y1; ++y) {
      std::memcpy(out.data[0] + std::size_t(y) * out.linesize[0] + x0,
                  scratch.data[0] + std::size_t(y - top) * scratch.linesize[0], w);
    }
    for (int y = y0 / 2; y < y1 / 2; ++y) {
      for (int p = 1; p < 3; ++p) {
        std::memcpy(out.data[p] + std::size_t(y) * out.linesize[p] + x0 / 2,
                    scratch.data[p] + std::size_t(y - top / 2) * scratch.linesize[p], w / 2);
      }
    }
    return true;
  }
};

YuvConverter::YuvConverter(int width, int height) : s_(std::make_unique<State>()) {
  s_->width = width;
  s_->height = height;
  s_->columns = (width + kTileWidth - 1) / kTileWidth;
  s_->rows = (height + kTileHeight - 1) / kTileHeight;
  const int rows = std::min(height, kBandRows);
  const int luma = Align(width, 64) + 64, chroma = Align(width / 2, 64) + 64;
  const std::size_t luma_size = std::size_t(luma) * (rows + 1);
  const std::size_t chroma_size = std::size_t(chroma) * (rows / 2 + 1);
  s_->output.reset(static_cast<std::uint8_t*>(av_malloc(luma_size + 2 * chroma_size)));
  if (s_->output) {
    s_->scratch.data[0] = s_->output.get();
    s_->scratch.data[1] = s_->output.get() + luma_size;
    s_->scratch.data[2] = s_->output.get() + luma_size + chroma_size;
  }
  s_->scratch.linesize[0] = luma;
  s_->scratch.linesize[1] = s_->scratch.linesize[2] = chroma;
}

YuvConverter::~YuvConverter() = default;

TileSet YuvConverter::NoTiles() const {
  return TileSet(s_->columns, s_->rows);
}

void YuvConverter::Mark(std::span<const stage::Rect> rects, TileSet& tiles) const {
  for (const stage::Rect& r : rects) {
    // A changed row alters the chroma of the rows around it.
    const int left = std::max(r.left, 0), right = std::min(r.right, s_->width);
    const int top = std::max(r.top - kMargin, 0), bottom = std::min(r.bottom + kMargin, s_->height);
    if (left >= right || top >= bottom) continue;
    for (int row = top / kTileHeight; row <= (bottom - 1) / kTileHeight; ++row) {
      for (int c = left / kTileWidth; c <= (right - 1) / kTileWidth; ++c) tiles.Mark(c, row);
    }
  }
}

bool YuvConverter::Convert(const stage::DesktopPicture& picture, const TileSet& tiles,
                           const YuvPlanes& out) {
  State& s = *s_;
  if (picture.width != s.width || picture.height != s.height || !s.output ||
      picture.pixels.size() != std::size_t(s.width) * s.height) {
    return false;
  }
  // Past half the picture, one conversion of it all costs less than the bands' overlaps.
  if (2 * tiles.count() >= s.columns * s.rows) {
    return s.ConvertBand(picture, 0, s.width, 0, s.height, out);
  }
  for (int row = 0; row < s.rows; ++row) {
    const int y0 = row * kTileHeight, y1 = std::min(y0 + kTileHeight, s.height);
    bool ok = true;
    ForRuns(tiles, row, [&](int first, int end) {
      ok = ok && s.ConvertBand(picture, first * kTileWidth, std::min(end * kTileWidth, s.width), y0,
                               y1, out);
    });
    if (!ok) return false;
  }
  return true;
}

void YuvConverter::Copy(const TileSet& tiles, const YuvPlanes& from, const YuvPlanes& to) const {
  const State& s = *s_;
  for (int row = 0; row < s.rows; ++row) {
    const int y0 = row * kTileHeight, y1 = std::min(y0 + kTileHeight, s.height);
    ForRuns(tiles, row, [&](int first, int end) {
      const int x0 = first * kTileWidth, x1 = std::min(end * kTileWidth, s.width);
      for (int y = y0; y < y1; ++y) {
        std::memcpy(to.data[0] + std::size_t(y) * to.linesize[0] + x0,
                    from.data[0] + std::size_t(y) * from.linesize[0] + x0, x1 - x0);
      }
      for (int y = y0 / 2; y < y1 / 2; ++y) {
        for (int p = 1; p < 3; ++p) {
          std::memcpy(to.data[p] + std::size_t(y) * to.linesize[p] + x0 / 2,
                      from.data[p] + std::size_t(y) * from.linesize[p] + x0 / 2, (x1 - x0) / 2);
        }
      }
    });
  }
}

YuvFrameSeries::YuvFrameSeries(int width, int height, int pictures)
    : converter_(width, height),
      changed_(converter_.NoTiles()),
      copied_(converter_.NoTiles()),
      stale_(pictures, converter_.NoTiles()) {
  for (TileSet& stale : stale_) stale.MarkAll();
}

bool YuvFrameSeries::Next(const stage::DesktopPicture& screen, std::span<const stage::Rect> changed,
                          int index, const YuvPlanes& out) {
  changed_.Clear();
  if (first_) {
    changed_.MarkAll();
  } else {
    converter_.Mark(changed, changed_);
  }
  for (TileSet& stale : stale_) stale.Add(changed_);
  copied_ = stale_[index];
  copied_.Remove(changed_);
  converter_.Copy(copied_, previous_, out);
  if (!converter_.Convert(screen, changed_, out)) return false;
  stale_[index].Clear();
  previous_ = out;
  first_ = false;
  return true;
}

}  // namespace preview
