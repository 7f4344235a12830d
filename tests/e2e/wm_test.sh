#!/usr/bin/env bash
# The real program under real X11 window managers and on a screen split into RandR monitors.
#
#   wm_test.sh BUILD_DIR [OUT_DIR] [CASE...]
#
# Each case starts a virtual X server of its own with the known wallpaper on the root window,
# defines its monitors, starts its window manager and panel and waits until they are up (the
# manager answers wmctrl, the panel's space is reserved), then starts the program and takes a
# screenshot of the root window at 8.5 s, when the first heart is held (8.0 s to 9.0 s):
#   xfwm4-panel     xfwm4 with an xfce4-panel at the top of a 1920x1080 screen
#   icewm-taskbar   IceWM with its taskbar at the bottom of a 1920x1080 screen
#   monitors        no window manager; a 2560x1080 screen split into a 1280x1080 monitor on the
#                   left and the primary 1280x1080 monitor on the right
#   monitors-xfwm4  xfwm4; a 2304x1080 screen with a 1280x1080 monitor on the left and the
#                   primary 1024x768 monitor on the right (xfwm4 would make it full screen on
#                   the left one unless asked for the right one)
# Checks, each a FAIL line:
#   - the window stands exactly on the primary monitor, at its size, and is full screen;
#   - the screenshot equals, exactly, the wallpaper with the headless still of the show at the
#     primary monitor's size (over that monitor's part of the wallpaper) in the monitor's place,
#     except where a panel stands: the program photographed the panel and shows it again;
#   - where a panel stands, the program's window is the top-most one (the pointer, moved there,
#     is over it), so no live panel pixel shows.
# The program is then killed; Esc is the business of show_test.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
out=${2:-$(mktemp -d /tmp/e2e-wm.XXXXXX)}
shift $(($# >= 2 ? 2 : $#))
mkdir -p "$out"
. "$here/xvfb.sh"
. "$here/lib.sh"

program=$build/birthday-show
headless=$build/tools/show-headless
wallpaper_tool=$build/tests/e2e/e2e-wallpaper
for f in "$program" "$headless" "$wallpaper_tool"; do
  [ -x "$f" ] || { echo "missing $f (build first)"; exit 1; }
done
for tool in xfwm4 xfce4-panel icewm wmctrl xrandr dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup installs it)"; exit 1; }
done

#      name            screen    monitors: name:WxH+X+Y, * marks the primary  manager panel
cases=(
  "xfwm4-panel    1920x1080 -                                           xfwm4   top"
  "icewm-taskbar  1920x1080 -                                           icewm   bottom"
  "monitors       2560x1080 left:1280x1080+0+0,*right:1280x1080+1280+0  none    -"
  "monitors-xfwm4 2304x1080 left:1280x1080+0+0,*right:1024x768+1280+0   xfwm4   -"
)
if [ $# -gt 0 ]; then
  wanted=" $* "
  chosen=()
  for c in "${cases[@]}"; do
    read -r name _ <<<"$c"
    if [[ $wanted == *" $name "* ]]; then chosen+=("$c"); fi
  done
  cases=("${chosen[@]}")
fi

pid=""
session_pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  pid=""
  # Without their X server the manager and the panel end, and the session's bus with them.
  stop_xvfb
  if [ -n "$session_pid" ]; then
    local deadline=$(($(now_ms) + 5000))
    while kill -0 "$session_pid" 2>/dev/null && [ "$(now_ms)" -lt "$deadline" ]; do sleep 0.05; done
    kill "$session_pid" 2>/dev/null || true
    wait "$session_pid" 2>/dev/null || true
  fi
  session_pid=""
}
trap cleanup EXIT

# Defines the monitors "name:WxH+X+Y,..." on the screen: the first takes over the screen's only
# output, the others have none, as xrandr lets a user split one output.
define_monitors() {
  local first=1 spec name geometry w h xy output
  local IFS=','
  for spec in $1; do
    name=${spec%%:*}
    geometry=${spec#*:}
    w=${geometry%%x*}
    h=${geometry#*x}
    h=${h%%+*}
    xy=${geometry#"${w}x${h}"}
    # Physical sizes only matter for dots per inch: about 96.
    if [ "$first" = 1 ]; then output=screen; else output=none; fi
    xrandr --setmonitor "$name" "$w/$((w * 254 / 960))x$h/$((h * 254 / 960))$xy" "$output" \
      >/dev/null || return 1
    first=0
  done
}

# The primary monitor as WxH+X+Y: the one marked with *, else the whole screen.
primary_of() {
  local monitors=$1 screen=$2 spec
  local IFS=','
  for spec in $monitors; do
    if [[ $spec == \** ]]; then echo "${spec#*:}"; return; fi
  done
  echo "$screen+0+0"
}

# Starts the window manager `$1` (with an xfce4-panel when `$2` is not -; IceWM has its
# taskbar) in a session of its own, writing into `$3`, and waits until it answers and, with a
# panel, until the panel's space is reserved.
start_manager() {
  local manager=$1 panel=$2 dir=$3 expected
  case $manager in
    none) return 0 ;;
    xfwm4)
      expected=Xfwm4
      local channel=$dir/config/xfce4/xfconf/xfce-perchannel-xml
      mkdir -p "$channel" "$dir/cache"
      # One panel at the top, with only what draws the same every time.
      cat >"$channel/xfce4-panel.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="26"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
        <value type="int" value="3"/>
        <value type="int" value="4"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="applicationsmenu"/>
    <property name="plugin-2" type="string" value="tasklist"/>
    <property name="plugin-3" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
    </property>
    <property name="plugin-4" type="string" value="pager"/>
  </property>
</channel>
EOF
      local start_panel=""
      if [ "$panel" != - ]; then start_panel="xfce4-panel & "; fi
      # Both need a session bus (xfconfd keeps their settings); without the compositor every
      # pixel on the screen is a window's own.
      XDG_CONFIG_HOME=$dir/config XDG_CACHE_HOME=$dir/cache NO_AT_BRIDGE=1 \
        dbus-run-session -- bash -c "xfwm4 --compositor=off & $start_panel wait" \
        >"$dir/manager.log" 2>&1 &
      session_pid=$!
      ;;
    icewm)
      expected=IceWM
      mkdir -p "$dir/icewm"
      ICEWM_PRIVCFG=$dir/icewm icewm >"$dir/manager.log" 2>&1 &
      session_pid=$!
      ;;
  esac
  local deadline=$(($(now_ms) + 20000))
  until wmctrl -m 2>/dev/null | grep -q "^Name: $expected"; do
    if [ "$(now_ms)" -ge "$deadline" ] || ! kill -0 "$session_pid" 2>/dev/null; then
      echo "FAIL: $manager did not start (see $dir/manager.log)"; return 1
    fi
    sleep 0.05
  done
  if [ "$panel" = - ]; then return 0; fi
  until [ -n "$(panel_strip "$panel")" ]; do
    if [ "$(now_ms)" -ge "$deadline" ]; then
      echo "FAIL: $manager's panel reserved no space at the $panel (see $dir/manager.log)"
      return 1
    fi
    sleep 0.05
  done
}

# The strip of the screen at the `$1` (top or bottom) that the work area of the first desktop
# leaves to panels, as "x0 y0 x1 y1" (inclusive); nothing when there is none.
panel_strip() {
  local x y w h sw sh
  read -r x y w h < <(xprop -root _NET_WORKAREA 2>/dev/null |
    sed -n 's/.*= \([0-9]*\), \([0-9]*\), \([0-9]*\), \([0-9]*\).*/\1 \2 \3 \4/p') || return 0
  read -r sw sh < <(xwininfo -root | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
  case $1 in
    top) if [ "$y" -gt 0 ]; then echo "0 0 $((sw - 1)) $((y - 1))"; fi ;;
    bottom) if [ $((y + h)) -lt "$sh" ]; then echo "0 $((y + h)) $((sw - 1)) $((sh - 1))"; fi ;;
  esac
}

# Geometry of window `$1` on the screen as WxH+X+Y.
geometry_of() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$2} /Height:/ {h=$2} END {printf "%sx%s+%s+%s\n", w, h, x, y}'
}

status=0
run_case() {
  local name=$1 screen=$2 monitors=$3 manager=$4 panel=$5
  local dir=$out/$name
  rm -rf "$dir"
  mkdir -p "$dir"
  # This function runs without `set -e` (it is called in a condition): every step says itself
  # whether it failed.
  XVFB_SCREEN=${screen}x24 start_xvfb || return 1
  local sw=${screen%x*} sh=${screen#*x}
  "$wallpaper_tool" "$sw" "$sh" "$dir/wallpaper.bmp" || return 1
  if [ "$monitors" != - ]; then
    define_monitors "$monitors" || { echo "FAIL: $name: xrandr cannot define $monitors"; return 1; }
  fi
  local primary mw mh mx my
  primary=$(primary_of "$monitors" "$screen")
  mw=${primary%%x*}
  mh=${primary#*x}
  mh=${mh%%+*}
  mx=${primary#*+}
  my=${mx#*+}
  mx=${mx%%+*}
  start_manager "$manager" "$panel" "$dir" || return 1
  local strip=""
  if [ "$panel" != - ]; then strip=$(panel_strip "$panel"); fi

  # The reference: the still at the monitor's size over its part of the wallpaper, put in the
  # monitor's place on the wallpaper.
  if ! convert "$dir/wallpaper.bmp" -crop "$primary" +repage -type TrueColor \
      "BMP3:$dir/monitor.bmp" ||
    ! "$headless" --size "${mw}x$mh" --desktop "$dir/monitor.bmp" \
      --still-at "$heart_ms:$dir/headless-heart.ppm" --esc-at 60000 ||
    ! convert "$dir/wallpaper.bmp" "$dir/headless-heart.ppm" -geometry "+$mx+$my" -composite \
      "$dir/expected-heart.png"; then
    echo "FAIL: $name: no reference picture"; return 1
  fi

  local start shown win
  start=$(now_ms)
  SDL_AUDIODRIVER=dummy "$program" >"$dir/program.out" 2>"$dir/program.err" &
  pid=$!
  if ! shown=$(wait_for_window "$pid"); then
    echo "FAIL: $name: the program showed no window"; cat "$dir/program.err"; return 1
  fi
  local startup=$((shown - start))
  # As in show_test.sh: show time starts as the window shows, so this is 8.25 s of show time
  # or a little later, and the heart is held until 9.0 s.
  sleep_until 8250 "$shown"
  import -window root "$dir/real-heart.png" || { echo "FAIL: $name: no screenshot"; return 1; }

  local failed=0
  win=$(xdotool search --onlyvisible --pid "$pid" | head -n 1)
  local geometry state
  geometry=$(geometry_of "$win")
  state=$(xprop -id "$win" _NET_WM_STATE)
  if [ "$geometry" != "$primary" ]; then
    echo "FAIL: $name: the window stands at $geometry, not on the primary monitor $primary"
    failed=1
  fi
  for wanted in _NET_WM_STATE_FULLSCREEN _NET_WM_STATE_SKIP_TASKBAR; do
    if [[ $state != *"$wanted"* ]]; then
      echo "FAIL: $name: the window's state lacks $wanted ($state)"; failed=1
    fi
  done
  # The pointer goes to a few places of the panel; the window under it must be the program's.
  local mask="" x0 y0 x1 y1 px py under
  if [ -n "$strip" ]; then
    read -r x0 y0 x1 y1 <<<"$strip"
    mask="$x0,$y0 $x1,$y1"
    py=$(((y0 + y1) / 2))
    for px in $((x0 + (x1 - x0) / 4)) $(((x0 + x1) / 2)) $((x1 - (x1 - x0) / 4)); do
      xdotool mousemove --sync "$px" "$py"
      under=$(xdotool getmouselocation --shell | sed -n 's/^WINDOW=//p')
      if [ "$under" != "$win" ]; then
        echo "FAIL: $name: at $px,$py the panel (window $under) is above the program's window"
        failed=1
      fi
    done
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""

  local n
  n=$(count_differences "$dir/real-heart.png" "$dir/expected-heart.png" 0 "$mask" \
      "$dir/diff-heart.png")
  echo "$name: window $geometry; $n pixels differ${mask:+ outside the panel};" \
    "shown ${startup} ms after the launch"
  if [ "$n" -ne 0 ]; then
    echo "FAIL: $name: the screen at the heart differs from the expected picture (see $dir)"
    failed=1
  fi
  cleanup
  return "$failed"
}

started=$(now_ms)
for c in "${cases[@]}"; do
  read -r name screen monitors manager panel <<<"$c"
  if ! run_case "$name" "$screen" "$monitors" "$manager" "$panel"; then status=1; fi
  cleanup
done
echo "window manager cases took $((($(now_ms) - started) / 1000)) s"
[ "$status" -eq 0 ] && echo "ok (pictures in $out)"
exit "$status"
