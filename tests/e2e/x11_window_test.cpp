// The primary monitor as RandR 1.5 monitors define it, and the desktop backend's window as a
// window manager finds it when it maps it: on the primary monitor at its size, asking to be full
// screen, above, off taskbars and pagers, with no fixed size, every time it is mapped, and then
// full screen on that monitor. The test plays the window manager itself.
//
// Needs an X server in $DISPLAY with RandR 1.5 and no window manager; it defines monitors on it
// for a while (scripts/test.d/07-window-managers.sh starts one). Skipped elsewhere, a desktop
// included: its monitors are left alone.

// clang-format off
// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "stage/platform/sdl/sdl_backend.h"
#include "stage/platform/sdl/x11_desktop.h"
#include "stage/platform/sdl/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
// clang-format on

namespace stage {
namespace {

struct MonitorSpec {
  const char* name;
  Rect area;
  bool primary;
};

class X11WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) GTEST_SKIP() << "no X server in $DISPLAY";
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display_, &event_base, &error_base) ||
        !XRRQueryVersion(display_, &major, &minor) || (major == 1 && minor < 5)) {
      GTEST_SKIP() << "the X server has no RandR 1.5 monitors";
    }
    root_ = DefaultRootWindow(display_);
    // A window manager holds the redirection of the root's children.
    const auto redirect = [&] { XSelectInput(display_, root_, SubstructureRedirectMask); };
    if (!ServerAccepts(display_, redirect)) {
      GTEST_SKIP() << "a window manager runs on the X server";
    }
    XSelectInput(display_, root_, NoEventMask);
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display_, root_, False, &count);
    const bool defined = std::any_of(monitors, monitors + count,
                                     [](const XRRMonitorInfo& m) { return !m.automatic; });
    XRRFreeMonitors(monitors);
    if (defined) GTEST_SKIP() << "the X server has monitors defined by someone else";
    width_ = DisplayWidth(display_, DefaultScreen(display_));
    height_ = DisplayHeight(display_, DefaultScreen(display_));
  }
  void TearDown() override {
    if (display_ == nullptr) return;
    DeleteMonitors();
    XCloseDisplay(display_);
  }

  // Defines the monitors; the first takes over the screen's output, as xrandr --setmonitor
  // does when a user splits one output.
  void DefineMonitors(const std::vector<MonitorSpec>& monitors) {
    DeleteMonitors();
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root_);
    ASSERT_NE(resources, nullptr);
    ASSERT_GT(resources->noutput, 0);
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      const MonitorSpec& spec = monitors[i];
      XRRMonitorInfo* info = XRRAllocateMonitor(display_, i == 0 ? 1 : 0);
      info->name = XInternAtom(display_, spec.name, False);
      info->primary = spec.primary;
      info->automatic = False;
      info->x = spec.area.left;
      info->y = spec.area.top;
      info->width = spec.area.width();
      info->height = spec.area.height();
      info->mwidth = spec.area.width() / 4;
      info->mheight = spec.area.height() / 4;
      if (i == 0) info->outputs[0] = resources->outputs[0];
      XRRSetMonitor(display_, root_, info);
      defined_.push_back(info->name);
      XRRFreeMonitors(info);
    }
    XRRFreeScreenResources(resources);
    XSync(display_, False);
  }

  void DeleteMonitors() {
    for (Atom name : defined_) XRRDeleteMonitor(display_, root_, name);
    defined_.clear();
    XSync(display_, False);
  }

  // The name of monitor `index` as the server lists them.
  std::string MonitorName(long index) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display_, root_, True, &count);
    std::string name;
    if (index >= 0 && index < count) {
      char* text = XGetAtomName(display_, monitors[index].name);
      name = text;
      XFree(text);
    }
    XRRFreeMonitors(monitors);
    return name;
  }

  Display* display_ = nullptr;
  Window root_ = 0;
  int width_ = 0, height_ = 0;
  std::vector<Atom> defined_;
};

TEST_F(X11WindowTest, PrimaryMonitorIsTheOneMarkedPrimaryElseTheFirst) {
  const int half = width_ / 2;
  const Rect left{0, 0, half, height_};
  // Of another size than the left one, so that a size taken from the wrong monitor shows.
  const Rect right{half, 0, width_, height_ * 3 / 4};
  struct Case {
    const char* name;
    std::vector<MonitorSpec> monitors;
    const char* expected;  // the name of the monitor chosen; none for the output's own
  };
  const Case cases[] = {
      {"only the output's own monitor", {}, nullptr},
      {"the primary one on the right", {{"left", left, false}, {"right", right, true}}, "right"},
      {"the primary one on the left", {{"left", left, true}, {"right", right, false}}, "left"},
      {"none marked primary", {{"left", left, false}, {"right", right, false}}, "left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DefineMonitors(c.monitors);
    const std::optional<X11Monitor> primary = X11PrimaryMonitor(display_);
    ASSERT_TRUE(primary.has_value());
    if (c.expected == nullptr) {
      EXPECT_EQ(primary->area, (Rect{0, 0, width_, height_}));
      continue;
    }
    EXPECT_EQ(primary->area, std::string(c.expected) == "left" ? left : right);
    // Its number is the one window managers know it by.
    EXPECT_EQ(MonitorName(primary->index), c.expected);
  }
}

// What the window manager saw of the window when it was asked to map it.
struct MapSeen {
  std::vector<std::string> state;
  bool fixed_size = false;  // equal minimum and maximum sizes
  Rect place;
};

// A window manager of the least kind, on a connection of its own: it maps whatever asks to be
// mapped, after noting what the window asked for, forgets a window's state when it is
// withdrawn (as EWMH managers do), and notes the requests clients send it.
class NotingWindowManager {
 public:
  // False when another window manager runs.
  bool Start() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return false;
    const Window root = DefaultRootWindow(display_);
    if (!ServerAccepts(display_, [&] {
          XSelectInput(display_, root, SubstructureRedirectMask | SubstructureNotifyMask);
        })) {
      return false;
    }
    // Like any window manager, it may act on a window its client has just destroyed; the
    // error that earns is nobody's business (Xlib's own handler would end the process).
    manager_display_ = display_;
    previous_handler_ = XSetErrorHandler(IgnoreManagerErrors);
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  ~NotingWindowManager() {
    Stop();
    if (manager_display_ == display_) XSetErrorHandler(previous_handler_);
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Waits until the manager has seen `count` windows withdrawn; false after 5 s.
  bool AwaitWithdrawn(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return withdrawn_ >= count; });
  }

  std::vector<MapSeen> maps() {
    std::lock_guard lock(mutex_);
    return maps_;
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  static inline Display* manager_display_ = nullptr;
  static inline XErrorHandler previous_handler_ = nullptr;
  static int IgnoreManagerErrors(Display* display, XErrorEvent* error) {
    if (display == manager_display_ || previous_handler_ == nullptr) return 0;
    return previous_handler_(display, error);
  }

  std::string Name(Atom atom) {
    char* text = XGetAtomName(display_, atom);
    std::string name = text != nullptr ? text : "";
    if (text != nullptr) XFree(text);
    return name;
  }

  void Run() {
    pollfd connection{ConnectionNumber(display_), POLLIN, 0};
    for (;;) {
      if (stop_) {
        // What clients sent before the stop has reached the server: the round trip brings
        // it in.
        XSync(display_, False);
        while (XPending(display_) > 0) Handle();
        return;
      }
      if (XPending(display_) == 0) {
        poll(&connection, 1, 20);
        continue;
      }
      Handle();
    }
  }

  void Handle() {
    const Atom net_wm_state = XInternAtom(display_, "_NET_WM_STATE", False);
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == MapRequest) {
      Noted(event.xmaprequest.window);
      XMapWindow(display_, event.xmaprequest.window);
    } else if (event.type == ConfigureRequest) {
      const XConfigureRequestEvent& r = event.xconfigurerequest;
      XWindowChanges changes{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
      XConfigureWindow(display_, r.window, unsigned(r.value_mask), &changes);
    } else if (event.type == UnmapNotify && event.xunmap.send_event) {
      // The client's own notice that it withdraws the window, sent after the unmap.
      XDeleteProperty(display_, event.xunmap.window, net_wm_state);
      XSync(display_, False);
      std::lock_guard lock(mutex_);
      ++withdrawn_;
      changed_.notify_all();
    } else if (event.type == ClientMessage) {
      const XClientMessageEvent& m = event.xclient;
      std::string text = Name(m.message_type);
      if (m.message_type == net_wm_state) {
        text += m.data.l[0] == 1 ? " add " : " remove ";
        text += Name(Atom(m.data.l[1]));
      } else {
        for (int i = 0; i < 4; ++i) text += " " + std::to_string(m.data.l[i]);
      }
      std::lock_guard lock(mutex_);
      requests_.push_back(text);
    }
    XFlush(display_);
  }

  void Noted(Window window) {
    MapSeen seen;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_STATE", False), 0,
                           64, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) seen.state.push_back(Name(atoms[i]));
      XFree(data);
    }
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(display_, window, &hints, &supplied) != 0) {
      seen.fixed_size = (hints.flags & PMinSize) && (hints.flags & PMaxSize) &&
                        hints.min_width == hints.max_width &&
                        hints.min_height == hints.max_height;
    }
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(display_, window, &root, &x, &y, &width, &height, &border, &depth);
    seen.place = Rect{x, y, x + int(width), y + int(height)};
    std::lock_guard lock(mutex_);
    maps_.push_back(seen);
  }

  Display* display_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  int withdrawn_ = 0;
  std::vector<MapSeen> maps_;
  std::vector<std::string> requests_;
};

bool Has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST_F(X11WindowTest, WindowAsksEveryMapForFullScreenOnThePrimaryMonitor) {
  const int half = width_ / 2;
  const Rect right{half, 0, width_, height_ * 3 / 4};
  DefineMonitors({{"left", Rect{0, 0, half, height_}, false}, {"right", right, true}});
  NotingWindowManager manager;
  if (!manager.Start()) GTEST_SKIP() << "another window manager runs";
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::string problem;
  std::unique_ptr<SdlBackend> backend = SdlBackend::Open(problem);
  ASSERT_NE(backend, nullptr) << problem;
  EXPECT_EQ(backend->ScreenWidth(), right.width());
  EXPECT_EQ(backend->ScreenHeight(), right.height());
  // Shown, hidden and shown again: a manager reads the state anew at every map.
  backend->WindowShown(true);
  backend->WindowShown(false);
  ASSERT_TRUE(manager.AwaitWithdrawn(1));
  backend->WindowShown(true);
  manager.Stop();
  backend.reset();

  const std::vector<MapSeen> maps = manager.maps();
  ASSERT_EQ(maps.size(), 2u);
  for (const MapSeen& seen : maps) {
    for (const char* wanted : {"_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_ABOVE",
                               "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
      EXPECT_TRUE(Has(seen.state, wanted)) << wanted;
    }
    EXPECT_FALSE(seen.fixed_size);
    EXPECT_EQ(seen.place, right);
  }
  // Once mapped, full screen on the primary monitor, by the number managers know it by.
  const std::vector<std::string> requests = manager.requests();
  std::vector<std::string> pinned;
  for (const std::string& request : requests) {
    if (request.rfind("_NET_WM_FULLSCREEN_MONITORS", 0) == 0) pinned.push_back(request);
  }
  ASSERT_FALSE(pinned.empty());
  for (const std::string& request : pinned) {
    long top = -1, bottom = -1, left = -1, right_edge = -1;
    ASSERT_EQ(std::sscanf(request.c_str(), "_NET_WM_FULLSCREEN_MONITORS %ld %ld %ld %ld", &top,
                          &bottom, &left, &right_edge),
              4);
    EXPECT_EQ(MonitorName(top), "right") << request;
    EXPECT_TRUE(top == bottom && top == left && top == right_edge) << request;
  }
}

}  // namespace
}  // namespace stage
