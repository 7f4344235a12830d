#pragma once
// Where the desktop picture comes from on Linux: a short chain of sources, the first one the
// session offers taken for the whole run.
//   - The X server's root window, where the X server is a real one.
//   - The desktop portal's Screenshot interface on a Wayland session: WAYLAND_DISPLAY is set,
//     the X server is Xwayland, or the X server refuses its root's pixels.
//   - Nothing otherwise.
// A capture that fails is never shown as a black picture: there is none, and one line on
// standard error says why, once a run.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "stage/core/backend.h"
#include "stage/core/screen.h"
#include "stage/platform/sdl/portal_capture.h"
#include "stage/platform/sdl/x11_desktop.h"

namespace stage {

class DesktopCapture {
 public:
  // How long the portal may take to answer: long enough for a person to read its permission
  // dialog (GNOME's withdraws itself after 25 s).
  static constexpr std::chrono::milliseconds kPortalAnswerWait{30000};

  using Portal = std::function<PortalOutcome()>;
  // `portal` stands for the desktop portal; tests give one of their own.
  explicit DesktopCapture(Portal portal = [] { return PortalScreenshot(kPortalAnswerWait); });

  // The part `area` of the screen, at its size. False when no source could give it; the first
  // failure is reported. Call from one thread only.
  bool Capture(const Rect& area, DesktopPicture& desktop);

 private:
  enum class Source { kUndecided, kX11Root, kPortal, kNone };
  Source Choose();
  void Report(const std::string& why);

  Portal portal_;
  Source source_ = Source::kUndecided;
  bool portal_failed_ = false;  // once refused, not asked again in this run
  bool reported_ = false;
  X11Desktop x11_;
};

// The part `area` of `whole`, black where it leaves it.
DesktopPicture CutArea(const DesktopPicture& whole, const Rect& area);

}  // namespace stage
