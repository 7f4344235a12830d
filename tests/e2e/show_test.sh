#!/usr/bin/env bash
# The real program on a virtual X server, against the headless runner.
#
#   show_test.sh BUILD_DIR [OUT_DIR]
#
# Uses the X server in $E2E_DISPLAY when given (scripts/test.d/06-e2e.sh starts one), else
# starts its own. A known wallpaper goes on the root window; the program is started with no
# arguments; screenshots of the root window are compared with the headless stills of the same
# show time over the same wallpaper:
#   -  8.5 s: the first heart, complete and held from 8.0 s to 9.0 s: everything compared;
#   - 62.0 s: the greeting on the frozen frame, with the rain falling: the four columns where
#     roses fall are left out (clone i of family k stands at trunc(i * (width of k + i + 130))),
#     the rest compared; a late show is given until 80 s to get there;
# then Esc during the rain must end the program with exit code 0 within two seconds.
#
# Tolerance: both pictures come from the same compositor over the same desktop, so they are
# expected to agree exactly; a pixel counts as different beyond 2 % in some channel, and at
# most 0.05 % of the compared pixels (about 1000 of 2 million) may differ. A heart one rose
# short, a shifted or rescaled frame, swapped colour channels or a desktop that was not
# captured each change tens of thousands of pixels.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
out=${2:-$(mktemp -d /tmp/e2e-show.XXXXXX)}
mkdir -p "$out"
. "$here/xvfb.sh"
. "$here/lib.sh"

program=$build/birthday-show
headless=$build/tools/show-headless
wallpaper_tool=$build/tests/e2e/e2e-wallpaper
for f in "$program" "$headless" "$wallpaper_tool"; do
  [ -x "$f" ] || { echo "missing $f (build first)"; exit 1; }
done

if [ -n "${E2E_DISPLAY:-}" ]; then
  export DISPLAY=$E2E_DISPLAY
  unset WAYLAND_DISPLAY
else
  start_xvfb
  trap stop_xvfb EXIT
fi
esc_ms=64000  # show time, like heart_ms and greeting_ms
prepare_reference "$wallpaper_tool" "$headless" "$out" "$esc_ms"

start=$(now_ms)
SDL_AUDIODRIVER=dummy "$program" >"$out/program.out" 2>"$out/program.err" &
pid=$!
if ! shown=$(wait_for_window "$pid"); then
  echo "FAIL: the program showed no window"; cat "$out/program.err"; exit 1
fi
# Show time starts as the window shows: what comes before (the desktop's photograph, the
# pictures) takes none, as in the headless runner's trace, where the window is made visible at
# 0 ms. `shown` is when xdotool saw it, within a 20 ms poll; shooting at `shown` + 8.25 s puts
# the shot at 8.25 s of show time and a little later, and the heart is held until 9.0 s.
echo "window shown $((shown - start)) ms after the launch"
sleep_until 8250 "$shown"
import -window root "$out/real-heart.png"
# The frozen greeting stays behind the rain until the burst at 89 s. On a loaded machine the
# show runs late (drawing competes for the processor), so the shot is repeated once a second
# until it matches, up to 80 s.
rain_masks="243,0 419,$height;488,0 696,$height;735,0 975,$height;984,0 1256,$height"
limit=$((width * height / 2000))
greeting_at=61800
while :; do
  sleep_until "$greeting_at" "$shown"
  import -window root "$out/real-greeting.png"
  n=$(count_differences "$out/real-greeting.png" "$out/headless-greeting.ppm" 2 "$rain_masks" \
      "$out/diff-greeting.png")
  if [ "$n" -le "$limit" ] || [ "$greeting_at" -ge 80000 ]; then break; fi
  greeting_at=$((greeting_at + 1000))
done
if [ "$greeting_at" -gt 61800 ]; then
  echo "note: the greeting matched only at $((greeting_at / 1000)) s (the show ran late)"
fi
# Esc while the rain falls: the event loop runs once the greeting is frozen behind it.
sleep_until "$(( greeting_at + 2000 > esc_ms ? greeting_at + 2000 : esc_ms ))" "$shown"
xdotool key Escape
esc_sent=$(now_ms)
code=0
wait "$pid" || code=$?
ended=$(now_ms)

status=0
if [ "$code" -ne 0 ]; then
  echo "FAIL: exit code $code after Esc (expected 0)"; status=1
fi
if [ $((ended - esc_sent)) -gt 2000 ]; then
  echo "FAIL: the program ended $((ended - esc_sent)) ms after Esc"; status=1
fi
echo "Esc: exit code $code, $((ended - esc_sent)) ms after the key"

compare_at() {
  local name=$1 masks=$2
  local n
  n=$(count_differences "$out/real-$name.png" "$out/headless-$name.ppm" 2 "$masks" \
      "$out/diff-$name.png")
  echo "$name: $n pixels differ (limit $limit)"
  if [ "$n" -gt "$limit" ]; then
    echo "FAIL: the screen at the $name differs from the headless still (see $out)"; status=1
  fi
}
compare_at heart ""
echo "greeting: $n pixels differ outside the falling columns (limit $limit)"
if [ "$n" -gt "$limit" ]; then
  echo "FAIL: the screen at the greeting differs from the headless still (see $out)"; status=1
fi

[ "$status" -eq 0 ] && echo "ok (pictures in $out)"
exit "$status"
