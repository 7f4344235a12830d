#!/usr/bin/env bash
# Sound through a real sound server: PipeWire with wireplumber and pipewire-pulse on a session
# bus and in a runtime folder of this test's own, a null sink made the default, its monitor
# recorded with parec. Each recording is lined up with the clip (tests/e2e/sound_compare) and
# must hold every sample up to the stop in order, with no silence put inside, nothing at full
# scale after the clip, and the sound's end within 100 ms of the stop call. Two players:
#   - cd:      a stereo 44.1 kHz 16-bit clip through the stage's player (sound_probe), stopped
#              after 2 s, twice: once for the samples, once for the stop's timing (below);
#   - program: the real program under Xvfb, whose opening clip (8 kHz mono, 8 bits) the show
#              stops at 55.5 s of show time (show time starts as the window shows). When exactly
#              is not known outside (the show runs late on a busy machine), so the samples must
#              reach 55.5 s after the window showed and the sound's end is only reported.
# The graph runs at the clip's own rate (clock.force-rate) so the recording compares sample for
# sample, and at a fixed quantum (clock.force-quantum): at PipeWire's default quantum a machine
# with host stalls now and then cuts a gap of a few milliseconds into any stream.
# The stage's player is played at two quanta, since no one quantum serves both checks on a
# machine whose host stalls it now and then for tens of milliseconds (this one, under load):
#   - 4096 frames (93 ms at 44.1 kHz) for the samples. At 1024 frames such a stall lost a cycle
#     of the recording (1024 frames missing, or silence in their place) in 1 to 2 runs of 5, of
#     any stream, paplay's and the recorders' own included; at 2048 and 4096, none in 8.
#     A stream leaves the graph only at a cycle's boundary, so the sound's end is only reported.
#   - 1024 frames (23 ms) for the stop: the sound's end within 100 ms of the stop call. It
#     ended 30-40 ms after it at 1024 frames, 63-115 ms at 2048 beside a CPU hog, and 150-190 ms
#     at 4096. The samples are only reported.
# The program, whose stop is not timed, gets 1024 frames at 8 kHz (128 ms): SDL's pipewire driver
# keeps about one quantum of sound in the graph, and with 256 frames (32 ms) a CPU hog on both
# cores (scripts/flake-hunt) held the program's audio thread back long enough for a gap once in
# three runs.
#
#   sound_server_test.sh BUILD_DIR [OUT_DIR] [cd|program]...   (default: both; CD_RUNS=n repeats
#                                                              the first, 1 by default)
# Without PipeWire, pipewire-pulse, parec or the X tools it says so and passes.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
out=${2:-$(mktemp -d /tmp/e2e-sound.XXXXXX)}
mkdir -p "$out"
out=$(cd "$out" && pwd)
shift 2 2>/dev/null || shift $#
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(cd program)
for tool in pipewire wireplumber pipewire-pulse pactl parec pw-metadata dbus-daemon Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "NOTICE: sound_server_test skipped: $tool is not installed (scripts/setup installs it)"
    exit 0
  fi
done
. "$here/xvfb.sh"
. "$here/lib.sh"
. "$here/pipewire.sh"
trap 'stop_pipewire; stop_xvfb' EXIT
status=0

now_us() { date +%s%6N; }

# Starts the server for `$1` Hz and `$2` channels with a quantum of `$3` frames, and parec on
# the sink's monitor into `$4`; sets recording_start, the moment of the recording's first frame.
start_recording() {
  local rate=$1 channels=$2 quantum=$3 file=$4
  start_pipewire rate="$rate" channels="$channels" format=s16le || return 1
  pw-metadata -n settings 0 clock.force-rate "$rate" >/dev/null
  pw-metadata -n settings 0 clock.force-quantum "$quantum" >/dev/null
  bytes_per_second=$((rate * channels * 2))
  # The recorder is the measuring instrument, not what is measured: it runs above the tests' own
  # priority, so that a CPU hog beside the test (scripts/flake-hunt) cannot keep it from reading
  # and make the recording lose what the player did play. The player keeps its own priority.
  local raised=()
  [ "$(nice -n -15 nice 2>/dev/null)" != -15 ] || raised=(nice -n -15)
  # parec writes into a pipe; the reader's first read returns as the first bytes come, which
  # dates the recording: what came before them was captured at their rate. The reader runs at
  # the recorder's priority too, since one the hog held back would date the recording late. It
  # tells the moment through a second pipe, then copies the rest.
  local pipe=$file.pipe ready=$file.ready fd t b
  rm -f "$pipe" "$ready"
  mkfifo "$pipe" "$ready"
  "${raised[@]}" parec -d e2e_sink.monitor --raw --format=s16le --rate="$rate" \
    --channels="$channels" --latency-msec=100 >"$pipe" &
  parec_pid=$!
  "${raised[@]}" bash -c '
    dd of="$1" bs=1M count=1 status=none
    echo "$(date +%s%6N) $(stat -c %s "$1")" >"$2"
    cat >>"$1"' _ "$file" "$ready" <"$pipe" &
  reader_pid=$!
  exec {fd}<>"$ready"
  if ! read -r -t 20 -u "$fd" t b; then
    exec {fd}>&-
    echo "FAIL: parec records nothing"
    return 1
  fi
  exec {fd}>&-
  recording_start=$((t - b * 1000000 / bytes_per_second))
}

# Records until the moment `$1` (us) has been captured in `$2`, then stops the server.
finish_recording() {
  local until=$1 file=$2
  local want=$(((until - recording_start) * bytes_per_second / 1000000))
  # A recording that stalls is given up 20 s after the moment it should have reached.
  local deadline=$((until / 1000 + 20000))
  while [ "$(stat -c %s "$file")" -lt "$want" ] && [ "$(now_ms)" -lt "$deadline" ]; do
    sleep 0.01
  done
  kill "$parec_pid" 2>/dev/null
  wait "$parec_pid" 2>/dev/null
  wait "$reader_pid" 2>/dev/null  # it has copied everything once the pipe ends
  rm -f "$file.pipe" "$file.ready"
  stop_pipewire
}

# A stereo 44.1 kHz 16-bit clip of 3 s: two tones and noise, no sample 0.
make_cd_clip() {
  /usr/bin/python3 - "$1" <<'PY'
import math, random, struct, sys
rate, n = 44100, 44100 * 3
random.seed(3)
frames = bytearray()
for i in range(n):
    t = i / rate
    left = int(8000 * math.sin(2 * math.pi * 440 * t) + 3000 * math.sin(2 * math.pi * 97 * t)
               + random.randint(-500, 500)) or 1
    right = int(8000 * math.sin(2 * math.pi * 660 * t + 1) + random.randint(-500, 500)) or -1
    frames += struct.pack("<hh", left, right)
fmt = struct.pack("<HHIIHH", 1, 2, rate, rate * 4, 4, 16)
body = b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(frames)) + frames
open(sys.argv[1], "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
PY
}

# Plays the clip at a quantum of `$2` frames and checks what `$3` (a sound_compare mode) says.
run_cd() {
  local run=$1 quantum=$2 mode=$3 dir=$out/cd-$1-$2
  mkdir -p "$dir"
  [ -f "$out/cd.wav" ] || make_cd_clip "$out/cd.wav"
  start_recording 44100 2 "$quantum" "$dir/recording.raw" || { status=1; return; }
  env -u SDL_AUDIODRIVER "$build/tests/e2e/sound_probe" "$out/cd.wav" --stop-at 2000 \
    >"$dir/probe.txt" 2>"$dir/probe.err"
  local play stop silent
  play=$(awk '$1 == "play" { print $2 }' "$dir/probe.txt")
  stop=$(awk '$1 == "stop" { print $2 }' "$dir/probe.txt")
  silent=$(awk '$1 == "silent" { print $2 }' "$dir/probe.txt")
  if [ -z "$silent" ]; then
    echo "FAIL (cd $run): the player did not finish"; cat "$dir/probe.err"; status=1
    finish_recording "$(now_us)" "$dir/recording.raw"; return
  fi
  finish_recording $((silent + 700000)) "$dir/recording.raw"
  echo "cd $run, $mode at a quantum of $quantum" \
       "(SDL's $(awk '$1 == "driver" { print $2 }' "$dir/probe.txt") driver):"
  compare "$dir/recording.raw" "$out/cd.wav" "$play" "$stop" "$mode"
}

# Lines the recording `$1` up with the clip `$2` played at `$3` and stopped at `$4` (us); `$5`,
# if given, is sound_compare's mode: "late" (stopped no earlier than `$4`), "samples", "timing".
compare() {
  local code=0
  echo "recording start $recording_start, play $3, stop $4 ${5:-}" >"$1.times"
  "$build/tests/e2e/sound_compare" "$1" "$2" "$recording_start" "$3" "$4" ${5:-} >"$1.txt" ||
    code=$?
  sed 's/^/  /' "$1.txt"
  [ "$code" -eq 0 ] || status=1
}

run_program() {
  local dir=$out/program
  mkdir -p "$dir"
  start_recording 8000 1 1024 "$dir/recording.raw" || { status=1; return; }
  start_xvfb || { status=1; return; }
  env -u SDL_AUDIODRIVER "$build/birthday-show" 2>"$dir/program.err" &
  local pid=$! shown
  if ! shown=$(wait_for_window "$pid"); then
    echo "FAIL (program): no window"; cat "$dir/program.err"; status=1
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; stop_xvfb
    finish_recording "$(now_us)" "$dir/recording.raw"; return
  fi
  # The show plays its clip as the window shows and stops all sound at 55.5 s of show time; on a
  # busy machine its delays end late, so that is the earliest the stop can come.
  local play=$((shown * 1000)) stop=$(((shown + 55500) * 1000))
  finish_recording $((stop + 3000000)) "$dir/recording.raw"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  stop_xvfb
  echo "program (the show's opening clip, stopped by the show):"
  compare "$dir/recording.raw" "$here/../../media/OpeningClip.wav" "$play" "$stop" late
  if grep -v "ended by SIGTERM" "$dir/program.err" | grep -q .; then
    echo "FAIL (program): it said something on standard error:"; cat "$dir/program.err"; status=1
  fi
}

for part in "${parts[@]}"; do
  case $part in
    cd)
      for run in $(seq "${CD_RUNS:-1}"); do
        run_cd "$run" 4096 samples
        run_cd "$run" 1024 timing
      done
      ;;
    program) run_program ;;
    *) echo "sound_server_test: no part $part"; exit 2 ;;
  esac
done
[ "$status" -eq 0 ] && echo "ok (recordings in $out)"
exit "$status"
