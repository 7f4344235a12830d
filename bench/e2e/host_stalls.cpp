// How much of its time a busy thread loses to the machine beneath it.
//
//   host-stalls [SECONDS]     (default 5)
//
// Spins on the steady clock and adds up every gap longer than half a millisecond. On a quiet
// machine the loss is near nothing; on a crowded virtual machine whole tens of milliseconds go
// missing at a time, and every wait and every frame of the show can end that much late.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  using Ms = std::chrono::duration<double, std::milli>;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  if (!(seconds > 0 && seconds <= 600)) {
    std::fprintf(stderr, "usage: host-stalls [SECONDS]   (0 < SECONDS <= 600)\n");
    return 2;
  }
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
