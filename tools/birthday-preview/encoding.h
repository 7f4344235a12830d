#pragma once
// What birthday-preview reads and writes through ffmpeg's libraries: an MP4 of H.264 video and
// AAC audio, PNG stills, and PNG desktop pictures. Pictures are the stage's screen format,
// 0x00RRGGBB per pixel.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stage/core/backend.h"

namespace preview {

// Audio as the device played it: interleaved samples in [-1, 1].
struct Audio {
  int sample_rate = 0;
  int channels = 0;
  std::vector<float> samples;
};

class Mp4Writer {
 public:
  // Opens `path` for writing (always as MP4, whatever its name). Width and height must be even.
  static std::unique_ptr<Mp4Writer> Open(const std::string& path, int width, int height, int fps,
                                         std::string& error);
  ~Mp4Writer();
  Mp4Writer(const Mp4Writer&) = delete;
  Mp4Writer& operator=(const Mp4Writer&) = delete;

  // The next frame, 1/fps after the one before.
  bool AddFrame(const stage::DesktopPicture& picture, std::string& error);
  // Adds the whole sound track (from the first frame's time) and closes the file.
  bool Finish(const Audio& audio, std::string& error);

 private:
  struct State;
  explicit Mp4Writer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Writes a picture as a PNG file.
bool WritePng(const stage::DesktopPicture& picture, const std::string& path, std::string& error);

// Decodes a PNG file's bytes; nothing when they are not a PNG ffmpeg can read.
std::optional<stage::DesktopPicture> DecodePng(std::span<const std::uint8_t> bytes);

// A smaller copy of a picture (area-averaged).
stage::DesktopPicture Shrink(const stage::DesktopPicture& picture, int width, int height);

}  // namespace preview
