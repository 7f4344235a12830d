#pragma once
// The desktop as an X server shows it: the root window of the default screen, read with
// XGetImage. One of the sources of the desktop picture behind snapshots (desktop_capture.h).

#include <cstdint>
#include <functional>

#include "stage/core/backend.h"

struct _XDisplay;
struct _XImage;

namespace stage {

class X11Desktop {
 public:
  X11Desktop() = default;
  ~X11Desktop();
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  enum class Result {
    kOk,
    kNoServer,  // no X server can be reached through $DISPLAY
    kRefused,   // the server refuses its root's pixels (BadMatch), as Xwayland does
    kFailed,    // anything else
  };
  // The part (x, y, width, height) of the root window; parts outside it are black. The
  // connection is opened on the first call (from $DISPLAY) and kept; call from one thread only.
  Result Capture(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                 DesktopPicture& desktop);

  // Whether the X server is Xwayland, whose root window shows nothing of the Wayland desktop.
  bool IsXWayland();

 private:
  bool Connect();

  _XDisplay* display_ = nullptr;
  bool tried_ = false;
};

// Whether the X server in $DISPLAY offers direct rendering to a GPU (the DRI2 or DRI3
// extension); false also when no X server can be reached. Without it an OpenGL renderer can
// only be a software rasteriser.
bool X11HasDirectRendering();

// Sends `requests` to `display` and waits for the server to handle them, with any error it
// reports recorded instead of ending the process (Xlib's default); false on an error, whose
// code goes to `error_code` when given. Call from the thread that owns the window system.
bool ServerAccepts(_XDisplay* display, const std::function<void()>& requests,
                   int* error_code = nullptr);

// Converts an XImage in ZPixmap format of any TrueColor layout to 0x00RRGGBB pixels. False
// for layouts without colour masks (palettes) or with an unusable size.
bool XImageToPicture(_XImage& image, DesktopPicture& picture);

}  // namespace stage
