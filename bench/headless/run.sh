#!/usr/bin/env bash
# Times the headless runner through the whole 145-second show in simulated time, at 1920 x 1080
# (what the show's scene test runs), a few times over. The tests check the simulated timeline;
# how much real time it takes is this figure.
#
#   bench/headless/run.sh [BUILD_DIR] [RUNS]    (default build/ and 3; builds it first)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
runs=${2:-3}
if [ -z "${1:-}" ]; then (cd "$root" && scripts/build >/dev/null); fi
work=$(mktemp -d /tmp/bench-headless.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for _ in $(seq "$runs"); do
  /usr/bin/time -f '%e s wall, %U s user, %S s system, %M KiB peak' \
    "$build/tools/show-headless" --size 1920x1080 --trace "$work/trace.txt" 2>&1 | tail -1
done
echo "the show's own length: 145 s"
