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
#include <sys/mman.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace stage {

namespace {

constexpr std::size_t kLargePage = std::size_t(2) << 20;

// Anonymous memory for `bytes`, starting on a 2 MB boundary and marked for 2 MB pages; a
// system without them gives ordinary ones. Holds zeros at first.
class LargePageMemory {
 public:
  explicit LargePageMemory(std::size_t bytes) {
    mapped_ = bytes + kLargePage;
    void* address = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                         -1, 0);
    if (address == MAP_FAILED) return;
    mapping_ = address;
    const std::uintptr_t start =
        (reinterpret_cast<std::uintptr_t>(address) + kLargePage - 1) & ~(kLargePage - 1);
    data_ = reinterpret_cast<std::uint32_t*>(start);
    const std::size_t whole = (bytes + kLargePage - 1) & ~(kLargePage - 1);
    madvise(data_, std::min(whole, mapped_ - (start - reinterpret_cast<std::uintptr_t>(address))),
            MADV_HUGEPAGE);
  }
  ~LargePageMemory() {
    if (mapping_ != nullptr) munmap(mapping_, mapped_);
  }
  LargePageMemory(const LargePageMemory&) = delete;
  LargePageMemory& operator=(const LargePageMemory&) = delete;

  std::uint32_t* data() const { return data_; }

 private:
  void* mapping_ = nullptr;
  std::size_t mapped_ = 0;
  std::uint32_t* data_ = nullptr;
};

}  // namespace

struct X11Presenter::Job {
  std::vector<Rect> areas;
  bool copy = false;    // from the drawing memory into the image
  bool put = false;     // and on to the window
  bool finish = false;  // someone waits until the server has taken everything
};

struct X11Presenter::State {
  Display* display = nullptr;
  ::Window window = 0;
  GC gc = nullptr;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool attached = false;
  int completion_type = 0;
  std::unique_ptr<LargePageMemory> drawing;
  std::int32_t width = 0, height = 0;

  // Only the presenter's thread uses the connection once the thread runs.
  std::thread thread;
  int pending = 0;  // frames put whose completion has not come back yet

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Job> jobs;                // handed over, not yet taken by the thread
  bool stop = false;
  std::atomic<std::uint64_t> handed{0};  // jobs handed over so far; written under the mutex
  // Jobs whose copy out of the drawing memory is done; written under the mutex.
  std::atomic<std::uint64_t> copied{0};
  std::uint64_t finished = 0;  // jobs the server has taken as well, when someone asked

  ~State() {
    if (thread.joinable()) {
      {
        std::lock_guard lock(mutex);
        stop = true;
      }
      changed.notify_all();
      thread.join();
    }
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

  std::uint64_t Hand(Job job) {
    std::uint64_t number;
    {
      std::lock_guard lock(mutex);
      jobs.push_back(std::move(job));
      number = handed.load(std::memory_order_relaxed) + 1;
      handed.store(number, std::memory_order_relaxed);
    }
    changed.notify_all();
    return number;
  }

  // Waits, for at most a second, until the server has taken every frame put; after that the
  // image may change. A server that never answers is not waited for again.
  void AwaitServer() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (pending > 0) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == completion_type && pending > 0) --pending;
      }
      if (pending == 0) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          give_up - std::chrono::steady_clock::now());
      pollfd connection{ConnectionNumber(display), POLLIN, 0};
      if (left.count() <= 0 || poll(&connection, 1, int(left.count()) + 1) <= 0) pending = 0;
    }
  }

  void Put(std::span<const Rect> areas) {
    if (areas.empty()) return;
    for (std::size_t i = 0; i < areas.size(); ++i) {
      const Rect& r = areas[i];
      // Only the last put reports back: the server handles a connection's requests in order.
      XShmPutImage(display, window, gc, image, r.left, r.top, r.left, r.top, unsigned(r.width()),
                   unsigned(r.height()), i + 1 == areas.size() ? True : False);
    }
    ++pending;
    XFlush(display);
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
  s->drawing = std::make_unique<LargePageMemory>(std::size_t(width) * std::size_t(height) * 4);
  if (s->drawing->data() == nullptr) return false;
  s->width = width;
  s->height = height;
  s->gc = XCreateGC(s->display, s->window, 0, nullptr);
  XSetGraphicsExposures(s->display, s->gc, False);
  s->completion_type = XShmGetEventBase(s->display) + ShmCompletion;
  s->thread = std::thread(Run, std::ref(*s));
  state_ = std::move(s);
  return true;
}

void X11Presenter::Run(State& s) {
  for (;;) {
    std::vector<Job> jobs;
    std::uint64_t taken = 0;
    {
      std::unique_lock lock(s.mutex);
      s.changed.wait(lock, [&] { return s.stop || !s.jobs.empty(); });
      if (s.stop) return;
      jobs.swap(s.jobs);
      taken = s.handed.load(std::memory_order_relaxed);
    }
    s.AwaitServer();  // the server may still be reading the image
    const std::uint32_t* drawing = s.drawing->data();
    std::vector<Rect> put;
    bool finish = false;
    for (const Job& job : jobs) {
      if (job.copy) {
        for (const Rect& r : job.areas) {
          for (std::int32_t y = r.top; y < r.bottom; ++y) {
            std::memcpy(s.image->data + std::size_t(y) * std::size_t(s.image->bytes_per_line) +
                            std::size_t(r.left) * 4,
                        drawing + std::size_t(y) * std::size_t(s.width) + std::size_t(r.left),
                        std::size_t(r.width()) * 4);
          }
        }
      }
      if (job.put) put.insert(put.end(), job.areas.begin(), job.areas.end());
      finish |= job.finish;
    }
    {
      std::lock_guard lock(s.mutex);
      s.copied.store(taken, std::memory_order_release);
    }
    s.changed.notify_all();
    s.Put(put);
    if (!finish) continue;
    s.AwaitServer();
    {
      std::lock_guard lock(s.mutex);
      s.finished = taken;
    }
    s.changed.notify_all();
  }
}

std::uint32_t* X11Presenter::pixels() {
  return state_ != nullptr ? state_->drawing->data() : nullptr;
}

void X11Presenter::WaitUntilCopied() {
  if (state_ == nullptr) return;
  State& s = *state_;
  const std::uint64_t handed = s.handed.load(std::memory_order_relaxed);
  if (s.copied.load(std::memory_order_acquire) >= handed) return;
  std::unique_lock lock(s.mutex);
  s.changed.wait(lock, [&] { return s.copied.load(std::memory_order_acquire) >= handed; });
}

void X11Presenter::Finish() {
  if (state_ == nullptr) return;
  State& s = *state_;
  const std::uint64_t number = s.Hand(Job{{}, false, false, true});
  std::unique_lock lock(s.mutex);
  s.changed.wait(lock, [&] { return s.finished >= number; });
}

void X11Presenter::Present(const std::uint32_t* pixels, std::int32_t stride,
                           std::span<const Rect> areas, bool put) {
  if (state_ == nullptr || pixels == nullptr) return;
  State& s = *state_;
  std::vector<Rect> cut;
  for (const Rect& a : areas) {
    const Rect r{std::max(a.left, 0), std::max(a.top, 0), std::min(a.right, s.width),
                 std::min(a.bottom, s.height)};
    if (!r.empty()) cut.push_back(r);
  }
  if (cut.empty()) return;
  std::uint32_t* drawing = s.drawing->data();
  if (pixels != drawing || stride != s.width) {
    WaitUntilCopied();  // the thread may still be reading the drawing memory
    for (const Rect& r : cut) {
      for (std::int32_t y = r.top; y < r.bottom; ++y) {
        std::memcpy(drawing + std::size_t(y) * std::size_t(s.width) + std::size_t(r.left),
                    pixels + std::size_t(y) * std::size_t(stride) + std::size_t(r.left),
                    std::size_t(r.width()) * 4);
      }
    }
  }
  s.Hand(Job{std::move(cut), true, put, false});
}

void X11Presenter::PutAll() {
  if (state_ == nullptr) return;
  state_->Hand(Job{{Rect{0, 0, state_->width, state_->height}}, false, true, false});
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
