// Frames through the X11 presenter, read back from the window: only the areas handed over
// reach it, areas are cut to the image, a copy without a put waits for the next put, the
// drawing memory shows what is put and may change as soon as it has been handed over, and a
// window that does not exist is refused without ending the process. Needs the X server in $DISPLAY
// (the end-to-end stage starts one); skipped without it.

// clang-format off
// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "stage/platform/sdl/x11_presenter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

namespace stage {
namespace {

constexpr int kWidth = 64, kHeight = 48;

class X11PresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) GTEST_SKIP() << "no X server in $DISPLAY";
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, kWidth, kHeight,
                                  0, 0, 0);
    XSelectInput(display_, window_, StructureNotifyMask);
    XMapWindow(display_, window_);
    XEvent event;
    do {
      XNextEvent(display_, &event);
    } while (event.type != MapNotify);
  }
  void TearDown() override {
    if (display_ == nullptr) return;
    presenter_.Close();
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  // The window's pixels as 0x00RRGGBB.
  std::vector<std::uint32_t> Shown() {
    XImage* image = XGetImage(display_, window_, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    std::vector<std::uint32_t> pixels;
    if (image == nullptr) return pixels;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
    }
    XDestroyImage(image);
    return pixels;
  }

  Display* display_ = nullptr;
  ::Window window_ = 0;
  X11Presenter presenter_;
};

std::vector<std::uint32_t> Solid(std::uint32_t pixel) {
  return std::vector<std::uint32_t>(kWidth * kHeight, pixel);
}

bool Inside(const Rect& r, int x, int y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

TEST_F(X11PresenterTest, OnlyTheAreasHandedOverReachTheWindow) {
  ASSERT_TRUE(presenter_.Open(window_, kWidth, kHeight));
  const Rect all{0, 0, kWidth, kHeight};
  const std::vector<std::uint32_t> first = Solid(0x112233), second = Solid(0x445566);
  presenter_.Present(first.data(), kWidth, std::vector<Rect>{all}, true);
  presenter_.Finish();
  EXPECT_EQ(Shown(), first);

  // Two areas, one reaching past the image's corner, and the next frame at once.
  const std::vector<Rect> areas{{8, 8, 24, 20}, {50, 40, 90, 70}};
  presenter_.Present(second.data(), kWidth, areas, true);
  presenter_.Present(second.data(), kWidth, std::vector<Rect>{{0, 0, 1, 1}}, true);
  presenter_.Finish();
  const std::vector<std::uint32_t> shown = Shown();
  ASSERT_EQ(shown.size(), first.size());
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool handed = Inside(areas[0], x, y) || Inside(areas[1], x, y) || (x == 0 && y == 0);
      ASSERT_EQ(shown[y * kWidth + x], handed ? 0x445566u : 0x112233u) << x << "," << y;
    }
  }

  // Copied but not put: the window keeps what it shows until the whole image goes. The areas
  // overlap and hold more than a frame's worth of pixels.
  const std::vector<std::uint32_t> third = Solid(0x778899);
  presenter_.Present(third.data(), kWidth, std::vector<Rect>{all, {0, 0, 10, 10}}, false);
  presenter_.Finish();
  EXPECT_EQ(Shown(), shown);
  presenter_.PutAll();
  presenter_.Finish();
  EXPECT_EQ(Shown(), third);
}

// A caller drawing into the presenter's own memory: only the areas put reach the window, all
// of them once Finish returns after several puts, and what changes in the memory after they
// were handed over is not what they show.
TEST_F(X11PresenterTest, TheDrawingMemoryShowsWhatIsPut) {
  ASSERT_TRUE(presenter_.Open(window_, kWidth, kHeight));
  std::uint32_t* image = presenter_.pixels();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(std::count(image, image + kWidth * kHeight, 0u), kWidth * kHeight);
  const Rect all{0, 0, kWidth, kHeight};
  std::fill(image, image + kWidth * kHeight, 0x112233u);
  presenter_.Present(image, kWidth, std::vector<Rect>{all}, true);
  presenter_.Finish();

  std::fill(image, image + kWidth * kHeight, 0x445566u);
  const std::vector<Rect> areas{{0, 0, 10, 10}, {30, 20, 40, 30}, {60, 44, 64, 48}};
  for (const Rect& area : areas) presenter_.Present(image, kWidth, std::vector<Rect>{area}, true);
  std::fill(image, image + kWidth * kHeight, 0x778899u);
  presenter_.Finish();
  const std::vector<std::uint32_t> shown = Shown();
  ASSERT_EQ(shown.size(), std::size_t(kWidth * kHeight));
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      bool put = false;
      for (const Rect& area : areas) put |= Inside(area, x, y);
      ASSERT_EQ(shown[y * kWidth + x], put ? 0x445566u : 0x112233u) << x << "," << y;
    }
  }
}

TEST_F(X11PresenterTest, RefusesWhatItCannotUse) {
  // A window that does not exist: the server's error must not end the process.
  EXPECT_FALSE(presenter_.Open(0x7FFFFFF, kWidth, kHeight));
  EXPECT_FALSE(presenter_.is_open());
  EXPECT_FALSE(presenter_.Open(window_, 0, kHeight));
  // Nothing open: presenting does nothing.
  const std::vector<std::uint32_t> pixels = Solid(1);
  presenter_.Present(pixels.data(), kWidth, std::vector<Rect>{{0, 0, 4, 4}}, true);
  presenter_.PutAll();
  presenter_.Finish();
}

TEST(X11Presenter, NoXServerMeansNoPresenter) {
  const char* saved = getenv("DISPLAY");
  const std::string display = saved != nullptr ? saved : "";
  unsetenv("DISPLAY");
  X11Presenter presenter;
  EXPECT_FALSE(presenter.Open(1, kWidth, kHeight));
  if (saved != nullptr) setenv("DISPLAY", display.c_str(), 1);
}

}  // namespace
}  // namespace stage
