#!/usr/bin/env bash
# The Windows program under Wine on a virtual X server, against the headless runner of the
# Linux build.
#
#   e2e_test.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR [OUT_DIR]
#
# Uses the X server in $E2E_DISPLAY when given (scripts/test.d/14-windows.sh passes its own),
# else starts one of 1280x800; Wine runs in $WINEPREFIX, by default WINDOWS_BUILD_DIR/wineprefix.
# A known wallpaper goes on the root window, then:
#   - birthday-show.exe is started with no arguments. Screenshots of the root window are compared
#     with the headless stills of the same show time over the same wallpaper: the first heart,
#     complete and held from 8.0 s to 9.0 s, everything compared; the greeting at 62 s behind
#     the rain, the four columns where roses fall left out.
#   - Esc during the rain must end it with exit code 0.
#   - birthday-show-test.exe with SHOW_TEST_FATAL set must show the fatal report, a box titled
#     "错误", wait for it to be answered, and then end with -1, which Wine hands its parent as
#     255.
#
# The tolerance is the Linux end-to-end test's (tests/e2e/show_test.sh): a pixel differs beyond
# 2 % in some channel, and at most 0.05 % of the compared pixels may differ.
#
# Show time runs from the program's own start. Under Wine that comes a second or more after the
# launch (the loader, the Wine server and the DLLs come first) and the launch says nothing
# about it, so show time is reckoned from the moment the window appears instead, which is the
# program's first act after a photograph of the desktop: about 0.15 s of show time on a quiet
# machine. Two shots of the heart, at 8.0 s and 8.4 s after the window appeared, both fall in
# the hold when the window appears within 0.6 s of the start; one of them must match.
set -euo pipefail
started=$(date +%s%3N)
here=$(cd "$(dirname "$0")" && pwd)
e2e=$here/../e2e
windows_build=$(cd "$1" && pwd)
if ! linux_build=$(cd "$2" 2>/dev/null && pwd); then
  echo "FAIL: there is no Linux build at $2 (scripts/build makes it)"; exit 1
fi
out=${3:-$(mktemp -d /tmp/e2e-windows.XXXXXX)}
mkdir -p "$out"
. "$e2e/xvfb.sh"
. "$e2e/lib.sh"

exe=$windows_build/birthday-show.exe
test_exe=$windows_build/birthday-show-test.exe
headless=$linux_build/tools/show-headless
wallpaper_tool=$linux_build/tests/e2e/e2e-wallpaper
for f in "$exe" "$test_exe"; do
  [ -f "$f" ] || { echo "FAIL: missing $f (scripts/test.d/12-windows-build.sh builds it)"; exit 1; }
done
for f in "$headless" "$wallpaper_tool"; do
  [ -x "$f" ] || { echo "FAIL: missing $f (scripts/build makes the Linux build)"; exit 1; }
done

export WINEPREFIX=${WINEPREFIX:-$windows_build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  if [ -z "${E2E_DISPLAY:-}" ]; then
    wineserver -k 2>/dev/null || true
    stop_xvfb
  fi
}
trap cleanup EXIT
if [ -n "${E2E_DISPLAY:-}" ]; then
  export DISPLAY=$E2E_DISPLAY
  unset WAYLAND_DISPLAY
else
  XVFB_SCREEN=${XVFB_SCREEN:-1280x800x24} start_xvfb
fi
esc_ms=63000  # show time, like heart_ms and greeting_ms
prepare_reference "$wallpaper_tool" "$headless" "$out" "$esc_ms"

limit=$((width * height / 2000))
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

# Hiding a window makes Wine wait for the window manager to withdraw it, up to 2 s, and a bare X
# server has none: an end that takes 2 s more than on a desktop is expected here.
end_limit=5000

# --- The show: the first heart, the greeting behind the rain, Esc.
launched=$(now_ms)
wine "$exe" >"$out/program.out" 2>"$out/program.err" &
pid=$!
if ! shown=$(wait_for_window "$pid"); then
  echo "FAIL: birthday-show.exe showed no window"; cat "$out/program.err"; exit 1
fi
echo "window shown $((shown - launched)) ms after the launch (Wine's start-up included)"
window=$(xdotool search --onlyvisible --pid "$pid" | tail -n 1)

heart_shots=(8000 8400)
for at in "${heart_shots[@]}"; do
  sleep_until "$at" "$shown"
  import -window root "$out/real-heart-$at.ppm"
done
# The greeting stays behind the rain until the burst at 89 s; a show running late (a busy
# machine) is given until 70 s to get there.
rain_masks="243,0 419,$height;488,0 696,$height;735,0 975,$height;984,0 1256,$height"
greeting_at=61800
while :; do
  sleep_until "$greeting_at" "$shown"
  import -window root "$out/real-greeting.ppm"
  greeting_diff=$(count_differences "$out/real-greeting.ppm" "$out/headless-greeting.ppm" 2 \
                  "$rain_masks" "$out/diff-greeting.png")
  if [ "$greeting_diff" -le "$limit" ] || [ "$greeting_at" -ge 70000 ]; then break; fi
  greeting_at=$((greeting_at + 1000))
done
if [ "$greeting_diff" -gt "$limit" ] && command -v xwininfo >/dev/null; then
  # What is on the screen besides the show, for whoever looks into the failure.
  xwininfo -root -tree >"$out/windows.txt" 2>&1 || true
fi

# Esc while the rain falls, to the window given the keyboard: without a window manager nothing
# else gives it.
sleep_until "$(( greeting_at + 1000 > esc_ms ? greeting_at + 1000 : esc_ms ))" "$shown"
timeout 5 xdotool windowfocus --sync "$window" || echo "note: the window did not take the focus"
xdotool key Escape
esc_sent=$(now_ms)
wait_for_exit "$pid" "$end_limit"
ended=$(now_ms)
if [ -z "$code" ]; then
  fail "birthday-show.exe still runs $end_limit ms after Esc"
else
  echo "Esc: exit code $code, $((ended - esc_sent)) ms after the key"
  [ "$code" -eq 0 ] || fail "exit code $code after Esc (expected 0)"
fi

heart_matched=""
for at in "${heart_shots[@]}"; do
  n=$(count_differences "$out/real-heart-$at.ppm" "$out/headless-heart.ppm" 2 "" \
      "$out/diff-heart-$at.png")
  echo "heart, $at ms after the window appeared: $n pixels differ (limit $limit)"
  if [ "$n" -le "$limit" ] && [ -z "$heart_matched" ]; then heart_matched=$at; fi
done
if [ -z "$heart_matched" ]; then
  fail "the screen during the first heart differs from the headless still (see $out)"
elif [ "$heart_matched" != "${heart_shots[0]}" ]; then
  echo "note: the heart matched only at $heart_matched ms (the show ran late)"
fi
echo "greeting, $greeting_at ms after the window appeared: $greeting_diff pixels differ" \
     "outside the falling columns (limit $limit)"
if [ "$greeting_diff" -gt "$limit" ]; then
  fail "the screen at the greeting differs from the headless still (see $out)"
elif [ "$greeting_at" -gt 61800 ]; then
  echo "note: the greeting matched only at $((greeting_at / 1000)) s (the show ran late)"
fi

# --- The fatal report: the box waits for its answer, then the process ends with -1.
SHOW_TEST_FATAL=1 wine "$test_exe" >"$out/fatal.out" 2>"$out/fatal.err" &
pid=$!
if ! wait_for_window "$pid" '^错误$' >/dev/null; then
  fail "birthday-show-test.exe with SHOW_TEST_FATAL showed no box titled 错误"
  cat "$out/fatal.err"
else
  box=$(xdotool search --all --onlyvisible --pid "$pid" --name '^错误$' | head -n 1)
  # A keepsake of the box for whoever reads a failure; nothing is compared with it.
  import -window root "$out/fatal-box.png"
  if ! kill -0 "$pid" 2>/dev/null; then
    fail "birthday-show-test.exe ended without waiting for the box to be answered"
  else
    timeout 5 xdotool windowfocus --sync "$box" || echo "note: the box did not take the focus"
    xdotool key Return
    answered=$(now_ms)
    wait_for_exit "$pid" "$end_limit"
    if [ -z "$code" ]; then
      fail "birthday-show-test.exe still runs $end_limit ms after the box was answered"
    else
      echo "fatal report: exit status $code, $(($(now_ms) - answered)) ms after Return"
      [ "$code" -eq 255 ] || fail "exit status $code after the fatal report (expected 255)"
    fi
  fi
fi

echo "Windows end-to-end run took $(( ($(now_ms) - started) / 1000 )) s"
[ "$status" -eq 0 ] && echo "ok (pictures in $out)"
exit "$status"
