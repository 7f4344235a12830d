#!/usr/bin/env bash
# The real program where the desktop portal fails it, on virtual X servers of this test's own
# with WAYLAND_DISPLAY set, so that the portal is the program's only way to the desktop:
#   refuse     the portal refuses (a stored "no")
#   silent     the portal never answers (a permission dialog nobody answers)
#   no-bus     there is no session D-Bus at all
#   garbage    the portal answers with a file that is not a picture
# In each case the program says why on standard error in one line and plays the show on the
# canvas's background colour: the screen at the first heart's hold equals the headless still
# of a desktop that cannot be photographed, exactly. The portal's file is deleted all the same.
# The cases run side by side; the program is ended after the shot (Esc is tested elsewhere).
#
#   portal_paths_test.sh BUILD_DIR [OUT_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
out=${2:-$(mktemp -d /tmp/e2e-portal.XXXXXX)}
mkdir -p "$out"
# The portal's answer names its file by a file:// URI, which holds only an absolute path.
out=$(cd "$out" && pwd)
. "$here/xvfb.sh"
. "$here/lib.sh"
program=$build/birthday-show
headless=$build/tools/show-headless

# A session bus that starts no services (the machine's own portal must not step in), its socket
# in the case's folder, with the stand-in portal on it, answering in mode `$2` with `$3`; sets bus_address once the portal
# owns its name.
start_fake_portal() {
  local dir=$1 mode=$2 uri=${3:-} line
  cat >"$dir/bus.conf" <<CONF
<busconfig><type>session</type><listen>unix:dir=$dir</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/>
<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
CONF
  exec {bus_out}< <(exec dbus-daemon --config-file="$dir/bus.conf" --nofork --print-address \
    2>/dev/null)
  helper_pids+=($!)
  read -r -u "$bus_out" bus_address
  exec {portal_out}< <(DBUS_SESSION_BUS_ADDRESS=$bus_address exec /usr/bin/python3 \
    "$here/fake_portal.py" "$mode" "$uri")
  helper_pids+=($!)
  read -r -u "$portal_out" line && [ "$line" = ready ]
}

run_case() {
  local name=$1 dir=$out/$1
  mkdir -p "$dir"
  start_xvfb || return 1
  bus_address="unix:path=/nonexistent/bus" helper_pids=()
  local expect="" leftover=""
  case $name in
    refuse) start_fake_portal "$dir" refuse; expect="permission was refused" ;;
    silent) start_fake_portal "$dir" silent; expect="no answer within" ;;
    garbage)
      leftover=$dir/Screenshot.png
      echo "not a picture" >"$leftover"
      start_fake_portal "$dir" answer "file://$leftover"
      expect="not a PNG picture" ;;
    no-bus) expect="no session D-Bus" ;;
  esac
  read -r width height < <(xdotool getdisplaygeometry)
  "$headless" --size "${width}x$height" --no-photo --still-at "$heart_ms:$dir/headless-heart.ppm" \
    --esc-at 1 >/dev/null 2>&1 || true
  local status=0
  WAYLAND_DISPLAY=wayland-absent SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy \
    DBUS_SESSION_BUS_ADDRESS=$bus_address "$program" >"$dir/program.out" 2>"$dir/program.err" &
  local pid=$! shown
  if ! shown=$(wait_for_window "$pid" "" 45000); then
    echo "FAIL ($name): the program showed no window"; cat "$dir/program.err"; status=1
  else
    sleep_until 8250 "$shown"
    import -window root "$dir/real-heart.png"
    kill "$pid" 2>/dev/null || true
    local n
    n=$(count_differences "$dir/real-heart.png" "$dir/headless-heart.ppm" 0 "" "$dir/diff.png")
    if [ "$n" -ne 0 ]; then
      echo "FAIL ($name): $n pixels differ from the show on its background colour (see $dir)"
      status=1
    fi
  fi
  wait "$pid" 2>/dev/null || true
  # One line on why, and the one the program says when the test ends it.
  local lines
  lines=$(wc -l <"$dir/program.err")
  if [ "$lines" -ne 2 ] || ! sed -n 1p "$dir/program.err" | grep -q "could not be photographed.*$expect" ||
     ! sed -n 2p "$dir/program.err" | grep -q "ended by SIGTERM$"; then
    echo "FAIL ($name): expected one line saying \"$expect\" on standard error, then the end by"
    echo "SIGTERM; got:"
    cat "$dir/program.err"; status=1
  fi
  if [ -n "$leftover" ] && [ -e "$leftover" ]; then
    echo "FAIL ($name): the portal's file $leftover was left behind"; status=1
  fi
  kill "${helper_pids[@]}" 2>/dev/null || true
  stop_xvfb
  [ "$status" -eq 0 ] && echo "ok ($name): $(sed -n "1s/.*background: //p" "$dir/program.err" | cut -c1-100)"
  return "$status"
}

pids=()
for name in refuse silent no-bus garbage; do
  run_case "$name" >"$out/$name.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
cat "$out"/{refuse,silent,no-bus,garbage}.log
exit "$status"
