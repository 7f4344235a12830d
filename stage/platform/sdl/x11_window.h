#pragma once
// The show's window on an X server (a real one or Xwayland): the primary monitor it covers, and
// the state that makes window managers give it all of that monitor.
//
// Monitors come from RandR 1.5, which also knows monitors that split one output (as some
// multi-head setups define them); SDL 2 knows outputs only. The window asks for its state the
// EWMH way: full screen (above panels, and what tiling managers leave alone), above other
// windows, off taskbars and pagers.

#include <optional>

#include "stage/core/screen.h"

struct _XDisplay;
struct SDL_Window;

namespace stage {

// A monitor as RandR 1.5 lists it: its place in root window coordinates, and its place in the
// list, which is the number window managers know it by (the server's Xinerama screens are the
// same list).
struct X11Monitor {
  Rect area;
  int index = 0;
};

// The monitor RandR 1.5 marks primary on the server behind `display`, else the first it lists.
// Nothing when the server has no RandR 1.5 or lists no monitor.
std::optional<X11Monitor> X11PrimaryMonitor(_XDisplay* display);

// The primary monitor of the X server in $DISPLAY, on a connection of its own. It is asked
// again only after the server announces a change of its screen, outputs or modes, so that
// asking costs no round trip. Call from one thread only.
class X11Monitors {
 public:
  X11Monitors() = default;
  ~X11Monitors();
  X11Monitors(const X11Monitors&) = delete;
  X11Monitors& operator=(const X11Monitors&) = delete;

  // Nothing when no X server can be reached or it knows no RandR 1.5 monitors.
  std::optional<X11Monitor> Primary();

 private:
  _XDisplay* display_ = nullptr;
  bool tried_ = false;
  bool stale_ = true;
  std::optional<X11Monitor> primary_;
};

// Asks the window manager to show `window` full screen (or not), above other windows and off
// taskbars and pagers. A window not mapped yet gets the state as its _NET_WM_STATE, which the
// manager reads when it maps the window, and loses any minimum and maximum size (tiling
// managers float a window whose size is fixed). A mapped one asks with client messages, and
// for full screen on `monitor` (an X11Monitor index) when given: a manager that first places
// the window as it would place any other (xfwm4) may make it full screen on another monitor.
// Without a window manager nothing answers the messages. False when `window` is not an X11
// window or the server refused.
bool X11RequestWindowState(SDL_Window* window, bool full_screen, std::optional<int> monitor);
bool X11RequestWindowState(_XDisplay* display, unsigned long window, bool full_screen,
                           std::optional<int> monitor);

// Whether an EWMH window manager runs where `window` (an SDL window on X11) shows; it then
// places full-screen windows itself and refuses to move them.
bool X11WindowManagerRuns(SDL_Window* window);

}  // namespace stage
