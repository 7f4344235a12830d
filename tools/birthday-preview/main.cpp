// birthday-preview: plays the show on the headless backend in simulated time and records it,
// for the person who sends the greeting.
//
//   birthday-preview [--out FILE.mp4 | --stills DIR | --yuv FILE] [--size WxH] [--fps N]
//                    [--from S] [--to S] [--desktop FILE] [--message TEXT] [--countdown N]
//                    [--every S] [--trace FILE]
//
// A video holds every frame at its moment on the show's clock and the opening clip as the
// device played it. --stills writes a PNG every --every seconds and a contact sheet instead;
// --yuv the raw frames the encoder would take, to time an encoder alone on them.
// --message and --countdown try a message without rebuilding the program with SHOW_MESSAGE and
// SHOW_COUNTDOWN. Exits 0 when the output is complete, 2 for bad usage or an output that cannot
// be written, 1 when the render fails; nothing is left behind unless it is complete.

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "media/catalogue.h"
#include "show/show.h"
#include "show/texts.h"
#include "stage/core/stage.h"
#include "stage/core/text.h"
#include "stage/draw/drawing.h"
#include "stage/draw/font.h"
#include "stage/picture/picture.h"
#include "stage/platform/headless/headless.h"
#include "tools/birthday-preview/encoding.h"
#include "tools/birthday-preview/output.h"
#include "tools/common/args.h"

namespace {

using stage::DesktopPicture;
using stage::TimePoint;

// The program ends itself in the first countdown tick, about 145.3 s into the show, or a
// sender's countdown later; only the progress bar's estimate depends on it.
constexpr double kShowSeconds = 145.3;

[[noreturn]] void Fail(const std::string& problem, int code = 2) {
  std::fprintf(stderr, "birthday-preview: %s\n", problem.c_str());
  std::exit(code);
}

void PrintUsage() {
  std::printf(
      "usage: birthday-preview [--out FILE.mp4 | --stills DIR | --yuv FILE] [--size WxH]\n"
      "                        [--fps N] [--from S] [--to S] [--desktop FILE]\n"
      "                        [--message TEXT] [--countdown N] [--every S] [--trace FILE]\n"
      "  --out FILE     the video (H.264 and AAC in MP4); default birthday.mp4\n"
      "  --stills DIR   PNG stills and a contact sheet instead of a video\n"
      "  --yuv FILE     the video's frames as raw YUV 4:2:0 (I420), without sound\n"
      "  --size WxH     the screen the show plays on; default 1280x720\n"
      "  --fps N        frames per second; default 30\n"
      "  --from, --to   the part of the show to render, in seconds; default all of it\n"
      "  --desktop FILE a JPEG, PNG, BMP or GIF behind the window; default a made-up desktop\n"
      "  --message TEXT your message in place of the placeholder; \\n (or a real newline)\n"
      "                 breaks the line, as with birthday-personalize\n"
      "  --countdown N  seconds your message stays on screen, counted down; default 0\n"
      "  --every S      seconds between stills; default 5\n"
      "  --trace FILE   the stage's call trace\n");
}

bool ParseSeconds(std::string_view text, double& value) {
  if (text.empty()) return false;
  const std::string s(text);
  char* end = nullptr;
  errno = 0;
  value = std::strtod(s.c_str(), &end);
  return errno == 0 && *end == '\0' && std::isfinite(value) && value >= 0 && value < 1e6;
}

std::optional<DesktopPicture> LoadDesktop(const std::string& path) {
  if (auto picture = stage::DecodePictureFile(path)) {
    stage::ScreenBitmap bitmap = stage::MakeScreenBitmap(*picture);
    return DesktopPicture{bitmap.width, bitmap.height, std::move(bitmap.pixels)};
  }
  // The stage reads JPEG, BMP and GIF; PNG goes through ffmpeg's decoder.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  return preview::DecodePng(bytes);
}

struct Settings {
  std::string out = "birthday.mp4";
  std::string stills;  // empty: a video
  bool raw = false;    // the video's frames in `out`, unencoded
  int width = 1280, height = 720, fps = 30;
  double from = 0, to = std::numeric_limits<double>::infinity(), every = 5;
  std::optional<DesktopPicture> desktop;
  std::optional<std::string> message;
  std::optional<int> countdown;
  std::string trace;
};

Settings ParseArguments(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) Fail("missing value after " + std::string(arg));
      return argv[++i];
    };
    if (arg == "--out") {
      s.out = value();
      s.raw = false;
    } else if (arg == "--yuv") {
      s.out = value();
      s.raw = true;
    } else if (arg == "--stills") {
      s.stills = value();
    } else if (arg == "--size") {
      const std::string_view v = value();
      if (!tools::ParseSize(v, 2, 16384, s.width, s.height)) {
        Fail("bad size " + std::string(v) + ": --size takes WxH, each from 2 to 16384");
      }
    } else if (arg == "--fps") {
      long long fps = 0;
      if (!tools::ParseInt(value(), fps) || fps < 1 || fps > 120) Fail("--fps takes 1 to 120");
      s.fps = static_cast<int>(fps);
    } else if (arg == "--from") {
      if (!ParseSeconds(value(), s.from)) Fail("--from takes seconds (0 or more)");
    } else if (arg == "--to") {
      if (!ParseSeconds(value(), s.to)) Fail("--to takes seconds (0 or more)");
    } else if (arg == "--every") {
      if (!ParseSeconds(value(), s.every) || s.every < 0.01) Fail("--every takes seconds");
    } else if (arg == "--desktop") {
      const std::string path(value());
      s.desktop = LoadDesktop(path);
      if (!s.desktop) Fail("cannot read the desktop picture " + path + " (JPEG, PNG, BMP or GIF)");
    } else if (arg == "--message") {
      s.message = std::string(value());
    } else if (arg == "--countdown") {
      long long n = 0;
      if (!tools::ParseInt(value(), n) || n < 0 || n > 86400) Fail("--countdown takes 0 to 86400");
      s.countdown = static_cast<int>(n);
    } else if (arg == "--trace") {
      s.trace = value();
    } else if (arg == "--help" || arg == "-h") {
      PrintUsage();
      std::exit(0);
    } else {
      Fail("unknown argument " + std::string(arg) + " (see --help)");
    }
  }
  if (s.to <= s.from) Fail("--to must come after --from");
  if (s.stills.empty() && (s.width % 2 != 0 || s.height % 2 != 0)) {
    Fail("bad size " + std::to_string(s.width) + "x" + std::to_string(s.height) +
         ": a video needs an even width and height");
  }
  return s;
}

// Stills handed from the clock's thread to the thread that writes them. Bounded, so that a slow
// writer holds up the show (time stands still while the capturing thread waits) instead of
// filling the memory.
class FrameQueue {
 public:
  struct Item {
    TimePoint time = 0;
    DesktopPicture picture;
  };

  bool Push(Item item) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || items_.size() < kCapacity; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    changed_.notify_all();
    return true;
  }
  std::optional<Item> Pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    Item item = std::move(items_.front());
    items_.pop_front();
    changed_.notify_all();
    return item;
  }
  // No more pushes; what is queued can still be taken.
  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  static constexpr std::size_t kCapacity = 24;
  std::mutex mutex_;  // guards what follows
  std::condition_variable changed_;
  std::deque<Item> items_;
  bool closed_ = false;
};

// The opening clip as the device played it, from `from` until `until` on the show's clock.
preview::Audio RecordedAudio(stage::HeadlessAudio& device, TimePoint from, TimePoint until) {
  preview::Audio audio;
  const auto blocks = device.Recording();
  if (blocks.empty() || until <= from) return audio;
  struct Format {
    int tag = 0, channels = 0, rate = 0, bits = 0;
  };
  auto format_of = [&](int stream) {
    const std::vector<std::uint8_t> f = device.StreamFormat(stream);
    auto u16 = [&](std::size_t at) { return at + 1 < f.size() ? f[at] | f[at + 1] << 8 : 0; };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    Format format{u16(0), u16(2), u32(4), u16(14)};
    if (format.tag == 0xFFFE) format.tag = u16(24);  // the extensible form names it in its GUID
    return format;
  };
  const Format track = format_of(blocks.front().stream);
  if (track.channels < 1 || track.rate < 1) return audio;
  audio.sample_rate = track.rate;
  audio.channels = track.channels;
  const std::int64_t frames = (until - from) * track.rate / 1'000'000;
  audio.samples.assign(std::size_t(frames) * track.channels, 0.0f);

  std::int64_t heard_until = 0;  // frames
  for (const auto& block : blocks) {
    const Format f = format_of(block.stream);
    if (f.channels != track.channels || f.rate != track.rate) continue;
    const int bytes_per_sample = f.bits / 8;
    if (bytes_per_sample < 1 || bytes_per_sample > 4) continue;
    const std::size_t frame_bytes = std::size_t(bytes_per_sample) * f.channels;
    // A block still playing when the render stops shows nothing played yet; it plays on past
    // the end of the track, which the track's length cuts.
    const TimePoint block_length =
        TimePoint(block.samples.size() / frame_bytes) * 1'000'000 / f.rate;
    const std::size_t played = block.played == 0 && block.start + block_length > until
                                   ? block.samples.size()
                                   : block.played;
    const std::int64_t first = (block.start - from) * f.rate / 1'000'000;
    heard_until = std::max(heard_until, first + std::int64_t(played / frame_bytes));
    for (std::size_t i = 0; i * frame_bytes + frame_bytes <= played; ++i) {
      const std::int64_t at = first + std::int64_t(i);
      if (at < 0) continue;
      if (at >= frames) break;
      for (int c = 0; c < f.channels; ++c) {
        const std::uint8_t* p = &block.samples[i * frame_bytes + std::size_t(c) * bytes_per_sample];
        float v = 0;
        if (f.tag == 3 && bytes_per_sample == 4) {
          std::memcpy(&v, p, 4);
        } else if (bytes_per_sample == 1) {
          v = (p[0] - 128) / 128.0f;
        } else {
          std::int32_t s = 0;
          for (int b = 0; b < bytes_per_sample; ++b) s |= std::int32_t(p[b]) << (8 * b);
          s <<= 8 * (4 - bytes_per_sample);  // sign-extends through the top byte
          v = s / 2147483648.0f;
        }
        float& out = audio.samples[std::size_t(at) * f.channels + c];
        out = std::clamp(out + v, -1.0f, 1.0f);
      }
    }
  }
  // The track ends where the sound did: the show stops the clip long before its own end.
  audio.samples.resize(std::min(audio.samples.size(), std::size_t(heard_until) * track.channels));
  return audio;
}

// What a sender should know before sending: characters no installed face draws, and lines
// that run past the right edge of the screen the show is previewed at (the message starts at
// x = 10).
void WarnAboutTheMessage(const stage::Text& message, int width, int height) {
  const std::u32string text = stage::TextToUnicode(message);
  const auto font = stage::draw::Font::For(show::texts::MessageFont());
  std::string lacking;
  for (char32_t c : font->Lacking(text)) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    lacking +=
        (lacking.empty() ? "" : ", ") + stage::EncodeUtf8(std::u32string(1, c)) + " (" + code + ")";
  }
  if (!lacking.empty()) {
    std::fprintf(stderr, "birthday-preview: warning: no installed font draws %s\n",
                 lacking.c_str());
  }
  constexpr int kLeft = 10;
  int number = 1;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != U'\r' && text[i] != U'\n') continue;
    const int needed = kLeft + font->Measure(std::u32string_view(text).substr(start, i - start));
    if (needed > width) {
      std::fprintf(stderr,
                   "birthday-preview: warning: line %d of the message needs a screen %d px wide "
                   "(it starts at x = %d); at %dx%d its end is cut off\n",
                   number, needed, kLeft, width, height);
    }
    if (i + 1 < text.size() && text[i] == U'\r' && text[i + 1] == U'\n') ++i;
    start = i + 1;
    ++number;
  }
}

class Renderer;
Renderer* g_renderer = nullptr;

// The headless backend, with the process's end turned into the end of the render.
class PreviewBackend : public stage::HeadlessBackend {
 public:
  using HeadlessBackend::HeadlessBackend;

 protected:
  void ExitProcess(int code) override;
};

class Renderer {
 public:
  Renderer(Settings settings, PreviewBackend& backend)
      : s_(std::move(settings)), backend_(backend), started_(std::chrono::steady_clock::now()) {}

  bool video() const { return s_.stills.empty(); }

  // Opens the output; false (with `error`) when it cannot be written.
  bool Begin(std::string& error) {
    if (video()) {
      if (!preview::output::BeginFile(s_.out, error)) return false;
      writer_ = s_.raw ? preview::VideoWriter::OpenRaw(preview::output::WorkPath(), s_.width,
                                                       s_.height, error)
                       : preview::VideoWriter::Open(preview::output::WorkPath(), s_.width,
                                                    s_.height, s_.fps, error);
      if (!writer_) {
        preview::output::Abandon();
        return false;
      }
    } else if (!preview::output::BeginFolder(s_.stills, error)) {
      return false;
    }
    if (!s_.trace.empty()) {
      trace_ = std::fopen(s_.trace.c_str(), "w");
      if (trace_ == nullptr) {
        error = "cannot write " + s_.trace + ": " + std::strerror(errno);
        preview::output::Abandon();
        return false;
      }
      stage::SetTraceSink([this](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), trace_);
        std::fputc('\n', trace_);
      });
    }
    if (!video()) stills_writer_ = std::thread([this] { WriteStills(); });
    return true;
  }

  // The thread on the show's clock that takes the screen at every frame's moment.
  void StartCapture() {
    stage::StageThread capture(backend_.clock(), "preview frames", [this] { Capture(); });
    capture.Detach();
  }

  // Finishes the output and ends the process; `program_code` is the show's exit code, or
  // nothing when the render stopped at --to or at `failure`.
  [[noreturn]] void Finish(std::optional<int> program_code, std::string failure = {}) {
    std::lock_guard lock(finish_mutex_);  // whoever comes second waits for the process to end
    const TimePoint until =
        program_code ? std::min(backend_.clock().Now(), Seconds(s_.to)) : Seconds(s_.to);
    queue_.Close();
    if (stills_writer_.joinable()) stills_writer_.join();
    if (trace_ != nullptr) std::fclose(trace_);
    if (progress_shown_) std::fputc('\n', stderr);

    std::string error = !failure.empty() ? failure : encode_error_;
    if (error.empty() && program_code && *program_code != 0) {
      error = "the show ended with exit code " + std::to_string(*program_code);
    }
    if (error.empty() && frames_ == 0) error = "nothing to render before the show ends";
    if (error.empty() && video()) {
      writer_->Finish(RecordedAudio(backend_.audio(), Seconds(s_.from), until), error);
    }
    if (error.empty() && !video()) WriteContactSheet(error);
    if (error.empty()) preview::output::Commit(error);
    if (!error.empty()) {
      preview::output::Abandon();
      std::fprintf(stderr, "birthday-preview: %s\n", error.c_str());
      std::fflush(stderr);
      _exit(1);
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    std::fprintf(stderr, "birthday-preview: wrote %s: %d %s, %.1f s of show in %.1f s\n",
                 video() ? s_.out.c_str() : s_.stills.c_str(), frames_.load(),
                 video() ? "frames" : "stills", (until - Seconds(s_.from)) / 1e6, wall);
    std::fflush(stderr);
    _exit(0);
  }

 private:
  static TimePoint Seconds(double s) {
    return std::isfinite(s) ? TimePoint(std::llround(s * 1e6)) : stage::kNoDeadline;
  }

  TimePoint FrameTime(std::int64_t k) const {
    if (!video()) return Seconds(s_.from) + TimePoint(std::llround(k * s_.every * 1e6));
    return Seconds(s_.from) + k * 1'000'000 / s_.fps;
  }

  void Capture() {
    stage::Clock& clock = backend_.clock();
    for (std::int64_t k = 0;; ++k) {
      const TimePoint at = FrameTime(k);
      if (at >= Seconds(s_.to)) break;
      // The frame shows what the show has done at its moment, however the threads ran.
      clock.SleepUntilSettled(at, "the moment of the next frame");
      if (video()) {
        // The writer's one screen picture, updated where the screen changed since the frame
        // before, is the only copy of the screen a frame makes.
        stage::DesktopPicture& screen = writer_->NextPicture();
        std::string error;
        if (!writer_->AddFrame(backend_.UpdateScreenImage(screen), error)) {
          if (error.empty()) return;  // the render is finishing
          Finish(std::nullopt, error);
        }
        ++frames_;
      } else if (!queue_.Push({at, backend_.ScreenImage()})) {
        return;
      }
      ShowProgress(k + 1);
    }
    Finish(std::nullopt);
  }

  void WriteStills() {
    while (auto item = queue_.Pop()) {
      if (!encode_error_.empty()) continue;  // drain, so the clock's thread never blocks
      std::string error;
      char name[64];
      std::snprintf(name, sizeof name, "/still-%07.2fs.png", item->time / 1e6);
      if (!preview::WritePng(item->picture, preview::output::WorkPath() + name, error)) {
        encode_error_ = error;
      }
      const int w = 320, h = std::max(1, item->picture.height * w / item->picture.width);
      sheet_.push_back(preview::Shrink(item->picture, w, h));
      ++frames_;
    }
  }

  // Every still, small, in rows of five on a dark ground.
  void WriteContactSheet(std::string& error) {
    if (sheet_.empty()) return;
    constexpr int kColumns = 5, kGap = 6;
    const int cell_w = sheet_.front().width, cell_h = sheet_.front().height;
    const int columns = std::min<int>(kColumns, sheet_.size());
    const int rows = (static_cast<int>(sheet_.size()) + columns - 1) / columns;
    DesktopPicture sheet;
    sheet.width = columns * (cell_w + kGap) + kGap;
    sheet.height = rows * (cell_h + kGap) + kGap;
    sheet.pixels.assign(std::size_t(sheet.width) * sheet.height, 0x202020);
    for (std::size_t i = 0; i < sheet_.size(); ++i) {
      const int x0 = kGap + int(i % columns) * (cell_w + kGap);
      const int y0 = kGap + int(i / columns) * (cell_h + kGap);
      for (int y = 0; y < cell_h; ++y) {
        std::copy_n(&sheet_[i].pixels[std::size_t(y) * cell_w], cell_w,
                    &sheet.pixels[std::size_t(y0 + y) * sheet.width + x0]);
      }
    }
    preview::WritePng(sheet, preview::output::WorkPath() + "/contact-sheet.png", error);
  }

  void ShowProgress(std::int64_t done) {
    if (!isatty(STDERR_FILENO)) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_progress_ < std::chrono::milliseconds(200)) return;
    last_progress_ = now;
    const double end = std::min(s_.to, kShowSeconds + show::texts::SenderSettings().countdown);
    const double per_second = video() ? s_.fps : 1.0 / s_.every;
    const std::int64_t total =
        std::max<std::int64_t>(done, std::llround((end - s_.from) * per_second));
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    const double left = elapsed / done * (total - done);
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(kWidth * done / total);
    std::fprintf(stderr, "\r[%.*s%.*s] %lld/%lld frames, %3.0f s left ", filled,
                 "##############################", kWidth - filled,
                 "..............................", static_cast<long long>(done),
                 static_cast<long long>(total), left);
    progress_shown_ = true;
  }

  const Settings s_;
  PreviewBackend& backend_;
  const std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_progress_{};
  bool progress_shown_ = false;
  std::unique_ptr<preview::VideoWriter> writer_;
  std::FILE* trace_ = nullptr;
  FrameQueue queue_;  // stills on their way to their files
  std::thread stills_writer_;
  std::string encode_error_;           // the stills writer's; read after it is joined
  std::vector<DesktopPicture> sheet_;  // the stills writer's
  std::atomic<int> frames_{0};
  std::mutex finish_mutex_;
};

void PreviewBackend::ExitProcess(int code) {
  g_renderer->Finish(code);
}

}  // namespace

int main(int argc, char** argv) {
  preview::output::WatchSignals();
  Settings settings = ParseArguments(argc, argv);

  stage::HeadlessOptions options;
  options.width = settings.width;
  options.height = settings.height;
  options.keep_samples = settings.stills.empty();
  options.desktop = settings.desktop;
  show::sender::Settings& sender = show::texts::SenderSettings();
  if (settings.message) {
    const show::sender::CheckedMessage checked =
        show::sender::CheckMessage(show::sender::ExpandLineBreaks(*settings.message));
    if (!checked.refusal.empty()) Fail(checked.refusal);
    sender.stamped = true;
    sender.message = checked.text;
  }
  if (settings.countdown) sender.countdown = *settings.countdown;
  if (!sender.message.empty()) WarnAboutTheMessage(sender.message, settings.width, settings.height);

  PreviewBackend backend(options);
  Renderer renderer(std::move(settings), backend);
  g_renderer = &renderer;
  std::string error;
  if (!renderer.Begin(error)) Fail(error);

  stage::BootStage(backend, show::WindowDefinitions());
  stage::InitDrawing(backend);
  stage::SetMediaNamer([](stage::ByteSetView bytes) { return media::NameOf(bytes); });
  backend.clock().EnterThread("user interface");
  renderer.StartCapture();
  stage::RunProgram(show::ProgramStart);
}
