#pragma once
// The desktop backend on SDL2: one borderless window, full screen on the primary display,
// always on top and kept off the taskbar, showing the compositor's framebuffer by its dirty
// parts (through a streaming texture with a GPU; without one through X11 images sent to the
// server on a thread of their own, or the window's own image); Esc from SDL's keyboard events;
// the primary display from RandR monitors on an X server (x11_window.h), else from SDL;
// message boxes from SDL; the real clock; SDL audio; the desktop picture from the X server's
// root window or the desktop portal.
//
// SDL's video calls all happen on the thread that opened the backend, which must be the
// thread that becomes the stage's user-interface thread.

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "stage/core/backend.h"
#include "stage/platform/sdl/connection_watcher.h"
#include "stage/platform/sdl/sdl_audio.h"
#include "stage/platform/sdl/desktop_capture.h"
#include "stage/platform/sdl/wayland_presenter.h"
#include "stage/platform/sdl/x11_presenter.h"
#include "stage/platform/sdl/x11_window.h"

namespace stage {

class SdlBackend : public Backend {
 public:
  // Starts SDL's video and makes the window, hidden; starts SDL's audio when it can (without
  // it clips play on no device). Null, with `problem` saying why, when there is no display.
  static std::unique_ptr<SdlBackend> Open(std::string& problem);
  ~SdlBackend() override;
  SdlBackend(const SdlBackend&) = delete;
  SdlBackend& operator=(const SdlBackend&) = delete;

  Clock& clock() override { return *clock_; }
  // Any thread. On the backend's own thread SDL is asked; other threads get what it said last,
  // which is renewed every time the user-interface thread takes events.
  std::int32_t ScreenWidth() override;
  std::int32_t ScreenHeight() override;
  // Any thread: SDL's message boxes have their own connection to the window system.
  void ShowErrorBox(const Text& title, const Text& text) override;
  TimePoint PollInput() override;
  void WindowShown(bool shown) override;
  void WorkerStarted() override;
  void StopAllSound() override;
  void PresentFrame(const PresentedFrame& frame) override;
  // Without a renderer, under X11 on this machine, the framebuffer is the X11 presenter's
  // drawing memory (in 2 MB pages). Presenting copies its dirty parts aside for the
  // presenter's thread, so the framebuffer may change again at once.
  std::uint32_t* FrameMemory(std::int32_t width, std::int32_t height) override;
  TimePoint RefreshInterval() override { return refresh_interval_.load(); }
  bool CaptureDesktop(DesktopPicture& desktop) override;

  // The name of the SDL renderer in use, for measurements.
  std::string renderer_name() const;

 protected:
  void ExitProcess(int code) override;

 private:
  SdlBackend();
  bool MakeWindow(std::string& problem);
  bool CreateWindow(std::string& problem);
  void ReadDisplay();
  bool OnVideoThread() const { return std::this_thread::get_id() == video_thread_; }
  bool EnsureTexture(std::int32_t width, std::int32_t height);
  void PlaceWindow(const Rect& place);
  // Full screen on the primary display, or a window of its own place and size.
  void ShowFullScreen(bool full_screen);
  void PresentThroughTexture(const PresentedFrame& frame);
  void PresentThroughSurface(const PresentedFrame& frame);
  // True when frames of this size go through the X11 presenter (opened on first use).
  bool UseX11Presenter(std::int32_t width, std::int32_t height);
  void PresentThroughX11(const PresentedFrame& frame);
  // True when frames go through the Wayland presenter (opened on first use).
  bool UseWaylandPresenter();
  void PresentThroughWayland(const PresentedFrame& frame);
  // The frame's dirty parts (or all of it), cut to a width x height target.
  static std::vector<SDL_Rect> Areas(const PresentedFrame& frame, bool whole, std::int32_t width,
                                     std::int32_t height);

  std::unique_ptr<Clock> clock_;
  const std::thread::id video_thread_;
  bool video_started_ = false;

  SDL_Window* window_ = nullptr;
  // With a GPU the frame goes through a streaming texture; without one (no renderer) it is
  // copied straight into the window's own image, which keeps its pixels between frames.
  SDL_Renderer* renderer_ = nullptr;
  SDL_Surface* surface_ = nullptr;  // the window image the last frame went into
  SDL_Texture* texture_ = nullptr;
  std::int32_t texture_width_ = 0, texture_height_ = 0;
  std::optional<Rect> window_place_;  // where the window stands, in the stage's coordinates
  bool shown_ = false;
  bool presented_ = false;   // the texture or window image holds a whole frame
  bool push_whole_ = false;  // the window was shown: the next present shows all of it

  bool full_screen_ = false;  // what the window last asked for

  // The primary display, as last read on the video thread: on an X server its primary
  // monitor, elsewhere SDL's first display.
  X11Monitors monitors_;
  std::optional<int> monitor_index_;  // its number for X11 window managers
  std::atomic<std::int32_t> display_x_{0}, display_y_{0}, display_width_{0}, display_height_{0};
  std::atomic<TimePoint> refresh_interval_{Milliseconds(1000) / 60};

  DesktopCapture capture_;
  // Without a renderer, under X11 on this machine, frames go to the server without waiting
  // for it; elsewhere through the window surface.
  X11Presenter presenter_;
  std::int32_t presenter_width_ = 0, presenter_height_ = 0;  // the size last tried
  // On Wayland, frames go through shared memory.
  WaylandPresenter wayland_presenter_;
  bool wayland_tried_ = false;
  std::optional<DesktopPicture> hidden_desktop_;  // taken while the window was hidden
  std::optional<TimePoint> hidden_captured_at_;    // when, on the clock

  std::unique_ptr<SdlAudio> audio_;

  // Under X11 the user-interface thread sleeps until the window's connection has something,
  // from the time the window first shows.
  ConnectionWatcher input_watcher_;
  bool watch_tried_ = false;
};

}  // namespace stage
