#pragma once
// Frames put into an X11 window without waiting for the X server. The program draws into
// memory of its own; presenting copies the parts handed over aside, and a thread of the
// presenter's copies them into the image the window is to show and sends them to the server
// with XPutImage, while the program goes on (or sleeps in a delay). SDL's window surface waits
// for the server after every frame instead, and on a busy machine that wait costs more than
// the frame itself.
//
// All of the presenter's memory lies in 2 MB pages where the system offers them. A busy virtual
// machine can stall a thread for milliseconds on its first write to a 4 KB page in a while;
// clearing a heart's worth of the screen writes over a thousand of them. For the same reason
// the pixels travel inside the requests rather than through a shared-memory image: such an
// image comes in 4 KB pages only, and writing it here and reading it in the server cost more
// than sending the pixels over the connection.

#include <cstdint>
#include <memory>
#include <span>

#include "stage/core/screen.h"

struct SDL_Window;

namespace stage {

// The X11 window of an SDL window; 0 when SDL shows it through another window system.
unsigned long X11WindowOf(SDL_Window* window);
// The descriptor of the X11 connection SDL reads the window's events from; -1 elsewhere.
int X11ConnectionOf(SDL_Window* window);

class X11Presenter {
 public:
  X11Presenter();
  ~X11Presenter();
  X11Presenter(const X11Presenter&) = delete;
  X11Presenter& operator=(const X11Presenter&) = delete;

  // Binds to the X11 window `window` on the server in $DISPLAY, with an image of
  // width x height. False when the server cannot be reached or the window's pixels are not
  // 0x00RRGGBB words; nothing stays open then. A presenter already open is closed first.
  bool Open(unsigned long window, std::int32_t width, std::int32_t height);
  void Close();
  bool is_open() const;

  // Memory to draw into, width x height pixels in rows of exactly the width, holding zeros at
  // first. Null when closed.
  std::uint32_t* pixels();

  // Copies the `areas` of `pixels` (0x00RRGGBB, rows of `stride` pixels, covering the image)
  // aside for the presenter's thread, which copies them into the image and, when `put`, sends
  // them to the window. Areas are cut to the image. Returns without waiting for the thread or
  // the server, unless the thread is a whole frame behind; `pixels` may change as soon as it
  // returns.
  void Present(const std::uint32_t* pixels, std::int32_t stride, std::span<const Rect> areas,
               bool put);

  // Hands the whole image to the server again, for a window that lost its pixels.
  void PutAll();

  // Waits until the server has handled every frame handed over, so that the window shows
  // them.
  void Finish();

 private:
  struct State;
  struct Batch;
  static void Run(State& s);

  std::unique_ptr<State> state_;
};

}  // namespace stage
