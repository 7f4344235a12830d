#include "stage/platform/sdl/abrupt_end.h"

#include <X11/Xlib.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "stage/sound/sound.h"

namespace stage {
namespace {

// Only the first reason to end is reported and acted on; a second (the display lost while a
// signal is being handled, two threads meeting the broken connection) waits for it.
std::atomic<bool> g_ending{false};

[[noreturn]] void EndNow(int status, const char* why) {
  if (g_ending.exchange(true)) {
    for (;;) pause();
  }
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why);
  std::fflush(stderr);
  // The players close their devices, so that the sound server stops the sound now rather than
  // when it notices the process has gone. A player stuck in its device is not waited for long.
  StopSound();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (LiveSoundThreads() > 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  _exit(status);
}

int OnDisplayLost(Display* display) {
  char why[256];
  std::snprintf(why, sizeof why, "the connection to the display %s was lost",
                display != nullptr ? DisplayString(display) : "");
  EndNow(1, why);
}

}  // namespace

void EndOnSignals() {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
  try {
    std::thread([signals] {
      int signal = 0;
      while (sigwait(&signals, &signal) != 0) {
      }
      char why[64];
      std::snprintf(why, sizeof why, "ended by %s", signal == SIGINT ? "SIGINT" : "SIGTERM");
      EndNow(128 + signal, why);
    }).detach();
  } catch (const std::system_error&) {
    // Without the thread the signals would never be taken: let them end the process as before.
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  }
}

void EndWhenTheDisplayIsLost() {
  XSetIOErrorHandler(OnDisplayLost);
}

}  // namespace stage
