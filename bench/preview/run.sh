#!/usr/bin/env bash
# Times birthday-preview rendering the whole show at its defaults (1280 x 720, 30 fps) and
# reports what ffprobe sees in the file. Target: under 90 s of wall time on a 2-core machine.
#
#   bench/preview/run.sh [BUILD_DIR]        (default build/; builds it first)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
if [ -z "${1:-}" ]; then (cd "$root" && scripts/build >/dev/null); fi
work=$(mktemp -d /tmp/bench-preview.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/time -f '%e s wall, %U s user, %S s system, %M KiB peak' \
  "$build/tools/birthday-preview" --out "$work/show.mp4" 2>&1 | tail -2
ffprobe -v error -show_entries stream=codec_name,width,height,r_frame_rate,duration \
  -of compact=p=0 "$work/show.mp4"
