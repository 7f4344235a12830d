/*
 * Shows frames in SDL's Wayland surface through shared-memory buffers. Open binds a wl_shm global
 * on an event queue of the presenter's own and checks that it offers XRGB8888. Present then copies
 * the changed areas into a buffer the compositor has released, and attaches, damages and commits
 * it. State owns the queue, registry, shm and a pool of at most kBuffers buffers; the display and
 * surface stay SDL's. Each buffer keeps the areas written to the others since it was last written,
 * so a reused buffer catches up before the new areas go in. Present needs a successful Open first.
 */
#include "stage/platform/sdl/wayland_presenter.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace stage {
namespace {

// The pool's size: one buffer attached, one the compositor may still be reading, one to write.
constexpr std::size_t kBuffers = 3;
// A buffer that missed more parts than this catches up on the whole frame instead.
constexpr std::size_t kMostMissedParts = 64;

// Fills `info` with SDL's window-system data; true only for a Wayland window whose display and
// surface are both known. The version must be set before SDL_GetWindowWMInfo, which checks it.
bool WaylandInfoOf(SDL_Window* window, SDL_SysWMinfo& info) {
  SDL_VERSION(&info.version);
  return window != nullptr && SDL_GetWindowWMInfo(window, &info) &&
         info.subsystem == SDL_SYSWM_WAYLAND && info.info.wl.display != nullptr &&
         info.info.wl.surface != nullptr;
}

}  // namespace

int WaylandConnectionOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  return WaylandInfoOf(window, info) ? wl_display_get_fd(info.info.wl.display) : -1;
}

struct WaylandPresenter::State {
  struct Buffer {
    wl_buffer* buffer = nullptr;
    std::uint32_t* pixels = nullptr;
    std::size_t bytes = 0;
    bool busy = false;  // attached, and not yet released by the compositor
    // Areas written into other buffers since this one was last written; with missed_all the whole
    // frame must be copied, as for a buffer just made.
    std::vector<Rect> missed;
    bool missed_all = true;
  };

  wl_display* display = nullptr;
  wl_surface* surface = nullptr;  // SDL's
  wl_event_queue* queue = nullptr;
  // A wrapper of the display whose requests, here the registry, send their events to `queue`
  // instead of SDL's default queue, and so do the shm, pools and buffers made from it.
  wl_display* display_on_queue = nullptr;
  wl_registry* registry = nullptr;
  wl_shm* shm = nullptr;
  bool xrgb8888 = false;
  std::int32_t width = 0, height = 0;
  std::vector<std::unique_ptr<Buffer>> buffers;

  // Proxies whose events go to the queue are destroyed before the queue itself.
  ~State() {
    DropBuffers();
    if (shm != nullptr) wl_shm_destroy(shm);
    if (registry != nullptr) wl_registry_destroy(registry);
    if (display_on_queue != nullptr) wl_proxy_wrapper_destroy(display_on_queue);
    if (queue != nullptr) wl_event_queue_destroy(queue);
  }

  // The next Present makes new buffers at the current size, each starting with missed_all.
  void DropBuffers() {
    for (auto& b : buffers) {
      if (b->buffer != nullptr) wl_buffer_destroy(b->buffer);
      if (b->pixels != nullptr) munmap(b->pixels, b->bytes);
    }
    buffers.clear();
  }

  // A buffer of the current size, in memory shared with the compositor; null when none can be
  // made.
  std::unique_ptr<Buffer> MakeBuffer() {
    auto made = std::make_unique<Buffer>();
    // Four bytes per pixel and no padding between rows: a 1920x1080 frame has 7680-byte rows and
    // takes 8,294,400 bytes.
    const std::int32_t stride = width * 4;
    made->bytes = std::size_t(stride) * std::size_t(height);
    const int fd = memfd_create("birthday-show-frame", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, static_cast<off_t>(made->bytes)) != 0) {
      close(fd);
      return nullptr;
    }
    void* memory = mmap(nullptr, made->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
      close(fd);
      return nullptr;
    }
    made->pixels = static_cast<std::uint32_t*>(memory);
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(made->bytes));
    made->buffer =
        wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    // The pool and the descriptor can go once the buffer exists; the mapping stays until munmap in
    // DropBuffers.
    wl_shm_pool_destroy(pool);
    close(fd);
    // The compositor's release clears busy; it is dispatched on the presenter's queue, inside
    // FreeBuffer.
    static const wl_buffer_listener kListener = {
        [](void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }};
    wl_buffer_add_listener(made->buffer, &kListener, made.get());
    return made;
  }

  // A buffer the compositor is not reading: a free one, a new one while the pool is not full,
  // or the first one the compositor releases. Null when the connection fails.
  Buffer* FreeBuffer() {
    for (;;) {
      // Handles releases already read from the connection without blocking, so a buffer freed
      // since the last present is found.
      if (wl_display_dispatch_queue_pending(display, queue) < 0) return nullptr;
      for (auto& b : buffers) {
        if (!b->busy) return b.get();
      }
      if (buffers.size() < kBuffers) {
        auto made = MakeBuffer();
        if (made == nullptr) return nullptr;
        buffers.push_back(std::move(made));
        return buffers.back().get();
      }
      // The pool is full and every buffer is busy: this blocks until an event arrives on this
      // queue, then looks again.
      if (wl_display_dispatch_queue(display, queue) < 0) return nullptr;
    }
  }
};

WaylandPresenter::WaylandPresenter() = default;
WaylandPresenter::~WaylandPresenter() = default;

bool WaylandPresenter::Open(SDL_Window* window) {
  Close();
  SDL_SysWMinfo info;
  if (!WaylandInfoOf(window, info)) return false;
  auto s = std::make_unique<State>();
  s->display = info.info.wl.display;
  s->surface = info.info.wl.surface;
  s->queue = wl_display_create_queue(s->display);
  // Every early return frees `s`, whose destructor releases what was made so far, so state_ stays
  // null.
  if (s->queue == nullptr) return false;
  s->display_on_queue = static_cast<wl_display*>(wl_proxy_create_wrapper(s->display));
  if (s->display_on_queue == nullptr) return false;
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(s->display_on_queue), s->queue);
  s->registry = wl_display_get_registry(s->display_on_queue);
  static const wl_shm_listener kShmListener = {[](void* data, wl_shm*, std::uint32_t format) {
    if (format == WL_SHM_FORMAT_XRGB8888) static_cast<State*>(data)->xrgb8888 = true;
  }};
  static const wl_registry_listener kRegistryListener = {
      [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
         std::uint32_t) {
        auto& state = *static_cast<State*>(data);
        // Only the first wl_shm is bound, at version 1; later announcements are ignored.
        if (state.shm != nullptr || std::string_view(interface) != wl_shm_interface.name) return;
        state.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        wl_shm_add_listener(state.shm, &kShmListener, &state);
      },
      [](void*, wl_registry*, std::uint32_t) {}};
  wl_registry_add_listener(s->registry, &kRegistryListener, s.get());
  // One round trip announces the globals, a second the formats of the shared memory.
  if (wl_display_roundtrip_queue(s->display, s->queue) < 0 || s->shm == nullptr) return false;
  if (wl_display_roundtrip_queue(s->display, s->queue) < 0 || !s->xrgb8888) return false;
  state_ = std::move(s);
  return true;
}

void WaylandPresenter::Close() {
  state_.reset();
}

void WaylandPresenter::Present(const std::uint32_t* pixels, std::int32_t width,
                               std::int32_t height, std::span<const Rect> areas, bool show,
                               bool whole) {
  State& s = *state_;
  // A new size makes every buffer the wrong size; they are dropped and made again on demand.
  if (width != s.width || height != s.height) {
    s.DropBuffers();
    s.width = width;
    s.height = height;
  }
  State::Buffer* target = s.FreeBuffer();
  if (target == nullptr) return;
  const Rect frame{0, 0, width, height};
  auto copy = [&](const Rect& r) {
    const Rect cut{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, width),
                   std::min(r.bottom, height)};
    if (cut.empty()) return;
    for (std::int32_t y = cut.top; y < cut.bottom; ++y) {
      const std::size_t at = std::size_t(y) * std::size_t(width) + std::size_t(cut.left);
      std::memcpy(target->pixels + at, pixels + at, std::size_t(cut.width()) * 4);
    }
  };
  // A new buffer, or one too far behind, gets the whole frame; any other gets what it missed and
  // then this frame's areas.
  if (target->missed_all) {
    copy(frame);
  } else {
    for (const Rect& r : target->missed) copy(r);
    for (const Rect& r : areas) copy(r);
  }
  target->missed.clear();
  target->missed_all = false;
  // E.g. with three buffers and 30 areas per frame, a buffer left out for three frames holds 90
  // parts, more than 64, so it is copied whole when next written.
  for (auto& other : s.buffers) {
    if (other.get() == target || other->missed_all) continue;
    other->missed.insert(other->missed.end(), areas.begin(), areas.end());
    if (other->missed.size() > kMostMissedParts) {
      other->missed.clear();
      other->missed_all = true;
    }
  }
  // Without show the buffer holds the frame but is neither attached nor marked busy, so the next
  // Present may write into it again.
  if (!show) return;
  wl_surface_attach(s.surface, target->buffer, 0, 0);
  // damage_buffer takes buffer coordinates; older surfaces take surface coordinates, which match
  // buffer ones only without a scale or transform.
  const bool by_buffer =
      wl_proxy_get_version(reinterpret_cast<wl_proxy*>(s.surface)) >=
      WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION;
  auto damage = [&](const Rect& r) {
    if (by_buffer) {
      wl_surface_damage_buffer(s.surface, r.left, r.top, r.width(), r.height());
    } else {
      wl_surface_damage(s.surface, r.left, r.top, r.width(), r.height());
    }
  };
  if (whole) {
    damage(frame);
  } else {
    for (const Rect& r : areas) damage(r);
  }
  wl_surface_commit(s.surface);
  // busy stays set until the compositor's release. The flush sends the requests without waiting
  // for any reply.
  target->busy = true;
  wl_display_flush(s.display);
}

}  // namespace stage
