#include "stage/platform/sdl/x11_window.h"

// Before Xlib, whose macros (KeyPress, None) would break the stage's own names.
#include "stage/platform/sdl/x11_desktop.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <initializer_list>
#include <iterator>
#include <vector>

namespace stage {
namespace {

bool HasRandrMonitors(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XRRQueryExtension(display, &event_base, &error_base) &&
         XRRQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
}

// SDL's X11 side of `window`; false elsewhere.
bool X11InfoOf(SDL_Window* window, SDL_SysWMinfo& info) {
  SDL_VERSION(&info.version);
  return window != nullptr && SDL_GetWindowWMInfo(window, &info) &&
         info.subsystem == SDL_SYSWM_X11;
}

}  // namespace

std::optional<X11Monitor> X11PrimaryMonitor(Display* display) {
  if (!HasRandrMonitors(display)) return std::nullopt;
  XRRMonitorInfo* monitors = nullptr;
  int count = 0;
  const bool accepted = ServerAccepts(display, [&] {
    // Only monitors that show something, as the server's Xinerama screens: their places in
    // the list are then the numbers window managers use.
    monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  });
  std::optional<X11Monitor> primary;
  if (accepted && monitors != nullptr && count > 0) {
    int chosen = 0;
    for (int i = 0; i < count; ++i) {
      if (monitors[i].primary) {
        chosen = i;
        break;
      }
    }
    const XRRMonitorInfo& m = monitors[chosen];
    const Rect area{m.x, m.y, m.x + m.width, m.y + m.height};
    if (!area.empty()) primary = X11Monitor{area, chosen};
  }
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  return primary;
}

X11Monitors::~X11Monitors() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

std::optional<X11Monitor> X11Monitors::Primary() {
  if (!tried_) {
    tried_ = true;
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return std::nullopt;
    if (!HasRandrMonitors(display_)) {
      XCloseDisplay(display_);
      display_ = nullptr;
      return std::nullopt;
    }
    // Monitors follow outputs and modes, which the server announces. Monitors defined by a
    // client (xrandr --setmonitor) come and go without a word, as they do for window managers.
    XRRSelectInput(display_, DefaultRootWindow(display_),
                   RRScreenChangeNotifyMask | RROutputChangeNotifyMask | RRCrtcChangeNotifyMask);
  }
  if (display_ == nullptr) return std::nullopt;
  // Only the events selected above come on this connection.
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    XRRUpdateConfiguration(&event);
    stale_ = true;
  }
  if (stale_) {
    stale_ = false;
    primary_ = X11PrimaryMonitor(display_);
  }
  return primary_;
}

bool X11RequestWindowState(Display* display, unsigned long window, bool full_screen,
                           std::optional<int> monitor) {
  if (display == nullptr || window == 0) return false;
  const char* names[] = {"_NET_WM_STATE", "_NET_WM_FULLSCREEN_MONITORS",
                         "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_ABOVE",
                         "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"};
  Atom atoms[std::size(names)];
  if (XInternAtoms(display, const_cast<char**>(names), int(std::size(names)), False, atoms) == 0) {
    return false;
  }
  const Atom net_wm_state = atoms[0], fullscreen_monitors = atoms[1], fullscreen = atoms[2];
  return ServerAccepts(display, [&] {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0) return;
    if (attributes.map_state == IsUnmapped) {
      std::vector<Atom> state(atoms + 3, atoms + std::size(atoms));
      if (full_screen) state.insert(state.begin(), fullscreen);
      XChangeProperty(display, window, net_wm_state, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(state.data()), int(state.size()));
      XSizeHints* hints = XAllocSizeHints();
      if (hints == nullptr) return;
      long supplied = 0;
      if (XGetWMNormalHints(display, window, hints, &supplied) == 0) hints->flags = 0;
      hints->flags &= ~(PMinSize | PMaxSize);
      XSetWMNormalHints(display, window, hints);
      XFree(hints);
      return;
    }
    // Once a window manager has mapped the window, the state is its to keep; a client asks.
    auto ask = [&](Atom type, std::initializer_list<long> data) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = type;
      event.xclient.format = 32;
      int i = 0;
      for (long value : data) event.xclient.data.l[i++] = value;
      XSendEvent(display, attributes.root, False,
                 SubstructureRedirectMask | SubstructureNotifyMask, &event);
    };
    constexpr long kRemove = 0, kAdd = 1, kFromApplication = 1;
    ask(net_wm_state, {full_screen ? kAdd : kRemove, long(fullscreen), 0, kFromApplication});
    // The monitor for the top, bottom, left and right edges: all one.
    if (full_screen && monitor) {
      ask(fullscreen_monitors, {*monitor, *monitor, *monitor, *monitor, kFromApplication});
    }
  });
}

bool X11RequestWindowState(SDL_Window* window, bool full_screen, std::optional<int> monitor) {
  SDL_SysWMinfo info;
  if (!X11InfoOf(window, info)) return false;
  return X11RequestWindowState(info.info.x11.display, info.info.x11.window, full_screen, monitor);
}

bool X11WindowManagerRuns(SDL_Window* window) {
  SDL_SysWMinfo info;
  if (!X11InfoOf(window, info)) return false;
  Display* display = info.info.x11.display;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  // The manager names a window of its own on the root, and that window names itself; a name
  // left behind by a manager that has gone names a window that is gone too, or another one.
  auto named_by = [&](Window window) -> Window {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window named = 0;
    if (XGetWindowProperty(display, window, check, 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
      if (type == XA_WINDOW && format == 32 && count == 1) {
        named = *reinterpret_cast<const Window*>(data);
      }
      XFree(data);
    }
    return named;
  };
  Window manager = 0, itself = 0;
  const bool accepted = ServerAccepts(display, [&] {
    manager = named_by(DefaultRootWindow(display));
    if (manager != 0) itself = named_by(manager);
  });
  return accepted && manager != 0 && itself == manager;
}

}  // namespace stage
