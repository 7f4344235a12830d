#include "stage/platform/sdl/sdl_audio.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "stage/sound/sound.h"
#include "tests/sound/wave_builder.h"

namespace stage {
namespace {

using testing::Bytes;
using testing::Pattern;
using testing::PcmFormat;
using testing::WaveClip;

// SDL's disk driver writes what the device plays to a file, at the pace of a real device: it
// pauses for a callback's length after each. Paced faster, it would run dry whenever a busy
// machine held the player back for a moment, as a real device would at that pace.
class SdlDiskAudioTest : public ::testing::Test {
 protected:
  SdlDiskAudioTest()
      : file_(std::filesystem::temp_directory_path() /
              ("sdl-audio-test-" + std::to_string(getpid()) + ".raw")) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
    unsetenv("SDL_DISKAUDIODELAY");
    clock_->EnterThread("test");
  }
  ~SdlDiskAudioTest() override {
    clock_->LeaveThread();
    std::filesystem::remove(file_);
  }

  // Polls `condition` until it holds or `limit` has passed.
  template <typename Condition>
  static bool WaitFor(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  Bytes Written() {
    std::ifstream in(file_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  const std::filesystem::path file_;
  std::unique_ptr<Clock> clock_ = Clock::MakeReal();
};

// What the device is fed for a clip's samples: 8-bit unsigned samples widened to 16-bit signed,
// everything else as it is.
Bytes DeviceSamples(const Bytes& samples, std::uint16_t bits) {
  if (bits != 8) return samples;
  Bytes out;
  for (std::uint8_t b : samples) {
    const auto sample = static_cast<std::uint16_t>((b - 128) * 256);
    out.push_back(sample & 0xFF);
    out.push_back(sample >> 8);
  }
  return out;
}

// Checks that `written` is silence, the whole of `expected` in order, then silence again, and
// returns how many bytes of silence follow the samples.
std::size_t ExpectSamplesBetweenSilence(const Bytes& written, const Bytes& expected,
                                        std::size_t frame_bytes) {
  // Every format the device is opened in is signed: silence is zero. The samples begin with
  // the frame that holds the first byte that is not.
  const auto nonzero =
      std::find_if(written.begin(), written.end(), [](std::uint8_t b) { return b != 0; });
  if (nonzero == written.end()) {
    ADD_FAILURE() << "nothing but silence in " << written.size() << " bytes";
    return 0;
  }
  const std::size_t lead = (nonzero - written.begin()) / frame_bytes * frame_bytes;
  const auto first = written.begin() + static_cast<std::ptrdiff_t>(lead);
  if (written.size() - lead < expected.size()) {
    ADD_FAILURE() << "only " << written.size() - lead << " of " << expected.size()
                  << " bytes after the lead of " << lead;
    return 0;
  }
  const auto differ = std::mismatch(expected.begin(), expected.end(), first).first;
  EXPECT_EQ(differ, expected.end()) << "samples differ from byte " << differ - expected.begin()
                                    << " of " << expected.size() << " on";
  const auto end = first + expected.size();
  EXPECT_TRUE(std::all_of(end, written.end(), [](std::uint8_t b) { return b == 0; }))
      << "something after the samples";
  return written.end() - end;
}

TEST_F(SdlDiskAudioTest, DeviceWritesTheClipsSamplesInTheClipsFormat) {
  const struct {
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint16_t bits;
    std::size_t bytes;
  } cases[] = {
      {1, 8000, 8, 20001},  // the opening clip's format, odd length, two blocks
      {1, 8000, 8, 700},    // shorter than one callback
      {2, 11025, 8, 16000}, {1, 22050, 16, 31000}, {2, 44100, 16, 64000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + "x" + std::to_string(c.bits) + " at " +
                 std::to_string(c.rate) + ", " + std::to_string(c.bytes) + " bytes");
    const Bytes samples = Pattern(c.bytes, c.rate);
    {
      SdlAudio sdl;
      ASSERT_GE(sdl.DeviceCount(), 1);
      InitSound(*clock_, &sdl);
      ASSERT_TRUE(PlaySound(WaveClip(PcmFormat(c.channels, c.rate, c.bits), samples)));
      EXPECT_TRUE(WaitUntilSilent(clock_->Now() + Milliseconds(60000)));
      ShutdownSound();  // the player has closed its device, and with it the file
    }
    const std::uint16_t device_bits = c.bits == 8 ? 16 : c.bits;
    const std::size_t after = ExpectSamplesBetweenSilence(Written(), DeviceSamples(samples, c.bits),
                                                          c.channels * device_bits / 8);
    // A clip that ends by itself is not cut: the device goes on for the time a sound server
    // holds (two callbacks of at least 150 ms) before it is closed.
    EXPECT_GE(after, 2 * c.rate * c.channels * device_bits / 8 * 150 / 1000);
  }
}

TEST_F(SdlDiskAudioTest, ALateBlockBeforeTheFirstCallbackPutsNoSilenceInsideTheClip) {
  // CD-quality sound, whose first block is less than one callback's worth.
  const Bytes samples = Pattern(5 * 15360 + 1000, 9);
  const std::uintmax_t device_ran = 4 * 32768;  // four callbacks at this rate
  bool held = false;
  SetFeedHookForTesting([&](std::uint32_t offset) {
    if (offset == 0) return;
    // The second block waits until the device has run through several callbacks. Started at the
    // first block, it would have played that block and silence after it.
    held = WaitFor(
        [&] {
          std::error_code ignored;
          return std::filesystem::file_size(file_, ignored) >= device_ran;
        },
        std::chrono::seconds(60));
  });
  {
    SdlAudio sdl;
    InitSound(*clock_, &sdl);
    ASSERT_TRUE(PlaySound(WaveClip(PcmFormat(2, 44100, 16), samples)));
    EXPECT_TRUE(WaitUntilSilent(clock_->Now() + Milliseconds(60000)));
    ShutdownSound();
  }
  SetFeedHookForTesting({});
  EXPECT_TRUE(held) << "the device never ran while the feeder was held back";
  const Bytes written = Written();
  EXPECT_GE(written.size(), device_ran);
  ExpectSamplesBetweenSilence(written, samples, 4);
}

TEST_F(SdlDiskAudioTest, StopSoundCutsTheClipShortAndClosesTheDevice) {
  // A minute of CD-quality sound, stopped once the first block has been played: a player holds
  // at most 20 blocks, so the one at 20 blocks in waits for the first to come back.
  const Bytes samples = Pattern(60 * 176400, 3);
  SetFeedHookForTesting([](std::uint32_t offset) {
    if (offset == 20 * 15360) StopSound();
  });
  {
    SdlAudio sdl;
    InitSound(*clock_, &sdl);
    ASSERT_TRUE(PlaySound(WaveClip(PcmFormat(2, 44100, 16), samples)));
    EXPECT_TRUE(WaitUntilSilent(clock_->Now() + Milliseconds(60000)));
    ShutdownSound();
  }
  SetFeedHookForTesting({});
  const Bytes written = Written();
  const auto first =
      std::find_if(written.begin(), written.end(), [](std::uint8_t b) { return b != 0; });
  ASSERT_NE(first, written.end());
  // What was written before the stop is the clip's beginning, at least its first block, and
  // silence follows it.
  const auto differ = std::mismatch(first, written.end(), samples.begin()).first;
  EXPECT_GE(differ - first, 15360);
  EXPECT_LE(differ - first, 21 * 15360);
  EXPECT_TRUE(std::all_of(differ, written.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(SdlDiskAudioTest, OpenFailsForFormatsSdlCannotPlay) {
  SdlAudio sdl;
  const BlockDone ignore = [](int) {};
  EXPECT_TRUE(sdl.Open(PcmFormat(1, 8000, 8), ignore));
  EXPECT_TRUE(sdl.Open(PcmFormat(2, 96000, 32, 0x0003), ignore));  // float
  EXPECT_FALSE(sdl.Open(PcmFormat(2, 48000, 24), ignore));
  EXPECT_FALSE(sdl.Open(PcmFormat(1, 8000, 4, 0x0011), ignore));  // ADPCM
  EXPECT_FALSE(sdl.Open(PcmFormat(1, 8000, 8, 0x0055), ignore));  // MPEG layer 3
  EXPECT_FALSE(sdl.Open(PcmFormat(12, 8000, 16), ignore));        // more channels than SDL takes
  EXPECT_FALSE(sdl.Open(Bytes(10, 0), ignore));
}

}  // namespace
}  // namespace stage
