#include "stage/platform/sdl/x11_presenter.h"

// Before Xlib, whose macros (KeyPress, None) would break the stage's own names.
#include "stage/platform/sdl/x11_desktop.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <vector>

namespace stage {

struct X11Presenter::State {
  Display* display = nullptr;
  ::Window window = 0;
  GC gc = nullptr;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool attached = false;
  int completion_type = 0;
  int pending = 0;  // frames put whose completion has not come back yet

  ~State() {
    if (display == nullptr) return;
    if (attached) {
      // The server lets go of the segment before it goes away.
      XShmDetach(display, &shm);
      XSync(display, False);
    }
    if (image != nullptr) {
      image->data = nullptr;  // the segment's, not Xlib's to free
      XDestroyImage(image);
    }
    if (shm.shmaddr != nullptr) shmdt(shm.shmaddr);
    if (gc != nullptr) XFreeGC(display, gc);
    XCloseDisplay(display);
  }
};

X11Presenter::X11Presenter() = default;
X11Presenter::~X11Presenter() = default;

void X11Presenter::Close() {
  state_.reset();
}

bool X11Presenter::is_open() const {
  return state_ != nullptr;
}

bool X11Presenter::Open(unsigned long window, std::int32_t width, std::int32_t height) {
  Close();
  if (width <= 0 || height <= 0) return false;
  auto s = std::make_unique<State>();
  s->display = XOpenDisplay(nullptr);
  if (s->display == nullptr) return false;
  // Shared memory only works with a server on this machine; a remote one refuses the attach.
  if (!XShmQueryExtension(s->display)) return false;
  s->window = window;
  XWindowAttributes attributes{};
  if (!ServerAccepts(s->display, [&] {
        if (XGetWindowAttributes(s->display, s->window, &attributes) == 0) {
          attributes.visual = nullptr;
        }
      }) ||
      attributes.visual == nullptr) {
    return false;
  }
  const Visual* visual = attributes.visual;
  if (attributes.depth != 24 || visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 ||
      visual->blue_mask != 0xFF) {
    return false;
  }
  s->image = XShmCreateImage(s->display, attributes.visual, unsigned(attributes.depth), ZPixmap,
                             nullptr, &s->shm, unsigned(width), unsigned(height));
  const bool native_order =
      s->image != nullptr &&
      (s->image->byte_order == LSBFirst) == (std::endian::native == std::endian::little);
  if (s->image == nullptr || s->image->bits_per_pixel != 32 || !native_order) return false;
  s->shm.shmid = shmget(IPC_PRIVATE, std::size_t(s->image->bytes_per_line) * std::size_t(height),
                        IPC_CREAT | 0600);
  if (s->shm.shmid < 0) return false;
  void* address = shmat(s->shm.shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(s->shm.shmid, IPC_RMID, nullptr);
    return false;
  }
  s->shm.shmaddr = s->image->data = static_cast<char*>(address);
  s->shm.readOnly = False;
  s->attached = ServerAccepts(s->display, [&] { XShmAttach(s->display, &s->shm); });
  // Marked for removal now, the segment goes when the last of us and the server lets go, even
  // if the program is killed.
  shmctl(s->shm.shmid, IPC_RMID, nullptr);
  if (!s->attached) return false;
  s->gc = XCreateGC(s->display, s->window, 0, nullptr);
  XSetGraphicsExposures(s->display, s->gc, False);
  s->completion_type = XShmGetEventBase(s->display) + ShmCompletion;
  state_ = std::move(s);
  return true;
}

void X11Presenter::Finish() {
  if (state_ == nullptr) return;
  State& s = *state_;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (s.pending > 0) {
    while (XPending(s.display) > 0) {
      XEvent event;
      XNextEvent(s.display, &event);
      if (event.type == s.completion_type && s.pending > 0) --s.pending;
    }
    if (s.pending == 0) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    pollfd connection{ConnectionNumber(s.display), POLLIN, 0};
    // A server that never answers is not waited for again: the next frame is written anyway.
    if (left.count() <= 0 || poll(&connection, 1, int(left.count()) + 1) <= 0) s.pending = 0;
  }
}

std::uint32_t* X11Presenter::pixels() {
  if (state_ == nullptr || state_->image->bytes_per_line != state_->image->width * 4) {
    return nullptr;
  }
  return reinterpret_cast<std::uint32_t*>(state_->image->data);
}

void X11Presenter::Present(const std::uint32_t* pixels, std::int32_t stride,
                           std::span<const Rect> areas, bool put) {
  if (state_ == nullptr || pixels == nullptr) return;
  State& s = *state_;
  std::vector<Rect> cut;
  for (const Rect& a : areas) {
    const Rect r{std::max(a.left, 0), std::max(a.top, 0), std::min(a.right, s.image->width),
                 std::min(a.bottom, s.image->height)};
    if (!r.empty()) cut.push_back(r);
  }
  if (cut.empty()) return;
  if (pixels == this->pixels() && stride == s.image->width) {
    // The caller drew into the image itself, after waiting for the server as it must.
    if (put) Put(cut);
    return;
  }
  Finish();  // the server may still be reading the image
  for (const Rect& r : cut) {
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
      std::memcpy(s.image->data + std::size_t(y) * std::size_t(s.image->bytes_per_line) +
                      std::size_t(r.left) * 4,
                  pixels + std::size_t(y) * std::size_t(stride) + std::size_t(r.left),
                  std::size_t(r.width()) * 4);
    }
  }
  if (put) Put(cut);
}

void X11Presenter::PutAll() {
  if (state_ == nullptr) return;
  Finish();
  const Rect all{0, 0, state_->image->width, state_->image->height};
  Put(std::span<const Rect>(&all, 1));
}

void X11Presenter::Put(std::span<const Rect> areas) {
  if (areas.empty()) return;
  State& s = *state_;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const Rect& r = areas[i];
    // Only the last put reports back: the server handles a connection's requests in order.
    XShmPutImage(s.display, s.window, s.gc, s.image, r.left, r.top, r.left, r.top,
                 unsigned(r.width()), unsigned(r.height()), i + 1 == areas.size() ? True : False);
  }
  ++s.pending;
  XFlush(s.display);
}

namespace {

// SDL's X11 side of `window`; false elsewhere.
bool X11InfoOf(SDL_Window* window, SDL_SysWMinfo& info) {
  SDL_VERSION(&info.version);
  return window != nullptr && SDL_GetWindowWMInfo(window, &info) &&
         info.subsystem == SDL_SYSWM_X11;
}

}  // namespace

int X11ConnectionOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  if (!X11InfoOf(window, info) || info.info.x11.display == nullptr) return -1;
  return ConnectionNumber(info.info.x11.display);
}

unsigned long X11WindowOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  return X11InfoOf(window, info) ? static_cast<unsigned long>(info.info.x11.window) : 0;
}

}  // namespace stage
