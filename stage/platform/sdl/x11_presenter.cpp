#include "stage/platform/sdl/x11_presenter.h"

// Before Xlib, whose macros (KeyPress, None) would break the stage's own names.
#include "stage/platform/sdl/x11_desktop.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <bit>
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
    const std::size_t pages = (bytes + kLargePage - 1) & ~(kLargePage - 1);
    mapped_ = pages + kLargePage;  // room to start on a boundary
    void* address = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                         -1, 0);
    if (address == MAP_FAILED) return;
    mapping_ = address;
    const std::uintptr_t start =
        (reinterpret_cast<std::uintptr_t>(address) + kLargePage - 1) & ~(kLargePage - 1);
    data_ = reinterpret_cast<std::uint32_t*>(start);
    madvise(data_, pages, MADV_HUGEPAGE);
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

// Copies `rows` rows of `bytes` each between two images of the given strides (in bytes).
void CopyRows(void* to, std::size_t to_stride, const void* from, std::size_t from_stride,
              std::int32_t rows, std::size_t bytes) {
  auto* t = static_cast<std::uint8_t*>(to);
  const auto* f = static_cast<const std::uint8_t*>(from);
  for (std::int32_t y = 0; y < rows; ++y, t += to_stride, f += from_stride) {
    std::memcpy(t, f, bytes);
  }
}

// Pixels in a rectangle.
std::size_t AreaOf(const Rect& r) {
  return std::size_t(r.width()) * std::size_t(r.height());
}

}  // namespace

// What the presenter's thread does in one go: pieces of frames, their pixels packed one after
// the other in `pixels`.
struct X11Presenter::Batch {
  struct Piece {
    Rect area;
    std::size_t offset = 0;  // of its pixels, row after row; none without `copy`
    bool copy = false;       // into the image
    bool put = false;        // and on to the window
  };
  std::unique_ptr<LargePageMemory> pixels;
  std::size_t used = 0;  // pixels packed so far
  std::vector<Piece> pieces;
  bool finish = false;  // someone waits until the server has taken everything

  bool empty() const { return pieces.empty() && !finish; }
  void Clear() {
    used = 0;
    pieces.clear();
    finish = false;
  }
};

struct X11Presenter::State {
  Display* display = nullptr;
  ::Window window = 0;
  GC gc = nullptr;
  XImage* image = nullptr;  // over `shown`
  std::unique_ptr<LargePageMemory> shown;    // what the window is to show
  std::unique_ptr<LargePageMemory> drawing;  // the program's
  std::int32_t width = 0, height = 0;

  // Only the presenter's thread uses the connection once the thread runs.
  std::thread thread;
  Batch working;  // the thread's

  std::mutex mutex;
  std::condition_variable changed;
  Batch next;  // filled by Present, taken by the thread
  bool stop = false;
  std::uint64_t handed = 0;    // pieces and requests handed over
  std::uint64_t finished = 0;  // of those, the ones the server has taken, when someone asked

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
    if (image != nullptr) {
      image->data = nullptr;  // `shown`'s, not Xlib's to free
      XDestroyImage(image);
    }
    if (gc != nullptr) XFreeGC(display, gc);
    XCloseDisplay(display);
  }

  // The pixels travel in the requests themselves: once XPutImage returns they are Xlib's or
  // the connection's, and the image may change.
  void Put(const Rect& r) {
    XPutImage(display, window, gc, image, r.left, r.top, r.left, r.top, unsigned(r.width()),
              unsigned(r.height()));
  }
  // A piece's own pixels, rows one after the other: Xlib writes rows that follow each other
  // straight to the connection, where rows out of the image would first be gathered.
  void PutPacked(const Rect& r, std::uint32_t* pixels) {
    XImage packed = *image;
    packed.width = r.width();
    packed.height = r.height();
    packed.bytes_per_line = r.width() * 4;
    packed.data = reinterpret_cast<char*>(pixels);
    XPutImage(display, window, gc, &packed, 0, 0, r.left, r.top, unsigned(r.width()),
              unsigned(r.height()));
  }

  // Pixels a batch holds: one frame's worth.
  std::size_t capacity() const { return AreaOf(Rect{0, 0, width, height}); }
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
  s->width = width;
  s->height = height;
  const std::size_t frame_bytes = s->capacity() * 4;
  s->shown = std::make_unique<LargePageMemory>(frame_bytes);
  s->drawing = std::make_unique<LargePageMemory>(frame_bytes);
  s->working.pixels = std::make_unique<LargePageMemory>(frame_bytes);
  s->next.pixels = std::make_unique<LargePageMemory>(frame_bytes);
  if (s->shown->data() == nullptr || s->drawing->data() == nullptr ||
      s->working.pixels->data() == nullptr || s->next.pixels->data() == nullptr) {
    return false;
  }
  s->image = XCreateImage(s->display, attributes.visual, unsigned(attributes.depth), ZPixmap, 0,
                          reinterpret_cast<char*>(s->shown->data()), unsigned(width),
                          unsigned(height), 32, width * 4);
  const bool native_order =
      s->image != nullptr &&
      (s->image->byte_order == LSBFirst) == (std::endian::native == std::endian::little);
  if (s->image == nullptr || s->image->bits_per_pixel != 32 || !native_order) return false;
  // One present of the falling roses is several hundred kilobytes. Through the system's default
  // send buffer the thread would wait for the server to read a few times per present, each
  // wait a switch of both; with room for a frame it hands the present over in one go, and the
  // server reads it at its own pace all the same. A system that allows less gives what it
  // allows.
  const int send_buffer = int(frame_bytes);
  setsockopt(ConnectionNumber(s->display), SOL_SOCKET, SO_SNDBUF, &send_buffer,
             sizeof send_buffer);
  s->gc = XCreateGC(s->display, s->window, 0, nullptr);
  XSetGraphicsExposures(s->display, s->gc, False);
  s->thread = std::thread(Run, std::ref(*s));
  state_ = std::move(s);
  return true;
}

void X11Presenter::Run(State& s) {
  // Woken, the thread does not take the processor from the thread that woke it: a present comes
  // just before the show draws on or sleeps, and on a machine with few processors running the
  // copy at once would hold up the show's next step. It runs on another processor, or as soon
  // as the show sleeps. Where the policy is refused, the thread runs as it is.
  sched_param batch{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
  for (;;) {
    std::uint64_t taken = 0;
    {
      std::unique_lock lock(s.mutex);
      s.changed.wait(lock, [&] { return s.stop || !s.next.empty(); });
      if (s.stop) return;
      std::swap(s.working, s.next);
      taken = s.handed;
    }
    s.changed.notify_all();  // Present may wait for room
    Batch& batch = s.working;
    // The image keeps every piece, for a window that shows all of it again; the pieces go to
    // the window from the batch, in order, so that the last of overlapping ones shows.
    bool put = false;
    for (const Batch::Piece& piece : batch.pieces) {
      const Rect& r = piece.area;
      if (piece.copy) {
        const std::size_t row = std::size_t(r.width()) * 4;
        const std::size_t image_stride = std::size_t(s.image->bytes_per_line);
        CopyRows(s.image->data + std::size_t(r.top) * image_stride + std::size_t(r.left) * 4,
                 image_stride, batch.pixels->data() + piece.offset, row, r.height(), row);
      }
    }
    for (const Batch::Piece& piece : batch.pieces) {
      if (!piece.put) continue;
      put = true;
      if (piece.copy) {
        s.PutPacked(piece.area, batch.pixels->data() + piece.offset);
      } else {
        s.Put(piece.area);
      }
    }
    if (put) XFlush(s.display);
    const bool finish = batch.finish;
    batch.Clear();
    if (!finish) continue;
    XSync(s.display, False);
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

void X11Presenter::Finish() {
  if (state_ == nullptr) return;
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.next.finish = true;
  const std::uint64_t number = ++s.handed;
  s.changed.notify_all();
  s.changed.wait(lock, [&] { return s.finished >= number; });
}

void X11Presenter::Present(const std::uint32_t* pixels, std::int32_t stride,
                           std::span<const Rect> areas, bool put) {
  if (state_ == nullptr || pixels == nullptr) return;
  State& s = *state_;
  std::vector<Rect> cut;
  std::size_t size = 0;
  for (const Rect& a : areas) {
    const Rect r{std::max(a.left, 0), std::max(a.top, 0), std::min(a.right, s.width),
                 std::min(a.bottom, s.height)};
    if (r.empty()) continue;
    cut.push_back(r);
    size += AreaOf(r);
  }
  if (cut.empty()) return;
  if (size > s.capacity()) {
    // Areas that overlap: their bounds hold them all and fit.
    Rect bounds = cut.front();
    for (const Rect& r : cut) {
      bounds = Rect{std::min(bounds.left, r.left), std::min(bounds.top, r.top),
                    std::max(bounds.right, r.right), std::max(bounds.bottom, r.bottom)};
    }
    cut.assign(1, bounds);
    size = AreaOf(bounds);
  }
  std::unique_lock lock(s.mutex);
  // Room for the pixels: the thread takes what is waiting as soon as it is free.
  s.changed.wait(lock, [&] { return s.next.used + size <= s.capacity(); });
  for (const Rect& r : cut) {
    const std::size_t row = std::size_t(r.width()) * 4;
    CopyRows(s.next.pixels->data() + s.next.used, row,
             pixels + std::size_t(r.top) * std::size_t(stride) + std::size_t(r.left),
             std::size_t(stride) * 4, r.height(), row);
    s.next.pieces.push_back({r, s.next.used, true, put});
    s.next.used += AreaOf(r);
  }
  ++s.handed;
  lock.unlock();
  s.changed.notify_all();
}

void X11Presenter::PutAll() {
  if (state_ == nullptr) return;
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.next.pieces.push_back({Rect{0, 0, s.width, s.height}, 0, false, true});
    ++s.handed;
  }
  s.changed.notify_all();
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
