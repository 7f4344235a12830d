#!/usr/bin/env bash
# The whole show's preview at 1280x720 30 fps against its H.264 encoder alone, side by side in
# one run: x264-alone (bench/preview/x264_alone.cpp) opens the encoder exactly as the preview
# does and encodes the very frames the preview encodes, dumped once beforehand with --yuv, into
# an MP4. Both videos must hold the same frames at the same size, and the same bytes. Then the
# preview at 1920x1080 30 fps against real time.
#
# Reports medians with min-max of RUNS runs: wall time, CPU time (user + system) and peak
# memory (maximum resident set). Targets: the preview at most 1.15x the encoder alone's wall
# time and at most 160 MB at 720p; at 1080p at least 3x real time.
#
#   bench/preview/run.sh [BUILD_DIR] [RUNS]     (default build/ and 3; builds it first)
#
# Needs about 6 GB of free space in $TMPDIR (default /tmp) for the 720p frames.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
runs=${2:-3}
if [ -z "${1:-}" ]; then (cd "$root" && scripts/build >/dev/null); fi
preview=$build/tools/birthday-preview
alone=$build/bench/preview/x264-alone
for program in "$preview" "$alone"; do
  [ -x "$program" ] || { echo "run.sh: $program is missing; build it first" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-preview.XXXXXX")
trap 'rm -rf "$work"' EXIT
free_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_kb" -lt 8000000 ]; then
  echo "run.sh: $work has $((free_kb / 1024)) MB free; the 720p frames need about 6 GB" >&2
  exit 2
fi

show_seconds=145.3  # where the show ends itself (birthday-preview's progress bar knows it too)

# Runs a command under /usr/bin/time; appends "wall cpu peak_kb" to the file $1.
timed() {
  local into=$1
  shift
  /usr/bin/time -o "$work/time" -f '%e %U %S %M' "$@" >/dev/null 2>"$work/stderr" || {
    echo "run.sh: failed: $*" >&2
    cat "$work/stderr" >&2
    exit 1
  }
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time" >>"$into"
}

# "median (min-max)" of column $2 of file $1, scaled by $3 (default 1), with format $4.
summary() {
  sort -n -k"$2","$2" "$1" | awk -v c="$2" -v s="${3:-1}" -v f="${4:-%.1f}" '
    { v[NR] = $c / s }
    END {
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf f " (" f "-" f ")", m, v[1], v[NR]
    }'
}
median() {
  sort -n -k"$2","$2" "$1" | awk -v c="$2" '{ v[NR] = $c }
    END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The frames of a video: "frames width height".
frames_of() {
  ffprobe -v error -count_packets -select_streams v:0 \
    -show_entries stream=nb_read_packets,width,height -of csv=p=0 "$1" |
    awk -F, '{ print $3, $1, $2 }'
}
video_md5() { ffmpeg -v error -i "$1" -map 0:v -c copy -f md5 - 2>/dev/null; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
"$preview" --yuv "$work/frames.yuv" 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
frame_bytes=$((1280 * 720 * 3 / 2))
dumped=$(($(stat -c %s "$work/frames.yuv") / frame_bytes))

# Turn about, so that a change in the machine's load falls on both alike.
: >"$work/preview720" >"$work/alone720"
for ((i = 1; i <= runs; i++)); do
  if ((i % 2)); then
    timed "$work/preview720" "$preview" --out "$work/preview.mp4"
    timed "$work/alone720" "$alone" 1280 720 30 "$work/frames.yuv" "$work/alone.mp4"
  else
    timed "$work/alone720" "$alone" 1280 720 30 "$work/frames.yuv" "$work/alone.mp4"
    timed "$work/preview720" "$preview" --out "$work/preview.mp4"
  fi
done
rm -f "$work/frames.yuv"

failed=0
preview_frames=$(frames_of "$work/preview.mp4")
alone_frames=$(frames_of "$work/alone.mp4")
if [ "$preview_frames" != "$alone_frames" ] || [ "${preview_frames%% *}" != "$dumped" ]; then
  echo "FAILED: frames, width, height differ: preview $preview_frames," \
    "x264-alone $alone_frames, $dumped frames dumped"
  failed=1
fi
same_bytes=no
[ "$(video_md5 "$work/preview.mp4")" = "$(video_md5 "$work/alone.mp4")" ] && same_bytes=yes

: >"$work/preview1080"
for ((i = 1; i <= runs; i++)); do
  timed "$work/preview1080" "$preview" --size 1920x1080 --out "$work/preview1080.mp4"
done
frames1080=$(frames_of "$work/preview1080.mp4")
if [ "$frames1080" != "${preview_frames%% *} 1920 1080" ]; then
  echo "FAILED: the 1080p video holds $frames1080 (frames width height)"
  failed=1
fi

echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "Whole show at 1280x720 30 fps, $runs runs each, median (min-max)"
echo "  frames: preview $preview_frames, x264-alone $alone_frames (frames width height);" \
  "same video bytes: $same_bytes"
printf '  %-17s wall %s s, cpu %s s, peak %s MB\n' birthday-preview \
  "$(summary "$work/preview720" 1)" "$(summary "$work/preview720" 2)" \
  "$(summary "$work/preview720" 3 1024 %.0f)"
printf '  %-17s wall %s s, cpu %s s, peak %s MB\n' x264-alone \
  "$(summary "$work/alone720" 1)" "$(summary "$work/alone720" 2)" \
  "$(summary "$work/alone720" 3 1024 %.0f)"
# Each preview run against the encoder's run beside it, which met much the same load.
paste -d' ' "$work/preview720" "$work/alone720" |
  awk '{ print $1 / $4, $2 / $5 }' >"$work/ratios"
awk -v p="$(median "$work/preview720" 1)" -v a="$(median "$work/alone720" 1)" \
  -v pc="$(median "$work/preview720" 2)" -v ac="$(median "$work/alone720" 2)" \
  -v m="$(median "$work/preview720" 3)" 'BEGIN {
    printf "  preview / x264 alone, of the medians: wall %.2fx (target <= 1.15x), cpu %.2fx\n",
      p / a, pc / ac
    printf "  preview peak memory: %.0f MB (target <= 160 MB)\n", m / 1024 }'
printf '  preview / x264 alone, run by run: wall %s, cpu %s\n' \
  "$(summary "$work/ratios" 1 1 %.2fx)" "$(summary "$work/ratios" 2 1 %.2fx)"
echo
echo "Whole show at 1920x1080 30 fps, $runs runs: $frames1080 (frames width height)"
printf '  birthday-preview  wall %s s, cpu %s s, peak %s MB\n' "$(summary "$work/preview1080" 1)" \
  "$(summary "$work/preview1080" 2)" "$(summary "$work/preview1080" 3 1024 %.0f)"
awk -v w="$(median "$work/preview1080" 1)" -v c="$(median "$work/preview1080" 2)" \
  -v s="$show_seconds" -v n="$(nproc)" 'BEGIN {
    printf "  speed: %.2fx real time (%.1f s of show; target >= 3x)\n", s / w, s
    printf "  (its cpu time on %d cores, all its own, would take %.1f s: %.2fx real time)\n",
      n, c / n, s * n / c }'
exit "$failed"
