#!/usr/bin/env bash
# Measures the real program on a virtual X server at 1920 x 1080:
#  - the program's CPU share (user + system time of the whole process, from /proc/PID/stat)
#    while the parade waits (10 s to 40 s of show time) and during the rain (70 s to 85 s), and
#    beside it the X server's share over the same span: what the program sends costs it there;
#  - during the rain, how often each of the program's threads is switched in per second
#    (voluntary and involuntary context switches, from /proc/PID/task/TID/status): its wake-ups;
#  - the drawing overhead: the time from launch to exit minus the 145.3 s of the show's delays.
# Targets: rain below 3 % of one core for the program, parade below 1 %, overhead below 1 s.
#
# With a second build directory (the peer, for example main's build) every run runs both
# programs one after the other on the same X server, alternating which goes first, and the
# summary gives the ratios of the medians: figures from one sitting compare like with like.
#
# Before each run a busy loop measures how much time the machine itself takes away
# (bench/e2e/host_stalls.cpp). A virtual machine on a crowded host can lose several per cent
# of every second in stalls of tens of milliseconds; the guest counts them as its own time, so
# they show up in both the CPU shares and the overhead. Compare runs with similar stalls. It
# also reports how often copying a frame's worth of memory after a sleep is slowed down, and
# times a fixed piece of arithmetic ten times a second (the probe), before the run and beside
# each measurement: a probe much slower during a measurement than before it means the machine
# itself was slower then, and the show's CPU share grows as much.
#
#   bench/e2e/run.sh [BUILD_DIR [PEER_BUILD_DIR]]   (default build/; builds it first)
#   RUNS=5 bench/e2e/run.sh build /work/main/build  (the median and range of five runs each)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
if [ -z "${1:-}" ]; then (cd "$root" && scripts/build >/dev/null); fi
build=$(cd "$build" && pwd)
peer=""
if [ -n "${2:-}" ]; then peer=$(cd "$2" && pwd); fi
runs=${RUNS:-1}
. "$root/tests/e2e/xvfb.sh"
. "$root/tests/e2e/lib.sh"
for b in "$build" $peer; do
  if [ ! -x "$b/birthday-show" ]; then
    echo "bench/e2e: no program at $b/birthday-show (build it first)" >&2
    exit 2
  fi
done
work=$(mktemp -d /tmp/bench-e2e.XXXXXX)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  stop_xvfb
  rm -rf "$work"
}
trap cleanup EXIT
start_xvfb
"$build/tests/e2e/e2e-wallpaper" 1920 1080 "$work/wallpaper.bmp"

ticks=$(getconf CLK_TCK)
# utime + stime of a process, in clock ticks (fields 14 and 15 after the command's name).
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
# Each thread of the program as "label ticks switches" lines. The user-interface thread is
# the process's first; the five workers are the threads started 50 s or more into the show,
# numbered in the order they started; the others are numbered likewise (other-1 is the thread
# that waits for signals, other-2 the X11 presenter's, other-3 the one that watches the
# connection for input).
thread_figures() {
  local started
  started=$(awk '{ sub(/^.*\) /, ""); print $20 }' "/proc/$1/stat")
  for t in /proc/"$1"/task/*; do
    local stat switches
    stat=$(sed 's/^.*) //' "$t/stat" 2>/dev/null) || continue
    switches=$(awk '/^voluntary_ctxt_switches/ { v = $2 } /^nonvoluntary_ctxt_switches/ { n = $2 }
                    END { print v + n }' "$t/status" 2>/dev/null) || continue
    # tid, seconds since the process started, ticks, switches
    echo "${t##*/} $stat $switches" |
      awk -v started="$started" -v hz="$ticks" '{ print $1, ($21 - started) / hz, $13 + $14, $NF }'
  done | sort -k2,2g -k1,1n | awk -v pid="$1" '
    $1 == pid { print "user-interface", $3, $4; next }
    $2 >= 50 { print "worker-" ++workers, $3, $4; next }
    { print "other-" ++others, $3, $4 }' | sort
}

measure() {  # from_ms to_ms name out_dir [threads]
  sleep_until "$1" "$start"
  local a t0 b t1 xa xb
  a=$(cpu_ticks "$pid"); xa=$(cpu_ticks "$XVFB_PID"); t0=$(now_ms)
  [ -n "${5:-}" ] && thread_figures "$pid" >"$work/threads-a"
  # The machine's own speed meanwhile, to compare with the probe before the run.
  "$build/bench/e2e/host-stalls" --probe $((($2 - $1) / 1000 - 1)) >"$work/probe" &
  local probe=$!
  sleep_until "$2" "$start"
  b=$(cpu_ticks "$pid"); xb=$(cpu_ticks "$XVFB_PID"); t1=$(now_ms)
  [ -n "${5:-}" ] && thread_figures "$pid" >"$work/threads-b"
  local share xshare
  share=$(awk -v d=$((b - a)) -v hz="$ticks" -v ms=$((t1 - t0)) 'BEGIN { printf "%.2f", 100 * d / hz / (ms / 1000) }')
  xshare=$(awk -v d=$((xb - xa)) -v hz="$ticks" -v ms=$((t1 - t0)) 'BEGIN { printf "%.2f", 100 * d / hz / (ms / 1000) }')
  echo "$share" >>"$4/$3"
  echo "$xshare" >>"$4/$3-x"
  printf '%-8s %6s %% of one core, X server %6s %% (%d ticks in %d ms)\n' "$3" "$share" "$xshare" \
    $((b - a)) $((t1 - t0))
  if [ -n "${5:-}" ]; then
    printf '    %-26s %8s %12s\n' thread "% of core" "wake-ups/s"
    join "$work/threads-a" "$work/threads-b" | awk -v hz="$ticks" -v ms=$((t1 - t0)) -v dir="$4" '
      { cpu = 100 * ($4 - $2) / hz / (ms / 1000); wakes = ($5 - $3) / (ms / 1000)
        printf "    %-26s %8.2f %12.1f\n", $1, cpu, wakes
        print wakes >> (dir "/wake." $1); total += wakes }
      END { printf "    %-26s %8s %12.1f\n", "all threads", "", total; print total >> (dir "/wake.all-threads") }'
  fi
  wait "$probe" || true
  sed 's/^/    /' "$work/probe"
}

run_show() {  # build_dir out_dir
  echo "$1"
  start=$(now_ms)
  SDL_AUDIODRIVER=dummy "$1/birthday-show" 2>"$work/program.err" &
  pid=$!
  measure 10000 40000 parade "$2"
  measure 70000 85000 rain "$2" threads
  local code=0
  wait "$pid" || code=$?
  pid=""
  local total=$(($(now_ms) - start))
  echo "exit code $code after $total ms"
  awk -v t="$total" 'BEGIN { printf "%.2f\n", t / 1000 - 145.3 }' >>"$2/overhead"
  awk -v t="$total" 'BEGIN { printf "drawing overhead %6.2f s (end %.2f s - 145.3 s of delays)\n", t / 1000 - 145.3, t / 1000 }'
}

mkdir -p "$work/this" "$work/peer"
for run in $(seq 1 "$runs"); do
  echo "--- run $run of $runs"
  "$build/bench/e2e/host-stalls" 5
  if [ -z "$peer" ]; then
    run_show "$build" "$work/this"
  elif [ $((run % 2)) -eq 1 ]; then
    run_show "$build" "$work/this"
    run_show "$peer" "$work/peer"
  else
    run_show "$peer" "$work/peer"
    run_show "$build" "$work/this"
  fi
done

# "median (min-max)" of the numbers in a file.
spread() { sort -g "$1" | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  printf "%.2f (%.2f-%.2f)", m, v[1], v[NR] }'; }
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$(median "$1")" -v b="$(median "$2")" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }'; }

echo "--- median (min-max) of $runs run(s)${peer:+; ratio = this build / peer}"
row() {  # title file unit
  local line
  line=$(printf '%-28s %-26s' "$1" "$(spread "$work/this/$2") $3")
  if [ -n "$peer" ] && [ -s "$work/peer/$2" ]; then
    line+=$(printf ' peer %-26s %s' "$(spread "$work/peer/$2") $3" "$(ratio "$work/this/$2" "$work/peer/$2")")
  fi
  echo "$line"
}
echo "this build: $build${peer:+, peer: $peer}"
row "parade waiting, program" parade "%"
row "parade waiting, X server" parade-x "%"
row "rain, program" rain "%"
row "rain, X server" rain-x "%"
row "drawing overhead" overhead "s"
echo "wake-ups per second during the rain:"
for f in "$work"/this/wake.* "$work"/peer/wake.*; do
  [ -e "$f" ] && basename "$f"
done | sort -u | while read -r name; do
  if [ -s "$work/this/$name" ]; then
    row "  ${name#wake.}" "$name" ""
  else
    printf '  %-26s %-26s peer %s\n' "${name#wake.}" "-" "$(spread "$work/peer/$name")"
  fi
done
