#pragma once
// The screen's pictures in the video encoder's format, YUV 4:2:0, brought up to date from one
// frame to the next by converting only what changed. A tile converted on its own gets exactly
// the values a conversion of the whole picture gives there, so the video does not depend on
// what changed when.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "stage/core/backend.h"
#include "stage/core/screen.h"

namespace preview {

// A picture's three planes: Y at full size, U and V at half the width and half the height.
struct YuvPlanes {
  std::uint8_t* data[3] = {};
  int linesize[3] = {};
};

// Marks on a picture's tiles, YuvConverter::kTileWidth x kTileHeight pixels each (smaller at
// the right and bottom edges).
class TileSet {
 public:
  TileSet(int columns, int rows) : columns_(columns), rows_(rows), marks_(columns * rows) {}

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  bool marked(int column, int row) const { return marks_[row * columns_ + column] != 0; }
  void Mark(int column, int row) { marks_[row * columns_ + column] = 1; }
  void MarkAll() { std::fill(marks_.begin(), marks_.end(), std::uint8_t{1}); }
  void Clear() { std::fill(marks_.begin(), marks_.end(), std::uint8_t{0}); }
  int count() const;
  // Adds the marks of `other`, a set of the same size.
  void Add(const TileSet& other);
  // Removes the marks of `other`, a set of the same size.
  void Remove(const TileSet& other);

 private:
  int columns_, rows_;
  std::vector<std::uint8_t> marks_;
};

// Converts screen pictures (0x00RRGGBB) to YUV 4:2:0 as swscale does for the whole picture
// (BT.601, limited range, bilinear), a band of tiles at a time.
class YuvConverter {
 public:
  static constexpr int kTileWidth = 64, kTileHeight = 16;
  // swscale reads a little past the end of the last row it converts. A picture with this many
  // pixels of room past its end (its vector's capacity, zeroed) is read in place; the bands of
  // another that hold its last row are copied first.
  static constexpr int kRoomPastEnd = 64;

  // Width and height must be even.
  YuvConverter(int width, int height);
  ~YuvConverter();
  YuvConverter(const YuvConverter&) = delete;
  YuvConverter& operator=(const YuvConverter&) = delete;

  TileSet NoTiles() const;
  // Marks every tile whose converted pixels a change of the picture within `rects` can alter.
  void Mark(std::span<const stage::Rect> rects, TileSet& tiles) const;

  // Converts the marked tiles of `picture` into `out`. False when swscale refuses.
  bool Convert(const stage::DesktopPicture& picture, const TileSet& tiles, const YuvPlanes& out);
  // Copies the marked tiles of `from` into `to`.
  void Copy(const TileSet& tiles, const YuvPlanes& from, const YuvPlanes& to) const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// A few YUV pictures used in turn, each the next frame while the frames before it are with the
// encoder. A picture taken up again is brought to the newest frame by converting what changed
// in that frame and copying from the frame before what changed while the picture was away.
class YuvFrameSeries {
 public:
  YuvFrameSeries(int width, int height, int pictures);

  // Makes picture `index` (`out`, its planes) the next frame: `screen`, which differs from the
  // frame before only within `changed` (the first frame is converted whole). The picture of the
  // frame before must still be where it was. False when swscale refuses.
  bool Next(const stage::DesktopPicture& screen, std::span<const stage::Rect> changed, int index,
            const YuvPlanes& out);

 private:
  YuvConverter converter_;
  TileSet changed_;
  TileSet copied_;
  std::vector<TileSet> stale_;  // per picture: the tiles that changed since it was last filled
  YuvPlanes previous_;          // the picture of the frame before
  bool first_ = true;
};

}  // namespace preview
