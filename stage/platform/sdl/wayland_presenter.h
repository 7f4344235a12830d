#pragma once
// Frames put into a Wayland window through shared memory, without SDL's renderer: on a Wayland
// session SDL can show a window's own image only through an OpenGL ES renderer, which without a
// GPU means a software rasteriser drawing the whole window for every frame. Here the parts that
// changed are copied into a shared-memory buffer the compositor is not reading, and only they
// are marked as damaged when it is attached.
//
// Buffers come from a small pool; each remembers the parts it missed while the compositor read
// it, and catches up on them when it is next written. Everything runs on the thread that owns
// SDL's video; buffer releases arrive on an event queue of the presenter's own, so that they
// never wait for SDL's event pump.

#include <cstdint>
#include <memory>
#include <span>

#include "stage/core/screen.h"

struct SDL_Window;

namespace stage {

// The descriptor of the Wayland connection of an SDL window; -1 when SDL shows it through
// another window system.
int WaylandConnectionOf(SDL_Window* window);

class WaylandPresenter {
 public:
  WaylandPresenter();
  ~WaylandPresenter();
  WaylandPresenter(const WaylandPresenter&) = delete;
  WaylandPresenter& operator=(const WaylandPresenter&) = delete;

  // Binds to the Wayland surface of `window`. False when SDL shows it through another window
  // system or the compositor offers no shared memory for 0x00RRGGBB pixels; nothing stays open
  // then.
  bool Open(SDL_Window* window);
  void Close();
  bool is_open() const { return state_ != nullptr; }

  // Copies the `areas` of the frame `pixels` (width x height, 0x00RRGGBB, rows of `width`)
  // into a free buffer. With `show` the buffer is attached to the surface with `areas`
  // damaged, or all of it with `whole`. Areas are cut to the frame.
  void Present(const std::uint32_t* pixels, std::int32_t width, std::int32_t height,
               std::span<const Rect> areas, bool show, bool whole);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace stage
