/*
 * Picks a desktop source on the first Capture and keeps it for the run: the X root window, the
 * screenshot portal, or none. Capture asks the X server first when that was chosen, moves to the
 * portal for good when the server refuses, and otherwise cuts the requested area out of the
 * portal's whole-screen picture. Failures go through Report, which prints only the first of them,
 * and a portal that failed once is not asked again.
 */
#include "stage/platform/sdl/desktop_capture.h"

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace stage {
namespace {

bool Named(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

DesktopPicture CutArea(const DesktopPicture& whole, const Rect& area) {
  DesktopPicture cut;
  if (area.empty()) return cut;
  cut.width = area.width();
  cut.height = area.height();
  cut.pixels.assign(std::size_t(cut.width) * std::size_t(cut.height), 0);
  // Only the overlap of area and whole is copied; the rest stays 0. An area from -10 to 90 on a
  // picture 80 wide copies picture columns 0 to 79 into cut columns 10 to 89, and cut columns 0 to
  // 9 and 90 to 99 stay black.
  const std::int32_t left = std::max(area.left, 0), right = std::min(area.right, whole.width);
  const std::int32_t top = std::max(area.top, 0), bottom = std::min(area.bottom, whole.height);
  // The left < right test skips every row when the area lies wholly beside the picture, where the
  // copy width would be negative.
  for (std::int32_t y = top; y < bottom && left < right; ++y) {
    std::memcpy(cut.pixels.data() + std::size_t(y - area.top) * std::size_t(cut.width) +
                    std::size_t(left - area.left),
                whole.pixels.data() + std::size_t(y) * std::size_t(whole.width) + left,
                std::size_t(right - left) * 4);
  }
  return cut;
}

DesktopCapture::DesktopCapture(Portal portal) : portal_(std::move(portal)) {}

DesktopCapture::Source DesktopCapture::Choose() {
  // A Wayland session shows its desktop to the portal only; its Xwayland's root is black or
  // refused.
  if (Named("WAYLAND_DISPLAY")) return Source::kPortal;
  if (Named("DISPLAY")) return x11_.IsXWayland() ? Source::kPortal : Source::kX11Root;
  return Source::kNone;
}

bool DesktopCapture::Capture(const Rect& area, DesktopPicture& desktop) {
  if (source_ == Source::kUndecided) source_ = Choose();
  if (source_ == Source::kX11Root) {
    switch (x11_.Capture(area.left, area.top, area.width(), area.height(), desktop)) {
      case X11Desktop::Result::kOk:
        return true;
      case X11Desktop::Result::kRefused:
        source_ = Source::kPortal;  // an X server in front of some other desktop
        // The break drops into the portal path below in this same call, so the first refused
        // capture can still yield a picture.
        break;
      case X11Desktop::Result::kNoServer:
        Report("no X server answers at DISPLAY");
        return false;
      case X11Desktop::Result::kFailed:
        Report("the X server did not give its root window's pixels");
        return false;
    }
  }
  if (source_ == Source::kNone) {
    Report("neither an X server nor a Wayland session to photograph");
    return false;
  }
  // Report has already spoken for the failed portal, so later captures fail silently.
  if (portal_failed_) return false;
  const PortalOutcome outcome = portal_();
  if (!outcome.ok) {
    portal_failed_ = true;
    Report(outcome.why);
    return false;
  }
  desktop = CutArea(outcome.picture, area);
  return true;
}

void DesktopCapture::Report(const std::string& why) {
  if (reported_) return;
  reported_ = true;
  std::fprintf(stderr, "%s: the desktop could not be photographed, so the show plays on a plain "
               "background: %s\n", program_invocation_short_name, why.c_str());
  std::fflush(stderr);
}

}  // namespace stage
