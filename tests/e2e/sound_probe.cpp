// Plays one WAVE file through the stage's player on SDL's audio output in real time, as the show
// does, and prints when each thing happened, for the end-to-end sound test that records a sound
// server's output and lines it up with these moments.
//
//   sound_probe CLIP.wav [--stop-at MS]
//
// Prints "driver <SDL's audio driver>", "play <us>", then "stop <us>" when --stop-at is given, then
// "silent <us>" once the player has ended; times on CLOCK_REALTIME in microseconds, which parec's
// recording is aligned to by the test. Exit code 0, or 1 when the clip is refused or does not end
// within 600 s.

#include <SDL.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "stage/core/clock.h"
#include "stage/platform/sdl/sdl_audio.h"
#include "stage/sound/sound.h"

namespace {

long long RealMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * 1'000'000LL + now.tv_nsec / 1000;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--stop-at") == 0)) {
    std::fprintf(stderr, "usage: sound_probe CLIP.wav [--stop-at MS]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> clip((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
  const long stop_at = argc == 4 ? std::atol(argv[3]) : -1;

  auto clock = stage::Clock::MakeReal();
  clock->EnterThread("probe");
  int status = 0;
  {
    stage::SdlAudio sdl;
    stage::InitSound(*clock, &sdl);
    const char* driver = SDL_GetCurrentAudioDriver();
    std::printf("driver %s\n", driver != nullptr ? driver : "none");
    std::printf("play %lld\n", RealMicroseconds());
    if (!stage::PlaySound(std::span<const std::uint8_t>(clip))) {
      std::fprintf(stderr, "sound_probe: the clip is refused\n");
      status = 1;
    } else {
      if (stop_at >= 0) {
        clock->Sleep(stage::Milliseconds(stop_at));
        std::printf("stop %lld\n", RealMicroseconds());
        stage::StopSound();
      }
      if (!stage::WaitUntilSilent(clock->Now() + stage::Milliseconds(600'000))) status = 1;
      std::printf("silent %lld\n", RealMicroseconds());
    }
    std::fflush(stdout);
    stage::ShutdownSound();
  }
  clock->LeaveThread();
  return status;
}
