// How much of its time a busy thread loses to the machine beneath it, and how often touching
// a frame's worth of memory after a sleep is slowed down.
//
//   host-stalls [SECONDS]          (default 5)
//   host-stalls --probe SECONDS    (only the probe below, for SECONDS)
//
// Spins on the steady clock and adds up every gap longer than half a millisecond. On a quiet
// machine the loss is near nothing; on a crowded virtual machine whole tens of milliseconds go
// missing at a time, and every wait and every frame of the show can end that much late.
//
// Then sleeps a quarter of a second twenty times, as the show does between its steps, and
// copies 8 MB (a 1920 x 1080 frame) after each sleep. Some virtual machines make memory that
// was idle slow to touch again: the copy, about a millisecond otherwise, then takes tens of
// milliseconds now and then, and so does any drawing that touches as many pages.
//
// Last, a probe: ten times a second, a fixed piece of arithmetic is timed. Run beside the show,
// it tells whether the machine was slower during a measurement than before it: a neighbour on
// the host that takes the caches or the processor slows the show's every step as much, and the
// show's CPU share grows with it.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

void MeasureStalls(double seconds) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(seconds));
  Clock::time_point last = start;
  double lost = 0, longest = 0;
  int gaps = 0;
  for (Clock::time_point now = start; now < end; now = Clock::now()) {
    const double gap = Ms(now - last).count();
    if (gap > 0.5) {
      lost += gap;
      longest = std::max(longest, gap);
      ++gaps;
    }
    last = now;
  }
  const double total = Ms(last - start).count();
  std::printf("host stalls: %.1f %% of %.1f s lost in %d gaps over 0.5 ms, longest %.1f ms\n",
              100 * lost / total, total / 1000, gaps, longest);
}

void MeasureCopiesAfterSleep() {
  constexpr int kRounds = 20;
  std::vector<char> from(8 << 20, 1), to(8 << 20, 2);
  std::vector<double> times;
  for (int i = 0; i < kRounds; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const Clock::time_point t0 = Clock::now();
    std::memcpy(to.data(), from.data(), to.size());
    times.push_back(Ms(Clock::now() - t0).count());
    from[std::size_t(i)] = to[std::size_t(i) + 1];  // the copy is used
  }
  std::sort(times.begin(), times.end());
  const auto slow = std::count_if(times.begin(), times.end(), [](double t) { return t > 5; });
  std::printf("8 MB copy after a sleep: median %.1f ms, %ld of %d over 5 ms, longest %.1f ms\n",
              times[kRounds / 2], long(slow), kRounds, times.back());
}

void Probe(double seconds) {
  std::vector<double> times;
  std::uint32_t x = 1;
  const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < 200000; ++i) x = x * 1664525u + 1013904223u;
    times.push_back(Ms(Clock::now() - t0).count() * 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (times.empty() || x == 0) return;
  std::sort(times.begin(), times.end());
  std::printf("probe: median %.0f us, 90th percentile %.0f us (%zu rounds)\n",
              times[times.size() / 2], times[times.size() * 9 / 10], times.size());
}

}  // namespace

int main(int argc, char** argv) {
  const bool probe_only = argc > 1 && std::strcmp(argv[1], "--probe") == 0;
  const char* number = probe_only ? (argc > 2 ? argv[2] : "") : (argc > 1 ? argv[1] : "5");
  const double seconds = std::atof(number);
  if (!(seconds > 0 && seconds <= 600)) {
    std::fprintf(stderr,
                 "usage: host-stalls [SECONDS] | host-stalls --probe SECONDS"
                 "   (0 < SECONDS <= 600)\n");
    return 2;
  }
  if (!probe_only) {
    MeasureStalls(seconds);
    MeasureCopiesAfterSleep();
  }
  Probe(probe_only ? seconds : 3);
}
