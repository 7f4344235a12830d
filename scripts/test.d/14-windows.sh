#!/usr/bin/env bash
# The Windows tests: the unit tests of build-windows (made by 12-windows-build.sh) under Wine on
# a virtual X server, then the program itself end to end (tests/win32/e2e_test.sh, about 75 s,
# against the headless runner of the Linux build in build/) and, beside it, a sender's greeting
# stamped into it and built into it, each to the end of the show (tests/win32/sender_e2e_test.sh,
# about 3 min). Without Wine or the X tools it says so and skips.
# suite: beside (it mostly waits on the show's own delays, as the end-to-end stages before it do)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build-windows
started=$(date +%s)
for tool in x86_64-w64-mingw32-g++-posix wine Xvfb; do
  if ! command -v "$tool" >/dev/null; then
    echo "NOTICE: 14-windows skipped: $tool is not installed (scripts/setup installs it)"
    exit 0
  fi
done
# Up to date already in the suite; run alone, the stage builds what it runs.
BUILD_DIR=$build "$root/scripts/build-windows" all >/dev/null

export WINEPREFIX=$build/wineprefix WINEDEBUG=-all
. "$root/tests/e2e/xvfb.sh"
XVFB_SCREEN=1280x800x24 start_xvfb
sender_prefix=$build/wineprefix-sender  # see 12-windows-build.sh
stop_wine() {
  wineserver -k 2>/dev/null || true
  WINEPREFIX=$sender_prefix wineserver -k 2>/dev/null || true
}
trap 'stop_wine; stop_xvfb' EXIT
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1 || true
[ -d "$sender_prefix" ] || cp -a "$WINEPREFIX" "$sender_prefix"
status=0
ctest --test-dir "$build" --output-on-failure || status=1

e2e_tools_missing=""
for tool in xdotool import compare convert; do
  command -v "$tool" >/dev/null || e2e_tools_missing="$e2e_tools_missing $tool"
done
if [ -n "$e2e_tools_missing" ]; then
  echo "NOTICE: the Windows end-to-end run skipped:$e2e_tools_missing not installed" \
       "(scripts/setup installs them)"
else
  rm -rf "$build/e2e" "$build/e2e-sender"
  mkdir -p "$build/e2e" "$build/e2e-sender"
  # Side by side, since both mostly wait on the show: the program to Esc in the rain on this
  # stage's X server, and a sender's greeting, stamped and built in, to the end of the show on
  # two X servers and a Wine server of its own.
  E2E_DISPLAY=$DISPLAY "$root/tests/win32/e2e_test.sh" "$build" "$root/build" "$build/e2e" \
    >"$build/e2e/test.log" 2>&1 &
  e2e_pid=$!
  WINEPREFIX=$sender_prefix E2E_DISPLAY=$DISPLAY "$root/tests/win32/sender_e2e_test.sh" \
    "$build" "$root/build" "$build/e2e-sender" >"$build/e2e-sender/test.log" 2>&1 &
  sender_pid=$!
  wait "$e2e_pid" || status=1
  wait "$sender_pid" || status=1
  cat "$build/e2e/test.log" "$build/e2e-sender/test.log"
fi
echo "Windows stage took $(($(date +%s) - started)) s"
exit $status
