#!/usr/bin/env bash
# The program ended from outside, on a virtual X server of its own: SIGTERM and SIGINT end it
# with status 128 + the signal's number and one line saying so; the X server going away ends it
# with status 1 and one line naming the display; without a sound device it says so once and
# plays on. Standard error holds those lines and nothing else.
#
#   abrupt_end_test.sh PROGRAM
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
. "$here/xvfb.sh"
. "$here/lib.sh"
err=$(mktemp)
trap 'rm -f "$err"; stop_xvfb' EXIT
status=0

# Runs the program with the environment `$3...` until its window shows, then ends it with
# `$2` (a signal's name, or "display" for stopping the X server), and checks that it ended
# with status `$1` saying the lines of `expected` (regular expressions, in order).
end_with() {
  local want=$1 how=$2
  shift 2
  start_xvfb || { echo "FAIL ($how): no virtual X server"; status=1; return; }
  env "$@" "$program" 2>"$err" &
  local pid=$!
  if ! wait_for_window "$pid" >/dev/null; then
    echo "FAIL ($how): the program showed no window"; cat "$err"; status=1
    kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; stop_xvfb; return
  fi
  if [ "$how" = display ]; then stop_xvfb; else kill -s "$how" "$pid"; fi
  # Not a measure of how fast it ends: a program that does not end is stopped here, later
  # than any sound device takes to close.
  local deadline=$(($(now_ms) + 20000))
  while kill -0 "$pid" 2>/dev/null && [ "$(now_ms)" -lt "$deadline" ]; do sleep 0.02; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL ($how): the program still runs 20 s after it was ended"; kill -KILL "$pid"
  fi
  local code=0
  wait "$pid" || code=$?
  stop_xvfb
  local lines
  lines=$(cat "$err")
  local ok=1
  [ "$code" -eq "$want" ] || { echo "FAIL ($how): exit status $code, expected $want"; ok=0; }
  if [ "$(printf '%s\n' "$lines" | wc -l)" -ne "${#expected[@]}" ]; then
    echo "FAIL ($how): expected ${#expected[@]} line(s) on standard error"; ok=0
  fi
  local i=1
  for pattern in "${expected[@]}"; do
    if ! printf '%s\n' "$lines" | sed -n "${i}p" | grep -Eq "$pattern"; then
      echo "FAIL ($how): line $i does not match: $pattern"; ok=0
    fi
    i=$((i + 1))
  done
  if [ "$ok" -eq 1 ]; then
    echo "ok ($how): status $code; $(printf '%s' "$lines" | tr '\n' '|')"
  else
    echo "standard error was:"; cat "$err"; status=1
  fi
}

expected=("^birthday-show: ended by SIGTERM$")
end_with 143 TERM SDL_AUDIODRIVER=dummy
expected=("^birthday-show: ended by SIGINT$")
end_with 130 INT SDL_AUDIODRIVER=dummy
expected=("^birthday-show: the connection to the display :[0-9]+ was lost$")
end_with 1 display SDL_AUDIODRIVER=dummy
expected=("^birthday-show: no sound device could be opened, so the show plays without sound \(.+\)$"
          "^birthday-show: ended by SIGTERM$")
end_with 143 TERM SDL_AUDIODRIVER=no-such-driver
exit $status
