#!/usr/bin/env bash
# Builds the GIF decoding benchmark in build-bench (Release) and runs it: five repetitions of
# each benchmark, interleaved with the other contenders' so that a busy moment of the shared
# machine does not fall on one contender alone, then the table of medians with the slowest and
# fastest repetition and the speed ratios. Besides the generated roses it measures three of the
# show's own pictures (a rose, a greeting, the cake). Arguments go to the benchmark: Google
# Benchmark flags (--benchmark_filter=...) and further GIF files.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
generator=()
if command -v ninja >/dev/null 2>&1 && [ ! -f "$build/CMakeCache.txt" ]; then generator=(-G Ninja); fi
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DSHOW_BUILD_TESTS=OFF \
  -DSHOW_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target picture_bench --parallel 2 >/dev/null
"$build/bench/picture/picture_bench" --benchmark_min_time=0.2 --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true \
  "$root/media/RosePic15.gif" "$root/media/GreetingPic2.gif" "$root/media/CakePic.gif" "$@"
