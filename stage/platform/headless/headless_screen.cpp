// The headless backend's screen: a generated or given desktop, the presented frames of the
// program's window over it, and stills of it written as PPM files.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "stage/platform/headless/headless.h"

namespace stage {

DesktopPicture GeneratedDesktop(std::int32_t width, std::int32_t height) {
  DesktopPicture d;
  // Negative sizes give an empty desktop instead of a negative pixel count.
  d.width = std::max(width, 0);
  d.height = std::max(height, 0);
  d.pixels.resize(std::size_t(d.width) * d.height);
  auto fill = [&d](std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b,
                   std::uint32_t pixel) {
    // Clamps the rectangle to the picture. A rectangle that is empty or wholly outside fills
    // nothing, because the loop needs l < r and t < b.
    l = std::max(l, 0);
    t = std::max(t, 0);
    r = std::min(r, d.width);
    b = std::min(b, d.height);
    for (std::int32_t y = t; y < b && l < r; ++y) {
      std::fill(d.pixels.begin() + std::ptrdiff_t(y) * d.width + l,
                d.pixels.begin() + std::ptrdiff_t(y) * d.width + r, pixel);
    }
  };
  // Wallpaper: deep blue at the top left to teal at the bottom right.
  for (std::int32_t y = 0; y < d.height; ++y) {
    for (std::int32_t x = 0; x < d.width; ++x) {
      // u and v run from 0 at the left and top edges to 255 at the right and bottom. The top-left
      // pixel is 0x10286E and the bottom-right one 0x2F8CAA on any screen wider and taller than
      // one pixel.
      const std::uint32_t u = d.width > 1 ? std::uint32_t(x) * 255 / (d.width - 1) : 0;
      const std::uint32_t v = d.height > 1 ? std::uint32_t(y) * 255 / (d.height - 1) : 0;
      const std::uint32_t r = 16 + u / 8, g = 40 + (u + v) * 50 / 255, b = 110 + v * 60 / 255;
      d.pixels[std::size_t(y) * d.width + x] = r << 16 | g << 8 | b;
    }
  }
  // Windows placed by fractions of the screen, so that every size shows the same picture.
  struct Box {
    int l, t, r, b;  // per mille of the screen
    std::uint32_t title;
  };
  const Box boxes[] = {
      {60, 80, 420, 520, 0x2B579A}, {300, 220, 760, 700, 0x217346}, {640, 120, 940, 460, 0xB7472A}};
  for (const Box& box : boxes) {
    // At 1920 x 1080 the first box spans x 115 to 806 and y 86 to 561.
    const std::int32_t l = box.l * d.width / 1000, t = box.t * d.height / 1000;
    const std::int32_t r = box.r * d.width / 1000, b = box.b * d.height / 1000;
    // A grey rectangle one pixel larger on each side is drawn first and then covered by the light
    // body, leaving only a one-pixel outline.
    fill(l - 1, t - 1, r + 1, b + 1, 0x404040);
    fill(l, t, r, b, 0xF3F3F3);
    const std::int32_t bar = std::max(4, d.height / 40);
    fill(l, t, r, t + bar, box.title);
    // Lines of text as bars of varying length: no font takes part.
    const std::int32_t line = std::max(3, d.height / 90);
    int n = 0;
    // Lines start one line height below the title bar and repeat every two line heights while a
    // full line fits above the bottom margin. At a height of 1080 a line is 12 pixels, and each
    // bar is 12 / 2 + 1 = 7 pixels tall.
    for (std::int32_t y = t + bar + line; y + line < b - line; y += 2 * line, ++n) {
      // Lengths cycle through 5, 7, 9, 6 and 8 tenths of the inner width as n goes from 0 to 4,
      // then repeat.
      const std::int32_t len = (r - l - 2 * line) * (5 + (n * 7) % 5) / 10;
      fill(l + line, y, l + line + len, y + line / 2 + 1, 0x5A5A5A);
    }
  }
  // At a height of 1080 the taskbar is 40 pixels tall, with a blue button from x 10 to 40 and y
  // 1050 to 1070.
  const std::int32_t taskbar = std::max(2, d.height / 27);
  fill(0, d.height - taskbar, d.width, d.height, 0x1F1F1F);
  fill(taskbar / 4, d.height - taskbar + taskbar / 4, taskbar, d.height - taskbar / 4, 0x3A8EE6);
  return d;
}

bool WritePpm(const DesktopPicture& picture, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  // The header gives the width, the height and a maximum sample of 255. Then comes one red, green,
  // blue byte triple per pixel, with no row padding.
  std::fprintf(f, "P6\n%d %d\n255\n", picture.width, picture.height);
  std::vector<std::uint8_t> row(std::size_t(picture.width) * 3);
  bool ok = true;
  for (std::int32_t y = 0; y < picture.height && ok; ++y) {
    for (std::int32_t x = 0; x < picture.width; ++x) {
      const std::uint32_t p = picture.pixels[std::size_t(y) * picture.width + x];
      row[3 * x] = p >> 16 & 0xFF;
      row[3 * x + 1] = p >> 8 & 0xFF;
      row[3 * x + 2] = p & 0xFF;
    }
    // A short write ends the loop. The file is still closed, and a failed close also gives false.
    ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
  }
  return std::fclose(f) == 0 && ok;
}

void HeadlessBackend::PresentFrame(const PresentedFrame& frame) {
  std::lock_guard lock(screen_mutex_);
  ++present_count_;
  const auto on_screen = [this] {
    const Rect p = window_place_;
    return Rect{p.left, p.top, p.left + window_.width, p.top + window_.height};
  };
  // A change in visibility, place or size means the whole old and new window areas are redrawn, so
  // the per-rectangle notes below are skipped.
  const bool window_changed = frame.visible != window_visible_ || frame.place != window_place_ ||
                              frame.width != window_.width || frame.height != window_.height;
  // Noted before the fields change, so on_screen still measures the old place and size: the area
  // the window leaves.
  if (window_changed && window_visible_) NoteScreenChange(on_screen());
  window_place_ = frame.place;
  window_visible_ = frame.visible;
  if (window_.width != frame.width || window_.height != frame.height) {
    window_.width = frame.width;
    window_.height = frame.height;
    // A new size starts from black; parts missing from this frame's dirty list stay black until a
    // later frame supplies them.
    window_.pixels.assign(std::size_t(frame.width) * frame.height, 0);
  }
  // Noted again after the update, now covering the area the window occupies.
  if (window_changed && window_visible_) NoteScreenChange(on_screen());
  for (const Rect& r : frame.dirty) {
    // Dirty rectangles are in window coordinates and are clipped to the frame. The frame's pixels
    // are read with a row length of frame.width, at 4 bytes per pixel.
    const Rect c{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, frame.width),
                 std::min(r.bottom, frame.height)};
    if (c.empty()) continue;
    for (std::int32_t y = c.top; y < c.bottom; ++y) {
      const std::size_t at = std::size_t(y) * frame.width + c.left;
      std::memcpy(window_.pixels.data() + at, frame.pixels + at, std::size_t(c.width()) * 4);
    }
    if (window_visible_ && !window_changed) {
      const Rect p = window_place_;
      // Shifted by the window's place into screen coordinates; NoteScreenChange then clips the
      // result to the screen.
      NoteScreenChange(Rect{p.left + c.left, p.top + c.top, p.left + c.right, p.top + c.bottom});
    }
  }
}

void HeadlessBackend::NoteScreenChange(const Rect& rect) {
  const Rect c{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, width_),
               std::min(rect.bottom, height_)};
  if (c.empty()) return;
  // Frames are taken less often than they are presented; a long list of small changes between
  // two takes merges where that adds the least area, so that the list stays short.
  constexpr std::size_t kMostChanges = 64;
  // Up to 64 changes are kept as they come.
  if (screen_changes_.size() < kMostChanges) {
    screen_changes_.push_back(c);
    return;
  }
  const auto area = [](const Rect& r) { return std::int64_t(r.width()) * r.height(); };
  const auto joined = [&c](const Rect& r) {
    return Rect{std::min(r.left, c.left), std::min(r.top, c.top), std::max(r.right, c.right),
                std::max(r.bottom, c.bottom)};
  };
  Rect* best = nullptr;
  std::int64_t best_growth = 0;
  // Each stored rectangle is tried against the new one. Joining {0,0,10,10} with {10,0,20,10}
  // gives {0,0,20,10}, a growth of 100. The first rectangle with the least growth absorbs the new
  // change, so the list never grows past 64.
  for (Rect& r : screen_changes_) {
    const std::int64_t growth = area(joined(r)) - area(r);
    if (best == nullptr || growth < best_growth) {
      best = &r;
      best_growth = growth;
    }
  }
  *best = joined(*best);
}

bool HeadlessBackend::CaptureDesktop(DesktopPicture& desktop) {
  std::lock_guard lock(screen_mutex_);
  // When photographs are refused, `desktop` is left as it was.
  if (!desktop_photographed_) return false;
  desktop = desktop_;
  return true;
}

void HeadlessBackend::ComposeScreen(DesktopPicture& screen, const Rect& part) const {
  Rect window;  // the part of `part` the window covers
  if (window_visible_) {
    const Rect p = window_place_;
    window = Rect{std::max(p.left, part.left), std::max(p.top, part.top),
                  std::min(p.left + window_.width, part.right),
                  std::min(p.top + window_.height, part.bottom)};
  }
  // The desktop's columns [left, right) of a row, black where the desktop does not reach.
  const auto desktop = [this](std::uint32_t* row, std::int32_t y, std::int32_t left,
                              std::int32_t right) {
    // Rows below the desktop, and columns past its width, become black. With a desktop 800 wide,
    // left 700 and right 1000, 100 pixels are copied and 200 are blackened.
    const std::int32_t end = y < desktop_.height ? std::clamp(desktop_.width, left, right) : left;
    if (end > left) {
      std::memcpy(row + left, desktop_.pixels.data() + std::size_t(y) * desktop_.width + left,
                  std::size_t(end - left) * 4);
    }
    std::fill(row + end, row + right, 0u);
  };
  for (std::int32_t y = part.top; y < part.bottom; ++y) {
    std::uint32_t* row = screen.pixels.data() + std::size_t(y) * screen.width;
    // Rows the window does not cross take only the desktop. The other rows are split into the
    // desktop left of the window, the window's own pixels, and the desktop right of it. `screen`
    // must already be large enough to hold `part`.
    if (window.empty() || y < window.top || y >= window.bottom) {
      desktop(row, y, part.left, part.right);
      continue;
    }
    desktop(row, y, part.left, window.left);
    const Rect p = window_place_;
    // `window` is in screen coordinates, so the stored frame is read from row y - top and column
    // window.left - left of the window's place.
    std::memcpy(
        row + window.left,
        window_.pixels.data() + std::size_t(y - p.top) * window_.width + (window.left - p.left),
        std::size_t(window.width()) * 4);
    desktop(row, y, window.right, part.right);
  }
}

DesktopPicture HeadlessBackend::ScreenImage() {
  std::lock_guard lock(screen_mutex_);
  DesktopPicture screen;
  screen.width = width_;
  screen.height = height_;
  screen.pixels.resize(std::size_t(width_) * height_);
  ComposeScreen(screen, Rect{0, 0, width_, height_});
  return screen;
}

std::vector<Rect> HeadlessBackend::UpdateScreenImage(DesktopPicture& screen) {
  std::lock_guard lock(screen_mutex_);
  std::vector<Rect> changed;
  const std::size_t size = std::size_t(width_) * height_;
  // A picture of another size, a fresh empty one included, is redrawn whole. The pending changes
  // are dropped because that full redraw covers them, and a zero-size screen yields no rectangles.
  if (screen.width != width_ || screen.height != height_ || screen.pixels.size() != size) {
    screen.width = width_;
    screen.height = height_;
    screen.pixels.resize(size);
    screen_changes_.clear();
    if (size > 0) changed.push_back(Rect{0, 0, width_, height_});
  } else {
    // Takes the pending list and leaves it empty for the changes that come after this call.
    changed.swap(screen_changes_);
  }
  for (const Rect& r : changed) ComposeScreen(screen, r);
  return changed;
}

int HeadlessBackend::present_count() {
  std::lock_guard lock(screen_mutex_);
  return present_count_;
}

void HeadlessBackend::ScheduleStill(std::int64_t at_ms, std::string path) {
  {
    std::lock_guard lock(screen_mutex_);
    // Registered before the thread starts, so that ExitProcess writes this still if the process
    // ends before its moment.
    stills_pending_.push_back(path);
  }
  StageThread still(*clock_, "still " + path, [this, at_ms, path] {
    // What the show does at the still's very moment is part of it, however the threads ran.
    clock_->SleepUntilSettled(Milliseconds(at_ms), "the moment of a still");
    if (!WritePpm(ScreenImage(), path)) {
      std::fprintf(stderr, "show-headless: cannot write %s\n", path.c_str());
    }
    std::lock_guard lock(screen_mutex_);
    // std::erase removes every entry equal to the path, so two stills to one path both leave the
    // list when the first is written.
    std::erase(stills_pending_, path);
  });
  still.Detach();
}

}  // namespace stage
