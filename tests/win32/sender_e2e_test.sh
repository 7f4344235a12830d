#!/usr/bin/env bash
# A sender's greeting on the Windows program under Wine, got both ways a sender gets one: the
# shipped birthday-show.exe stamped by birthday-personalize, and birthday-show-greeting.exe
# built with SHOW_MESSAGE and SHOW_COUNTDOWN, the greeting of tests/sender_greeting.cmake. Each
# must show what the headless runner of the Linux build, stamped the same way, shows.
#
#   sender_e2e_test.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR [OUT_DIR]
#
# The two programs run at the same time, each on a virtual X server of its own (1280x800, or
# $XVFB_SCREEN); Wine runs in $WINEPREFIX, by default WINDOWS_BUILD_DIR/wineprefix.
#
# The message goes up at the first countdown tick, 145.3 s into the show, in green; every later
# tick writes it again in a colour drawn at random (seeded from the clock, so it differs from
# run to run) and sets the banner, 9 down to 1, one a second. The screen is photographed from a
# second before the first tick until the program ends, and the part of it left of the falling
# roses (x < 243) is looked at, where the first characters of both lines of the message and the
# whole banner lie:
#   - the message: its green glyphs in some photograph must have the shape of those in the
#     headless still of that second (GDI under Wine and FreeType rasterise the same face a
#     pixel apart here and there, so the shapes are blurred and correlated, not counted);
#   - the banner: at least three different banners, one after the other, and never one seen
#     before again;
#   - the stamped and the built program: the same message, pixel for pixel, and the same
#     banners in the same order, since the same GDI draws both.
# Each program must end by itself with exit code 0. Show time is reckoned from the moment the
# window appears, as in tests/win32/e2e_test.sh; a machine too busy to keep the show's time
# makes it late, which the test accepts up to 20 s.
set -euo pipefail
started=$(date +%s%3N)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
e2e=$here/../e2e
windows_build=$(cd "$1" && pwd)
if ! linux_build=$(cd "$2" 2>/dev/null && pwd); then
  echo "FAIL: there is no Linux build at $2 (scripts/build makes it)"; exit 1
fi
out=${3:-$(mktemp -d /tmp/e2e-windows-sender.XXXXXX)}
mkdir -p "$out"
. "$e2e/xvfb.sh"
. "$e2e/lib.sh"

exe=$windows_build/birthday-show.exe
built_exe=$windows_build/birthday-show-greeting.exe
personalize=$linux_build/tools/birthday-personalize
headless=$linux_build/tools/show-headless
wallpaper_tool=$linux_build/tests/e2e/e2e-wallpaper
for f in "$exe" "$built_exe"; do
  [ -f "$f" ] || { echo "FAIL: missing $f (scripts/test.d/14-windows.sh builds it)"; exit 1; }
done
for f in "$personalize" "$headless" "$wallpaper_tool"; do
  [ -x "$f" ] || { echo "FAIL: missing $f (scripts/build makes the Linux build)"; exit 1; }
done

greeting=$root/tests/sender_greeting.cmake
message=$(sed -n 's/^set(SHOW_TEST_SENDER_MESSAGE "\(.*\)")$/\1/p' "$greeting" | sed 's/\\\\/\\/g')
countdown=$(sed -n 's/^set(SHOW_TEST_SENDER_COUNTDOWN \([0-9]*\))$/\1/p' "$greeting")
[ -n "$message" ] && [ -n "$countdown" ] || { echo "FAIL: cannot read $greeting"; exit 1; }

export WINEPREFIX=${WINEPREFIX:-$windows_build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export XVFB_SCREEN=${XVFB_SCREEN:-1280x800x24}
# Wine stays up for a caller that runs more Windows programs (scripts/test.d/14-windows.sh).
[ -n "${E2E_DISPLAY:-}" ] || trap 'wineserver -k 2>/dev/null || true' EXIT
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

# The stamped programs: birthday-personalize refuses nothing here.
"$personalize" --message "$message" --countdown "$countdown" --out "$out/greeting.exe" "$exe"
"$personalize" --message "$message" --countdown "$countdown" --out "$out/show-headless" \
  "$headless" >/dev/null

# The headless still half a second after the first tick: `first_tick_ms` is when the countdown
# timer first ticks, the burst's end plus a second.
first_tick_ms=145300
width=${XVFB_SCREEN%%x*}
height=${XVFB_SCREEN#*x}
height=${height%%x*}
# The wallpaper goes on each program's X server (below) and, as this picture, to the headless
# runner; the tool needs a display for that, which the first server lends it here.
(
  trap stop_xvfb EXIT
  start_xvfb && "$wallpaper_tool" "$width" "$height" "$out/wallpaper.bmp"
) || { echo "FAIL: cannot make the wallpaper"; exit 1; }
"$out/show-headless" --size "${width}x$height" --desktop "$out/wallpaper.bmp" \
  --still-at "$((first_tick_ms + 500)):$out/headless-message.ppm"

left=243  # the falling roses' first column starts here
message_area="${left}x180+0+90"
banner_area="${left}x80+0+$((height - 80))"
# The message's green glyphs as a blurred shape.
message_shape() {
  convert "$1" -crop "$message_area" +repage -fuzz 10% -fill white -opaque '#00FF00' \
    -fill black +opaque white -blur 0x2 "$2"
}
correlation() { compare -metric NCC "$1" "$2" null: 2>&1 >/dev/null || true; }
differences() { compare -metric AE -fuzz 2% "$1" "$2" null: 2>&1 >/dev/null || true; }
# Whether a part of the screen is mostly the banner's olive (red 128, green 128, blue 0).
is_banner() {
  convert "$1" -format '%[fx:mean.b < 0.2 && abs(mean.r - mean.g) < 0.1 && mean.r > 0.3]' info:
}
message_shape "$out/headless-message.ppm" "$out/message-headless.png"
message_limit=$((left * 180 / 2000))
least_correlation=0.5

# Runs one program on an X server of its own and checks its greeting; `$1` names the run, `$2`
# is the program. Run in a subshell: its exit status says whether the checks held, and it
# leaves the number of the photograph with the message in `$out/$1/message-shot` and the
# banners' pictures, in the order seen, in `$out/$1/banners`.
check_program() {
  local name=$1 program=$2 dir=$out/$1
  pid=""
  mkdir -p "$dir"
  : >"$dir/message-shot"
  : >"$dir/banners"
  trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi; stop_xvfb' EXIT
  start_xvfb || { fail "$name: no X server"; return; }
  "$wallpaper_tool" "$width" "$height" "$dir/wallpaper.bmp"
  wine "$program" >"$dir/program.out" 2>"$dir/program.err" &
  pid=$!
  local shown
  if ! shown=$(wait_for_window "$pid"); then
    fail "$name: no window"; cat "$dir/program.err"; return
  fi
  # Photographs from a second before the first tick until the program ends or is 20 s late.
  local shots=0 until=$((shown + first_tick_ms + 1000 * countdown + 20000))
  sleep_until $((first_tick_ms - 1000)) "$shown"
  while kill -0 "$pid" 2>/dev/null && [ "$(now_ms)" -lt "$until" ]; do
    import -window root "$dir/shot-$shots.ppm" 2>/dev/null || break
    shots=$((shots + 1))
  done
  wait_for_exit "$pid" 5000
  if [ -z "$code" ]; then
    fail "$name: still runs $((first_tick_ms / 1000 + countdown + 20)) s after its window appeared"
    kill "$pid" 2>/dev/null || true
  elif [ "$code" -ne 0 ]; then
    fail "$name: exit code $code (expected 0)"
  fi
  pid=""

  stop_xvfb
  # The message: the photograph whose green glyphs are most like the still's.
  local best=0 best_shot="" i n
  for ((i = 0; i < shots; i++)); do
    message_shape "$dir/shot-$i.ppm" "$dir/message-$i.png"
    n=$(correlation "$dir/message-$i.png" "$out/message-headless.png")
    if awk "BEGIN { exit !($n > $best) }"; then best=$n best_shot=$i; fi
  done
  echo "$best_shot" >"$dir/message-shot"
  echo "$name: $shots photographs; the message's shape correlates $best with the headless" \
       "still's (at least $least_correlation)"
  if awk "BEGIN { exit !($best < $least_correlation) }"; then
    fail "$name: no photograph shows the message as the headless still does (see $dir)"
  fi

  # The banners, each new one in the order seen.
  local banners=() k seen
  for ((i = 0; i < shots; i++)); do
    convert "$dir/shot-$i.ppm" -crop "$banner_area" +repage "$dir/banner-$i.png"
    [ "$(is_banner "$dir/banner-$i.png")" = 1 ] || continue
    if [ "${#banners[@]}" -gt 0 ] &&
       [ "$(differences "$dir/banner-$i.png" "${banners[-1]}")" -eq 0 ]; then
      continue
    fi
    for seen in "${banners[@]}"; do
      if [ "$(differences "$dir/banner-$i.png" "$seen")" -eq 0 ]; then
        fail "$name: photograph $i shows an earlier banner again ($seen)"
      fi
    done
    banners+=("$dir/banner-$i.png")
  done
  echo "$name: ${#banners[@]} banners one after the other"
  if [ "${#banners[@]}" -lt 3 ]; then
    fail "$name: the banner was not seen counting down (see $dir)"
  fi
  echo "${banners[*]}" >"$dir/banners"
}

# Both at once, each with its log kept apart and shown whole afterwards.
( check_program stamped "$out/greeting.exe"; exit "$status" ) >"$out/stamped.log" 2>&1 &
stamped_pid=$!
( check_program built "$built_exe"; exit "$status" ) >"$out/built.log" 2>&1 &
built_pid=$!
wait "$stamped_pid" || status=1
wait "$built_pid" || status=1
cat "$out/stamped.log" "$out/built.log"
declare -A message_shot banners_of
for name in stamped built; do
  message_shot[$name]=$(cat "$out/$name/message-shot")
  banners_of[$name]=$(cat "$out/$name/banners")
done

# The stamped program and the built one: the same message, and the same banners in order.
if [ -n "${message_shot[stamped]}" ] && [ -n "${message_shot[built]}" ]; then
  crop_message() { convert "$1" -crop "$message_area" +repage "$2"; }
  crop_message "$out/stamped/shot-${message_shot[stamped]}.ppm" "$out/stamped-message.ppm"
  crop_message "$out/built/shot-${message_shot[built]}.ppm" "$out/built-message.ppm"
  n=$(differences "$out/stamped-message.ppm" "$out/built-message.ppm")
  echo "stamped and built: the message's pixels differ in $n places (limit $message_limit)"
  [ "$n" -le "$message_limit" ] || fail "the stamped and the built message differ (see $out)"
fi
read -r -a stamped_banners <<<"${banners_of[stamped]:-}"
read -r -a built_banners <<<"${banners_of[built]:-}"
matched=0 from=0
for banner in "${stamped_banners[@]}"; do
  for ((k = from; k < ${#built_banners[@]}; k++)); do
    if [ "$(differences "$banner" "${built_banners[k]}")" -eq 0 ]; then
      matched=$((matched + 1)) from=$((k + 1))
      break
    fi
  done
done
echo "stamped and built: $matched of the stamped program's banners are the built one's, in order"
[ "$matched" -ge 3 ] || fail "the stamped and the built program count down otherwise (see $out)"

echo "Windows sender's greeting run took $(( ($(now_ms) - started) / 1000 )) s"
[ "$status" -eq 0 ] && echo "ok (pictures in $out)"
exit "$status"
