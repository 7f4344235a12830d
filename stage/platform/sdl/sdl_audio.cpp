#include "stage/platform/sdl/sdl_audio.h"

#include <SDL.h>
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "stage/sound/wave_format.h"

namespace stage {
namespace {

// SDL's device list is not meant to be changed from several threads at once; players open and
// close their devices from their own threads.
std::mutex& DeviceListMutex() {
  static std::mutex mutex;
  return mutex;
}

// Says once per process, in one line, that the show goes on without sound, and why.
void ReportNoSound(const char* why) {
  static std::atomic<bool> reported{false};
  if (reported.exchange(true)) return;
  std::fprintf(stderr,
               "%s: no sound device could be opened, so the show plays without sound (%s)\n",
               program_invocation_short_name, why);
  std::fflush(stderr);
}

std::optional<SDL_AudioFormat> SdlFormat(const WaveFormat& format) {
  if (!IsLinearWaveFormat(format)) return std::nullopt;
  if (format.tag == kWaveFormatPcm) {
    switch (format.bits_per_sample) {
      case 8:
        return AUDIO_S16SYS;  // widened by the stream, see SdlStream
      case 16:
        return AUDIO_S16LSB;
      case 32:
        return AUDIO_S32LSB;
    }
  } else if (format.tag == kWaveFormatIeeeFloat && format.bits_per_sample == 32) {
    return AUDIO_F32LSB;
  }
  return std::nullopt;
}

// At least 150 ms per callback, as a power of two that SDL likes. SDL's pulseaudio driver asks
// the server to hold one callback's worth, and its audio thread tops it up: a callback of 150 ms
// rides out a 100 ms stall of the process without running the server dry. Fewer callbacks also
// mean fewer wake-ups of that thread, which cost more on a busy virtual machine than the copies.
Uint16 CallbackFrames(std::uint32_t rate) {
  std::uint64_t frames = 256;
  while (frames < 32768 && frames * 1000 < std::uint64_t{rate} * 150) frames *= 2;
  return static_cast<Uint16>(frames);
}

// A callback hands its bytes to the driver, which holds up to a callback's worth in the server
// before it plays them; the server's own graph adds a little more. Once this many further
// callbacks have been asked for, a block's last byte has been played.
constexpr std::uint64_t kCallbacksUntilPlayed = 3;

// 8-bit clips are unsigned, and a sound server that fills an underrun or the end of a stream with
// zero bytes turns those into full-scale clicks. They are fed widened to signed 16 bits, where a
// zero byte is silence.
void WidenUnsigned8(const std::uint8_t* in, std::size_t n, Uint8* out) {
  for (std::size_t i = 0; i < n; ++i) {
    const auto sample = static_cast<std::int16_t>((in[i] - 128) * 256);
    std::memcpy(out + 2 * i, &sample, 2);
  }
}

class SdlStream : public AudioStream {
 public:
  SdlStream(BlockDone done, bool widen) : done_(std::move(done)), widen_(widen) {}

  bool Open(const SDL_AudioSpec& wanted) {
    SDL_AudioSpec request = wanted;
    request.callback = &SdlStream::Fill;
    request.userdata = this;
    SDL_AudioSpec obtained{};
    std::lock_guard lock(DeviceListMutex());
    // No allowed changes: the callback always sees the format asked for.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &request, &obtained, 0);
    if (device_ == 0) ReportNoSound(SDL_GetError());
    silence_ = obtained.silence;
    start_bytes_ = widen_ ? obtained.size / 2 : obtained.size;
    return device_ != 0;
  }

  ~SdlStream() override {
    if (device_ == 0) return;
    std::lock_guard lock(DeviceListMutex());
    // Returns after SDL's audio thread has left the callback for good.
    SDL_CloseAudioDevice(device_);
  }

  bool Queue(int block, std::span<const std::uint8_t> bytes) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(Pending{block, bytes});
    }
    // Devices open paused. The first callback takes a whole callback's worth at once; started
    // with less, it would play silence inside the clip if the next block came a moment late.
    held_bytes_ += bytes.size();
    if (held_bytes_ >= start_bytes_) Start();
    return true;
  }

  void Flush() override { Start(); }

  void Pause() override {
    paused_ = true;
    SDL_PauseAudioDevice(device_, 1);
  }

  void Reset() override {
    std::deque<Pending> taken;
    // Holding the device lock keeps the callback out, so no block is half-copied.
    SDL_LockAudioDevice(device_);
    {
      std::lock_guard lock(mutex_);
      taken.swap(queue_);
      handed_over_ = 0;
    }
    SDL_UnlockAudioDevice(device_);
    held_bytes_ = 0;
    for (const Pending& p : taken) done_(p.block);
  }

 private:
  struct Pending {
    int block;
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
    std::uint64_t handed_over_in = 0;  // the callback that took the last byte
  };

  void Start() {
    if (started_ || paused_) return;
    started_ = true;
    SDL_PauseAudioDevice(device_, 0);
  }

  // Copies what fits of `p` into `room` bytes at `out`; returns the bytes written.
  std::size_t Copy(Pending& p, Uint8* out, std::size_t room) const {
    const std::size_t left = p.bytes.size() - p.offset;
    if (!widen_) {
      const std::size_t n = std::min(room, left);
      std::memcpy(out, p.bytes.data() + p.offset, n);
      p.offset += n;
      return n;
    }
    const std::size_t n = std::min(room / 2, left);
    WidenUnsigned8(p.bytes.data() + p.offset, n, out);
    p.offset += n;
    return 2 * n;
  }

  // On SDL's audio thread.
  static void SDLCALL Fill(void* userdata, Uint8* out, int length) {
    RaiseCallingThread();
    auto* self = static_cast<SdlStream*>(userdata);
    // A player queues at most 20 blocks; notices are sent after the queue's lock is let go.
    std::array<int, 64> played;
    std::size_t played_count = 0;
    std::size_t left = static_cast<std::size_t>(length);
    {
      std::lock_guard lock(self->mutex_);
      const std::uint64_t now = ++self->callbacks_;
      std::deque<Pending>& queue = self->queue_;
      while (self->handed_over_ > 0 && played_count < played.size() &&
             now - queue.front().handed_over_in >= kCallbacksUntilPlayed) {
        played[played_count++] = queue.front().block;
        queue.pop_front();
        --self->handed_over_;
      }
      // Blocks handed over wait at the front of the queue until they have been played.
      while (left > 0 && self->handed_over_ < queue.size()) {
        Pending& next = queue[self->handed_over_];
        const std::size_t n = self->Copy(next, out, left);
        out += n;
        left -= n;
        if (next.offset < next.bytes.size()) break;  // the callback is full
        next.handed_over_in = now;
        ++self->handed_over_;
      }
    }
    if (left > 0) std::memset(out, self->silence_, left);
    for (std::size_t i = 0; i < played_count; ++i) self->done_(played[i]);
  }

  // SDL raises its own audio threads to time-critical, but SDL's pipewire driver calls back on
  // the thread of its PipeWire loop, which keeps the ordinary priority. There the server holds
  // only one graph cycle of sound, so a CPU hog that kept that thread waiting a cycle put
  // silence into the clip. Raised once per thread, as SDL does (nice -20 where allowed,
  // otherwise through RealtimeKit); where neither is allowed it stays as it was.
  static void RaiseCallingThread() {
    thread_local bool raised = false;
    if (raised) return;
    raised = true;
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL);
  }

  const BlockDone done_;
  const bool widen_;  // 8-bit unsigned clip, played as 16-bit signed
  SDL_AudioDeviceID device_ = 0;
  Uint8 silence_ = 0;
  std::size_t start_bytes_ = 0;  // the clip's bytes in one callback
  // The feeding thread's own.
  bool started_ = false;
  bool paused_ = false;
  std::size_t held_bytes_ = 0;
  std::mutex mutex_;
  std::deque<Pending> queue_;    // guarded by mutex_
  std::size_t handed_over_ = 0;  // guarded by mutex_: blocks at the queue's front all copied
  std::uint64_t callbacks_ = 0;  // guarded by mutex_
};

// SDL's own choice on a PipeWire server is its pulseaudio driver, through pipewire-pulse. Played
// through both on PipeWire 0.3.65 (a 44.1 kHz stereo clip, the server's recording lined up with
// it), the pipewire driver started within 21-29 ms every time and its sound ended 1-24 ms after
// the stop, where the pulseaudio driver started 20 or 210 ms late and ran on 86-125 ms after it.
// So on PipeWire the pipewire driver is asked for first; a user's SDL_AUDIODRIVER still decides.
bool PipeWireServerRunning() {
  if (std::getenv("PIPEWIRE_REMOTE") != nullptr) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && access((std::string(runtime) + "/pipewire-0").c_str(), F_OK) == 0;
}

bool StartAudio() {
  if (std::getenv("SDL_AUDIODRIVER") == nullptr && PipeWireServerRunning()) {
    SDL_SetHint(SDL_HINT_AUDIODRIVER, "pipewire");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) return true;
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);
  }
  return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

}  // namespace

SdlAudio::SdlAudio() : initialised_(StartAudio()) {
  if (!initialised_) ReportNoSound(SDL_GetError());
}

SdlAudio::~SdlAudio() {
  if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

int SdlAudio::DeviceCount() {
  if (!initialised_) return 0;
  std::lock_guard lock(DeviceListMutex());
  const int count = SDL_GetNumAudioDevices(0);
  if (count == 0)
    ReportNoSound(
        ("SDL's " + std::string(SDL_GetCurrentAudioDriver()) + " driver lists no output device")
            .c_str());
  // -1: the driver cannot list its devices, yet its default device can be opened.
  return count < 0 ? 1 : count;
}

std::unique_ptr<AudioStream> SdlAudio::Open(std::span<const std::uint8_t> format, BlockDone done) {
  if (!initialised_) return nullptr;
  const std::optional<WaveFormat> parsed = ParseWaveFormat(format);
  if (!parsed) return nullptr;
  const std::optional<SDL_AudioFormat> sdl_format = SdlFormat(*parsed);
  if (!sdl_format || parsed->channels > 255 || parsed->samples_per_second > INT32_MAX) {
    return nullptr;
  }
  SDL_AudioSpec wanted{};
  wanted.freq = static_cast<int>(parsed->samples_per_second);
  wanted.format = *sdl_format;
  wanted.channels = static_cast<Uint8>(parsed->channels);
  wanted.samples = CallbackFrames(parsed->samples_per_second);
  const bool widen = parsed->tag == kWaveFormatPcm && parsed->bits_per_sample == 8;
  auto stream = std::make_unique<SdlStream>(std::move(done), widen);
  if (!stream->Open(wanted)) return nullptr;
  return stream;
}

}  // namespace stage
