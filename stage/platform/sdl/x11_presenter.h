#pragma once
// Frames put into an X11 window through a shared-memory image, without waiting for the X
// server: the server copies the image into the window while the program goes on (or sleeps in
// a delay), and the image is written again only once the server has reported the last copy
// done, which it nearly always has by then. SDL's window surface waits for the server after
// every frame instead, and on a busy machine that wait costs more than the frame itself.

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
  // width x height. False when the server cannot be reached, offers no shared memory (a
  // remote display, say), or the window's pixels are not 0x00RRGGBB words; nothing stays open
  // then. A presenter already open is closed first.
  bool Open(unsigned long window, std::int32_t width, std::int32_t height);
  void Close();
  bool is_open() const;

  // The image's own pixels, rows of exactly its width, for a caller that draws straight into
  // it: Present then copies nothing, and the caller calls Finish before each change. Null
  // when closed or when the server pads the image's rows.
  std::uint32_t* pixels();

  // Copies the `areas` of `pixels` (0x00RRGGBB, rows of `stride` pixels, covering the image)
  // into the image, unless `pixels` is the image itself, and, when `put`, hands them to the
  // server for the window. Areas are cut to the image. Returns without waiting for the server.
  void Present(const std::uint32_t* pixels, std::int32_t stride, std::span<const Rect> areas,
               bool put);

  // Hands the whole image to the server again, for a window that lost its pixels.
  void PutAll();

  // Waits, for at most a second, until the server has taken every frame handed to it: after
  // that the image may change.
  void Finish();

 private:
  struct State;
  void Put(std::span<const Rect> areas);

  std::unique_ptr<State> state_;
};

}  // namespace stage
