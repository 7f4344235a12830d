#!/usr/bin/env bash
# Measures the real program on a headless sway session at 1920 x 1080, natively (SDL's wayland
# driver, frames in shared memory) against through XWayland (SDL's x11 driver, frames as X11
# images that Xwayland passes on), the two in turn run after run:
#  - launch to window shown: from starting the program until sway maps its window, the desktop
#    portal's round trip for the photograph included (target: under 1.5 s);
#  - the CPU share of the program during the rain (70 s to 85 s of show time), with sway's and
#    Xwayland's beside it: through XWayland part of the work of presenting moves to Xwayland.
# Prints the median, minimum and maximum of each figure and the native / XWayland ratio of the
# medians. The program is ended after the rain's measurement.
#
#   bench/wayland/run.sh [BUILD_DIR]     (default build/; builds it first)
#   RUNS=5 bench/wayland/run.sh          (runs per driver; 3 by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
if [ -z "${1:-}" ]; then (cd "$root" && scripts/build >/dev/null); fi
build=$(cd "$build" && pwd)
runs=${RUNS:-3}
. "$root/tests/wayland/sway_session.sh"
. "$root/tests/e2e/lib.sh"
work=$(mktemp -d /tmp/bench-wayland.XXXXXX)
chmod 755 "$work"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  stop_session
  rm -rf "$work"
}
trap cleanup EXIT
start_sway_session "$work/session" 1920x1080 >/dev/null
# sway names its socket after its pid; Xwayland runs in its session.
sway_pid=${SESSION_SWAYSOCK%.sock}
sway_pid=${sway_pid##*.}
xwayland_pid=$(pgrep -s "$(ps -o sid= -p "$sway_pid" | tr -d ' ')" -x Xwayland | head -n 1)

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
share() {  # ticks milliseconds
  awk -v d="$1" -v hz="$ticks" -v ms="$2" 'BEGIN { printf "%.2f", 100 * d / hz / (ms / 1000) }'
}

one_run() {  # driver
  local driver=$1 events start shown
  # sway announces each window it maps; its own clock is not needed, only the moment.
  exec {events}< <(exec swaymsg -s "$SESSION_SWAYSOCK" -t subscribe -m '["window"]')
  local watcher=$!
  start=$(now_ms)
  session_start env SDL_VIDEODRIVER="$driver" SDL_AUDIODRIVER=dummy "$build/birthday-show" \
    2>"$work/program.err"
  pid=$!
  local line
  while read -r -u "$events" line; do
    if [[ $line == *'"change": "new"'* && $line == *"\"pid\": $pid,"* ]]; then break; fi
  done
  shown=$(now_ms)
  kill "$watcher" 2>/dev/null || true
  exec {events}<&-
  echo $((shown - start)) >>"$work/$driver.launch"
  sleep_until 70000 "$start"
  local a s x t0 b s1 x1 t1
  a=$(cpu_ticks "$pid"); s=$(cpu_ticks "$sway_pid"); x=$(cpu_ticks "$xwayland_pid")
  t0=$(now_ms)
  sleep_until 85000 "$start"
  b=$(cpu_ticks "$pid"); s1=$(cpu_ticks "$sway_pid"); x1=$(cpu_ticks "$xwayland_pid")
  t1=$(now_ms)
  kill "$pid"; wait "$pid" 2>/dev/null || true
  pid=""
  echo "$(share $((b - a)) $((t1 - t0)))" >>"$work/$driver.rain"
  echo "$(share $((s1 - s)) $((t1 - t0)))" >>"$work/$driver.sway"
  echo "$(share $((x1 - x)) $((t1 - t0)))" >>"$work/$driver.xwayland"
  printf '%-8s launch to window %5d ms; rain: program %5s %%, sway %5s %%, Xwayland %5s %%\n' \
    "$driver" $((shown - start)) "$(tail -n 1 "$work/$driver.rain")" \
    "$(tail -n 1 "$work/$driver.sway")" "$(tail -n 1 "$work/$driver.xwayland")"
}

for run in $(seq 1 "$runs"); do
  one_run wayland
  one_run x11
done

stats() {  # file -> "median (min - max)"
  sort -n "$1" | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%g (%g - %g)", m, v[1], v[NR] }'
}
median() { stats "$1" | cut -d' ' -f1; }
echo "--- $runs runs each; median (min - max)"
for figure in launch rain sway xwayland; do
  unit="% of one core"; [ "$figure" = launch ] && unit=ms
  printf '%-9s native %-24s XWayland %-24s ratio %s  (%s)\n' "$figure" \
    "$(stats "$work/wayland.$figure")" "$(stats "$work/x11.$figure")" \
    "$(awk -v a="$(median "$work/wayland.$figure")" -v b="$(median "$work/x11.$figure")" \
      'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')" "$unit"
done
