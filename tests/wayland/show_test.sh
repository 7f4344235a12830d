#!/usr/bin/env bash
# The real program on a headless Wayland session of its own (sway or GNOME Shell), with
# XWayland and the desktop portal.
#
#   show_test.sh BUILD_DIR OUT_DIR sway|gnome xwayland|native|refused|no-portal
#
# `xwayland`: started with SDL_VIDEODRIVER=x11, through XWayland; `native`: with SDL's driver
# left to the program, which on a Wayland session is a native Wayland window. Both photograph
# the desktop through the portal. The desktop is not of one colour (a plasma picture on sway's
# solid colour; GNOME's harness sets a picture of its own), so that a backdrop that is black,
# of one colour or shifted cannot pass for it. Checks:
#   - a full-screen window of the program's pid appears, through XWayland or as a native
#     Wayland window as the mode says (the time from the launch is printed);
#   - at about 4 s the screen equals the compositor's screenshot of the desktop taken just
#     before the launch, exactly, outside the box of the first heart (the box is where the
#     headless runner's still at 8.5 s, over the same desktop, differs from it) and, on GNOME,
#     the top bar, whose clock may turn meanwhile;
#   - the first heart grows: more pixels differ from the desktop at about 6 s than at 2.5 s;
#   - Esc during the rain (about 64 s) ends the program with exit code 0;
#   - the run leaves no new file in the session user's home (its Pictures folder included),
#     its runtime folder, nor among that user's files in /tmp. The portal's wlr backend writes
#     every screenshot to /tmp/out.png; the session's own check leaves one there before the run.
# `refused` (the permission stored as "no", GNOME only) and `no-portal` (the program on a
# session bus of its own that starts no services): the program runs natively, says why it has
# no photograph in one line on standard error, the screen at the first heart equals the
# headless still of a desktop that cannot be photographed (the canvas's background colour),
# and Esc ends it with exit code 0.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -ne 4 ] || ! [[ $3 =~ ^(sway|gnome)$ ]] ||
    ! [[ $4 =~ ^(xwayland|native|refused|no-portal)$ ]]; then
  echo "usage: show_test.sh BUILD_DIR OUT_DIR sway|gnome xwayland|native|refused|no-portal" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
desktop=$3
mode=$4
if [ "$desktop" = gnome ]; then
  . "$here/gnome_session.sh"
else
  . "$here/sway_session.sh"
fi
. "$here/../e2e/lib.sh"
photographed=true
case $mode in refused | no-portal) photographed=false ;; esac

program=$build/birthday-show
headless=$build/tools/show-headless
for f in "$program" "$headless"; do
  [ -x "$f" ] || { echo "missing $f (build first)"; exit 1; }
done
for tool in jq convert compare identify; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup installs it)"; exit 1; }
done

width=1920 height=1080
if [ "$desktop" = gnome ]; then width=1280 height=800; fi
pid=""
# The program first: without its display it would go on until it noticed.
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  stop_session
}
trap cleanup EXIT
fail_now() { echo "FAIL: $*"; exit 1; }
if [ "$desktop" = gnome ]; then
  permission=yes
  [ "$mode" = refused ] && permission=no
  start_gnome_session "$out/session" "${width}x$height" "$permission"
else
  [ "$mode" = refused ] && fail_now "a refusal is stored on GNOME only"
  start_sway_session "$out/session" "${width}x$height"
fi
# The program embeds everything it shows, so a copy runs the same where the session's user
# cannot reach the build (a clone under a closed folder).
if ! session_run test -x "$program"; then
  cp "$program" "$SESSION_RUNTIME_DIR/birthday-show"
  program=$SESSION_RUNTIME_DIR/birthday-show
  chown "$SESSION_USER:" "$program"
  echo "note: $SESSION_USER cannot reach $build; running a copy of the program"
fi

# The desktop: on sway a picture that is different everywhere, in the middle of the solid
# colour and reaching well outside the heart's box.
if [ "$desktop" = sway ]; then
  picture=$SESSION_RUNTIME_DIR/desktop-picture.png
  convert -size "$((width * 5 / 6))x$((height * 5 / 6))" -seed 7 plasma:fractal -depth 8 "$picture"
  chmod 0644 "$picture"
  session_run swaymsg -q output '*' bg "$picture" center "$SESSION_BACKGROUND"
fi
# swaybg draws the new background a moment after the command: wait until the output shows it.
deadline=$(($(now_ms) + 10000))
while :; do
  session_screenshot "$out/desktop.png" || fail_now "no screenshot of the desktop"
  [ "$(identify -format %k "$out/desktop.png")" -gt 1 ] && break
  if [ "$(now_ms)" -ge "$deadline" ]; then
    fail_now "the desktop picture did not appear (see $out/session)"
  fi
  sleep 0.05
done
# GNOME's top bar shows a clock.
top_bar=""
if [ "$desktop" = gnome ]; then top_bar="0,0 $((width - 1)),31;"; fi

# The reference: the headless runner's first heart over the same desktop (from a BMP, which
# every version of the runner reads), and the box where it differs from the desktop.
convert "$out/desktop.png" -alpha off -depth 8 BMP3:"$out/desktop.bmp"
esc_ms=64000
no_photo=()
$photographed || no_photo=(--no-photo)
"$headless" --size "${width}x$height" --desktop "$out/desktop.bmp" "${no_photo[@]}" \
  --still-at "8500:$out/headless-heart.ppm" --esc-at "$esc_ms" ||
  fail_now "the headless runner made no still of the heart"
# What the screen shows outside the heart: the desktop, or without a photograph the headless
# still itself, which is the canvas's plain colour there.
if $photographed; then
  backdrop=$out/desktop.png
  box=$(convert "$out/desktop.png" "$out/headless-heart.ppm" -compose difference -composite \
    -colorspace gray -threshold 0 -format '%@' info:)
else
  backdrop=$out/headless-heart.ppm
  box=$(convert "$out/headless-heart.ppm" -format '%@' info:)
  top_bar=""  # covered by the window, and not in the photograph that is not there
fi
if ! [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || [ "${BASH_REMATCH[1]}" -eq 0 ] ||
    [ "${BASH_REMATCH[1]}x${BASH_REMATCH[2]}" = "${width}x$height" ]; then
  fail_now "the headless still shows no heart over the backdrop (box '$box')"
fi
heart_mask="${BASH_REMATCH[3]},${BASH_REMATCH[4]} $((BASH_REMATCH[3] + BASH_REMATCH[1] - 1)),$((BASH_REMATCH[4] + BASH_REMATCH[2] - 1))"
echo "heart box $box"
# The backdrop without any heart, for seeing the heart grow.
plain=$out/desktop.png
if ! $photographed; then
  plain=$out/plain.ppm
  convert "$backdrop" -fill "$(convert "$backdrop" -format '%[pixel:p{0,0}]' info:)" \
    -draw "rectangle $heart_mask" "$plain"
fi

# What the session's user has in its home, in /tmp and in its runtime folder, before and after
# the run. Other programs on the machine come and go in /tmp meanwhile, other sway sessions too:
# only that user's files there count, not what is inside folders, and not the runtime folders
# and XWayland's lock files of sessions that start meanwhile.
# GNOME Shell keeps a cache of its own sounds in the home (it plays one for every screenshot);
# the no-portal case's bus is the test's own.
# A file that goes away while find walks (the session's own processes still tidy up as its bus
# ends) makes find end with status 1; it is simply not listed, and the test goes on.
list_user_files() {
  { find "$SESSION_HOME" "$SESSION_RUNTIME_DIR" -mindepth 1 ! -path "$SESSION_HOME/.cache" \
      ! -path '*/.cache/event-sound-cache.*' ! -path "$SESSION_RUNTIME_DIR/no-portal-bus*" || true
    find /tmp -mindepth 1 -maxdepth 1 -user "$SESSION_USER" \
      ! -name 'sway-session.*' ! -name 'gnome-session.*' ! -name '.X*-lock' || true; } 2>/dev/null |
    sort -u
}
list_user_files >"$out/files-before.txt"

env_args=(SDL_AUDIODRIVER=dummy)
if [ "$mode" = xwayland ]; then env_args+=(SDL_VIDEODRIVER=x11); fi
# Without a portal: a session bus of the program's own that starts no services.
if [ "$mode" = no-portal ]; then
  bus_dir=$SESSION_RUNTIME_DIR/no-portal-bus
  mkdir "$bus_dir"
  chown "$SESSION_USER:" "$bus_dir"
  bus_conf=$bus_dir/bus.conf
  cat >"$bus_conf" <<CONF
<busconfig><type>session</type><listen>unix:dir=$bus_dir</listen>
<auth>EXTERNAL</auth><policy context="default"><allow send_destination="*" eavesdrop="true"/>
<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
CONF
  chmod 0644 "$bus_conf"
  exec {bus_out}< <(_session_command dbus-daemon --config-file="$bus_conf" --nofork \
    --print-address; exec "${_session_argv[@]}")
  bus_pid=$!
  read -r -u "$bus_out" bus_address
  env_args+=(DBUS_SESSION_BUS_ADDRESS="$bus_address")
fi
# Started in the user's home, so that a file it writes where it stands would be seen.
cd "$SESSION_HOME"
start=$(now_ms)
session_start env "${env_args[@]}" "$program" >"$out/program.out" 2>"$out/program.err"
pid=$!
cd "$out"

# Waits until process `$1` has a window that is full screen, or has had one for 1 s that is
# not; prints the moment the first window showed and the windows, as a JSON array of
# {fullscreen_mode, shell} in sway's words. Fails after 20 s without a window or when the
# process is gone.
views_of() {
  if [ "$desktop" = gnome ]; then
    session_windows "$1" 2>/dev/null | jq -c 'map({fullscreen_mode: (if .fullscreen then 1
      else 0 end), shell: (if .client == "x11" then "xwayland" else "xdg_shell" end)})'
  else
    session_run swaymsg -t get_tree -r 2>/dev/null |
      jq -c --argjson pid "$1" '[recurse(.nodes[]?, .floating_nodes[]?)
        | select(.pid == $pid) | {fullscreen_mode, shell, rect}]'
  fi
}
wait_for_view() {
  local pid=$1 deadline=$(($(now_ms) + 20000)) views first=""
  while [ "$(now_ms)" -lt "$deadline" ] && kill -0 "$pid" 2>/dev/null; do
    views=$(views_of "$pid")
    if jq -e 'length > 0' <<<"$views" >/dev/null 2>&1; then
      if [ -z "$first" ]; then
        first=$(now_ms)
        deadline=$((first + 1000))
      fi
      if jq -e 'any(.[]; .fullscreen_mode > 0)' <<<"$views" >/dev/null; then break; fi
    fi
    sleep 0.02
  done
  [ -n "$first" ] && echo "$first $views"
}

end_program() {
  if kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  wait "$pid" 2>/dev/null || true
}
if ! view=$(wait_for_view "$pid"); then
  state="still runs"
  kill -0 "$pid" 2>/dev/null || { code=0; wait "$pid" || code=$?; state="ended with exit code $code"; }
  echo "FAIL: no view of the program appeared within 20 s ($mode; the program $state)"
  end_program
  sed 's/^/  program: /' "$out/program.err" | head -n 20
  exit 1
fi
status=0
shown=${view%% *}
views=${view#* }
shell=$(jq -r '[.[].shell] | unique | join(",")' <<<"$views")
echo "$desktop $mode: the program's window ($shell) showed $((shown - start)) ms after the launch"
if ! jq -e 'any(.[]; .fullscreen_mode > 0)' <<<"$views" >/dev/null; then
  echo "FAIL: the program's view is not fullscreen 1 s after it showed: $views"; status=1
fi
# The program picks SDL's video driver itself but in the xwayland mode: make sure it is the one
# meant.
expected_shell=xdg_shell
if [ "$mode" = xwayland ]; then expected_shell=xwayland; fi
if [ "$shell" != "$expected_shell" ]; then
  echo "FAIL: the program's view is of the $shell shell, not $expected_shell"; status=1
fi

# Show time runs from the program's start, before its window shows; the moments below are
# counted from the window, so they fall a little later in the show than their names say. The
# heart's box holds everything drawn until 8.5 s, and the first heart grows until 8 s.
shoot_at() {
  sleep_until "$1" "$shown"
  session_screenshot "$out/real-$2.ppm" || fail_now "no screenshot at $2"
}
shoot_at 2500 2.5s
shoot_at 4000 4s
shoot_at 6000 6s
sleep_until "$esc_ms" "$shown"
if ! kill -0 "$pid" 2>/dev/null; then
  code=0
  wait "$pid" || code=$?
  echo "FAIL: the program ended by itself before Esc, with exit code $code"
  sed 's/^/  program: /' "$out/program.err" | head -n 20
  status=1
else
  session_key Escape
  esc_sent=$(now_ms)
  # A show that runs late on a busy machine (the rain starts at 59 s) takes the key once its
  # event loop runs; until then the key waits in the queue.
  while kill -0 "$pid" 2>/dev/null && [ "$(now_ms)" -lt $((esc_sent + 30000)) ]; do
    sleep 0.02
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: the program still runs 30 s after Esc at $((esc_ms / 1000)) s"
    end_program
    status=1
  else
    code=0
    wait "$pid" || code=$?
    echo "Esc at $((esc_ms / 1000)) s: exit code $code, $(($(now_ms) - esc_sent)) ms after the key"
    if [ "$code" -ne 0 ]; then
      echo "FAIL: exit code $code after Esc (expected 0)"
      sed 's/^/  program: /' "$out/program.err" | head -n 20
      status=1
    fi
  fi
fi

# Moments in a real-time show drift on a busy machine; the backdrop outside the heart's box
# does not.
n=$(count_differences "$backdrop" "$out/real-4s.ppm" 0 "$top_bar$heart_mask" "$out/diff-4s.png")
what="the desktop as it was"
$photographed || what="the canvas's plain colour"
echo "backdrop at 4 s: $n pixels differ from $what outside the heart's box"
if [ "$n" -ne 0 ]; then
  echo "FAIL: the backdrop is not $what (see $out/diff-4s.png)"; status=1
fi
early=$(count_differences "$plain" "$out/real-2.5s.ppm" 0 "$top_bar" "$out/diff-2.5s.png")
late=$(count_differences "$plain" "$out/real-6s.ppm" 0 "$top_bar" "$out/diff-6s.png")
echo "heart: $early pixels differ from the backdrop at 2.5 s, $late at 6 s"
if [ "$late" -le "$early" ]; then
  echo "FAIL: the first heart does not grow between 2.5 s and 6 s"; status=1
fi
if ! $photographed; then
  reason="permission was refused"
  [ "$mode" = no-portal ] && reason="no desktop portal runs"
  if [ "$(grep -c . "$out/program.err")" -ne 1 ] ||
      ! grep -q "could not be photographed.*$reason" "$out/program.err"; then
    echo "FAIL: expected one line saying \"$reason\" on standard error, got:"
    sed 's/^/  program: /' "$out/program.err"; status=1
  else
    echo "said: $(cat "$out/program.err" | cut -c1-150)"
  fi
fi

if [ -n "${bus_pid:-}" ]; then kill "$bus_pid" 2>/dev/null || true; fi
list_user_files >"$out/files-after.txt"
left=$(comm -13 "$out/files-before.txt" "$out/files-after.txt")
if [ -n "$left" ]; then
  echo "FAIL: the run left files behind:"; sed 's/^/  /' <<<"$left"; status=1
else
  echo "no file left behind in $SESSION_HOME, /tmp or the runtime folder"
fi
if grep -qx /tmp/out.png "$out/files-before.txt"; then
  if grep -qx /tmp/out.png "$out/files-after.txt"; then
    echo "note: the portal backend's /tmp/out.png was there before the run and still is"
  else
    echo "note: the portal backend's /tmp/out.png was there before the run and is gone now"
  fi
fi

[ "$status" -eq 0 ] && echo "ok ($desktop $mode; pictures in $out)"
exit "$status"
