// The preview's frames in YUV 4:2:0, converted only where the screen changed and copied from the
// frame before elsewhere, against swscale's conversion of the whole picture: the same bytes,
// whatever changed and wherever.

#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tools/birthday-preview/yuv.h"

namespace preview {
namespace {

using stage::DesktopPicture;
using stage::Rect;

// YUV planes of their own, with room past the rows for what swscale writes there.
struct Yuv {
  Yuv(int w, int h) : width(w), height(h) {
    for (int p = 0; p < 3; ++p) {
      linesize[p] = (p == 0 ? w : w / 2) + 64;
      planes[p].resize(std::size_t(linesize[p]) * ((p == 0 ? h : h / 2) + 1));
    }
  }
  YuvPlanes Planes() {
    YuvPlanes out;
    for (int p = 0; p < 3; ++p) {
      out.data[p] = planes[p].data();
      out.linesize[p] = linesize[p];
    }
    return out;
  }
  // The first pixel (plane, x, y) where the pictures differ; empty when they do not.
  std::string FirstDifference(const Yuv& other) const {
    for (int p = 0; p < 3; ++p) {
      const int w = p == 0 ? width : width / 2, h = p == 0 ? height : height / 2;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          if (planes[p][y * linesize[p] + x] != other.planes[p][y * other.linesize[p] + x]) {
            return "plane " + std::to_string(p) + " at " + std::to_string(x) + "," +
                   std::to_string(y);
          }
        }
      }
    }
    return "";
  }

  int width, height;
  int linesize[3];
  std::vector<std::uint8_t> planes[3];
};

Yuv WholeConversion(const DesktopPicture& picture) {
  Yuv yuv(picture.width, picture.height);
  // swscale reads past the last row's end: the picture is read from a copy with room there.
  std::vector<std::uint32_t> pixels(picture.pixels);
  pixels.resize(pixels.size() + 64);
  SwsContext* sws =
      sws_getContext(picture.width, picture.height, AV_PIX_FMT_BGR0, picture.width, picture.height,
                     AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  const std::uint8_t* src[1] = {reinterpret_cast<const std::uint8_t*>(pixels.data())};
  const int src_stride[1] = {picture.width * 4};
  const YuvPlanes out = yuv.Planes();
  sws_scale(sws, src, src_stride, 0, picture.height, out.data, out.linesize);
  sws_freeContext(sws);
  return yuv;
}

// Noise over flat patches, so that the chroma filters meet edges everywhere.
void Scribble(DesktopPicture& picture, const Rect& rect, std::mt19937& rng) {
  for (int y = std::max(rect.top, 0); y < std::min(rect.bottom, picture.height); ++y) {
    for (int x = std::max(rect.left, 0); x < std::min(rect.right, picture.width); ++x) {
      picture.pixels[std::size_t(y) * picture.width + x] =
          (x / 7 + y / 5) % 3 == 0 ? 0x204080 : rng() & 0xFFFFFF;
    }
  }
}

TEST(PreviewYuvTest, FramesConvertedWhereTheyChangedAreWholeConversions) {
  const struct {
    int width, height;
    bool room_past_end;  // the picture's last row is read in place rather than from a copy
  } sizes[] = {
      {1280, 720, true}, {1920, 1080, false}, {322, 242, true}, {66, 34, false}, {64, 20, true}};
  for (const auto& size : sizes) {
    const int w = size.width, h = size.height;
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    // The changes of each frame; the first frame is converted whole, whatever it says.
    const std::vector<std::vector<Rect>> frames = {
        {},
        {{37, 21, 38, 22}},                    // one pixel at odd coordinates
        {{0, 16, w, 17}},                      // a tile's first row: the chroma above changes
        {{5, 15, 9, 16}},                      // a tile's last row: the chroma below changes
        {},                                    // nothing
        {{w - 3, h - 1, w, h}, {0, 0, 2, 2}},  // the corners
        {{w / 4, h / 4, w, h}},                // most of the picture
        {{-10, -10, 5, 5}, {w - 1, 0, w + 10, 3}, {100, 200, 164, 216}},  // partly outside
        {{64, 0, 128, h}},                                                // a column of whole tiles
    };
    std::mt19937 rng(w * h);
    DesktopPicture screen{w, h, {}};
    if (size.room_past_end) screen.pixels.resize(std::size_t(w) * h + YuvConverter::kRoomPastEnd);
    screen.pixels.resize(std::size_t(w) * h);
    Scribble(screen, Rect{0, 0, w, h}, rng);

    constexpr int kPictures = 3;  // taken in turn, so each is stale by two frames
    YuvFrameSeries series(w, h, kPictures);
    std::vector<Yuv> pictures(kPictures, Yuv(w, h));
    for (std::size_t i = 0; i < frames.size(); ++i) {
      for (const Rect& r : frames[i]) Scribble(screen, r, rng);
      Yuv& picture = pictures[i % kPictures];
      ASSERT_TRUE(series.Next(screen, frames[i], int(i % kPictures), picture.Planes()));
      EXPECT_EQ(picture.FirstDifference(WholeConversion(screen)), "") << "frame " << i;
    }
  }
}

}  // namespace
}  // namespace preview
