#pragma once
// What birthday-preview reads and writes through ffmpeg's libraries: an MP4 of H.264 video and
// AAC audio (or the raw frames), PNG stills, and PNG desktop pictures. Pictures are the stage's
// screen format, 0x00RRGGBB per pixel.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stage/core/backend.h"
#include "stage/core/screen.h"

struct AVCodecContext;

namespace preview {

// Audio as the device played it: interleaved samples in [-1, 1].
struct Audio {
  int sample_rate = 0;
  int channels = 0;
  std::vector<float> samples;
};

// The video: the screen's pictures turned into YUV 4:2:0 on a thread of the writer's own, only
// where they changed, while another thread encodes the frames before them.
class VideoWriter {
 public:
  // An MP4 of H.264 video and AAC sound at `path` (always as MP4, whatever its name). Width and
  // height must be even.
  static std::unique_ptr<VideoWriter> Open(const std::string& path, int width, int height, int fps,
                                           std::string& error);
  // The frames as raw YUV 4:2:0 (I420), one after another, as they would go to the encoder: for
  // timing the encoder alone on the very same frames.
  static std::unique_ptr<VideoWriter> OpenRaw(const std::string& path, int width, int height,
                                              std::string& error);
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // The screen picture of the next frame, for the caller to bring up to the screen: the same
  // picture every time. Waits until the frame before has been converted from it.
  stage::DesktopPicture& NextPicture();
  // Takes the picture NextPicture gave as the next frame, 1/fps after the one before; it differs
  // from the frame before only within `changed`. Waits while the frames before are a few
  // frames behind. False once the writer is finishing, or (with the reason in `error`) once a
  // frame has failed.
  bool AddFrame(std::vector<stage::Rect> changed, std::string& error);
  // Converts and encodes the frames still on their way, adds the whole sound track (from the
  // first frame's time) and closes the file.
  bool Finish(const Audio& audio, std::string& error);

 private:
  struct State;
  explicit VideoWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The preview's H.264 encoder, opened for width x height at fps; with `global_header` for
// containers that keep the stream's headers apart. Null (with `error`) when this ffmpeg has
// none or it refuses. Shared with the bench that times the encoder alone.
AVCodecContext* OpenH264(int width, int height, int fps, bool global_header, std::string& error);

// Writes a picture as a PNG file.
bool WritePng(const stage::DesktopPicture& picture, const std::string& path, std::string& error);

// Decodes a PNG file's bytes; nothing when they are not a PNG ffmpeg can read.
std::optional<stage::DesktopPicture> DecodePng(std::span<const std::uint8_t> bytes);

// A smaller copy of a picture (area-averaged).
stage::DesktopPicture Shrink(const stage::DesktopPicture& picture, int width, int height);

}  // namespace preview
