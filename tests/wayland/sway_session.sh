# A headless sway session for the end-to-end tests: sway with XWayland on a virtual output of a
# solid colour, a session bus, PipeWire and xdg-desktop-portal with its wlr and gtk backends, so
# that a program sees what it would on a Wayland desktop and can take the portal's screenshot.
# Source this file; it defines
#   start_sway_session OUT_DIR [WIDTHxHEIGHT]   start one (logs in OUT_DIR), wait until it is ready
#   session_run CMD...                          run CMD as the session's user, in its environment
#   session_start CMD...                        the same in the background, with $! CMD's own pid
#   session_screenshot FILE.png|FILE.ppm        the compositor's own picture of the whole output
#   session_key KEY                             one key press to the focused window
#   stop_session                                end the session this shell started (safe to
#                                               call twice, and from an EXIT trap)
# and exports SESSION_USER, SESSION_HOME, SESSION_RUNTIME_DIR, SESSION_WAYLAND_DISPLAY,
# SESSION_X_DISPLAY (XWayland's), SESSION_DBUS_ADDRESS, SESSION_SWAYSOCK and SESSION_BACKGROUND.
#
# sway refuses to run as root, so when started by root the session runs as the user
# $SESSION_USER (default swaytest, created if missing; a user of its own, since sessions of
# other desktops' tests fill their user's home and /tmp meanwhile); started by anyone else, as
# that user.
# XWayland takes clients of the session's user only, so every client goes through session_run.
# The session's own files (sockets, logs of the portal, its configuration) are in its runtime
# folder, which stop_session removes.

_session_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SESSION_USER=${SESSION_USER:-swaytest}
SESSION_BACKGROUND=${SESSION_BACKGROUND:-#3a6e8f}
# What stop_session ends: only what this shell started, never a session whose SESSION_*
# variables were inherited.
_session_sway_pid="" _session_pgid="" _session_runtime=""
# Comes up in about half a second on an idle machine.
_session_ready_limit_ms=30000

_session_now_ms() { date +%s%3N; }

# Fills the array _session_argv with the command line that runs "$@" as the session's user in
# the session's environment. The environment starts empty, so nothing of the caller's (a
# DISPLAY of a virtual X server, say) leaks into what the test runs.
_session_command() {
  _session_argv=()
  if [ "$(id -u)" -eq 0 ]; then
    _session_argv=(setpriv --reuid="$SESSION_USER" --regid="$SESSION_USER" --init-groups)
  fi
  _session_argv+=(env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8
    USER="$SESSION_USER" LOGNAME="$SESSION_USER" HOME="$SESSION_HOME"
    XDG_RUNTIME_DIR="$SESSION_RUNTIME_DIR" WAYLAND_DISPLAY="$SESSION_WAYLAND_DISPLAY"
    DISPLAY="$SESSION_X_DISPLAY" DBUS_SESSION_BUS_ADDRESS="$SESSION_DBUS_ADDRESS"
    SWAYSOCK="$SESSION_SWAYSOCK" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway "$@")
}

session_run() {
  _session_command "$@"
  "${_session_argv[@]}"
}

# setpriv and env each replace themselves with the next program, so $! is CMD's own pid.
session_start() {
  _session_command "$@"
  "${_session_argv[@]}" &
}

session_screenshot() {
  local type=png
  case $1 in *.ppm) type=ppm ;; esac
  # Through standard output, so that the session's user needs no right to the folder.
  session_run grim -t "$type" - >"$1"
}

# The virtual keyboard must be known to the focused client before its first key comes;
# without the pause the key is lost.
session_key() {
  session_run wtype -s 300 -k "$1"
}

# Prints the value of `$2` in the file of NAME=VALUE lines `$1`.
_session_env_value() { sed -n "s/^$2=//p" "$1" | tail -n 1; }

_session_fail() {
  echo "sway session: $*" >&2
  stop_session
  return 1
}

# Waits until the command "$@" succeeds; fails with the message `$1` once the session's
# deadline has passed.
_session_wait_for() {
  local what=$1
  shift
  until "$@"; do
    if [ "$(_session_now_ms)" -ge "$_session_deadline" ]; then
      _session_fail "$what"
      return 1
    fi
    sleep 0.05
  done
}

_session_started() {
  [ -s "$_session_runtime/sway.env" ] && [ -s "$_session_runtime/sway.pid" ] &&
    [ -s "$_session_runtime/bus.env" ] && [ -S "$_session_runtime/pipewire-0" ]
}

# xdg-desktop-portal-wlr 0.7 leaves a message that comes in during its start-up unanswered until
# the next one comes (its poll loop ignores what sd-bus has queued already; fixed after 0.7).
# Started by the portal, it held the portal up for the bus's 25 s timeout in 6 of 20 starts of
# two sessions at once. So the backend is started first, by short calls that each wake it up
# for the one before; the first is nearly always the one left unanswered.
_session_wlr_backend_answers() {
  session_run dbus-send --session --print-reply --reply-timeout=250 \
    --dest=org.freedesktop.impl.portal.desktop.wlr /org/freedesktop/portal/desktop \
    org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1
}

_session_xwayland_answers() { session_run xdpyinfo >/dev/null 2>&1; }

_session_portal_has_screenshot() {
  session_run gdbus call --session --timeout 10 --dest org.freedesktop.portal.Desktop \
    --object-path /org/freedesktop/portal/desktop \
    --method org.freedesktop.DBus.Properties.Get org.freedesktop.portal.Screenshot version \
    >/dev/null 2>&1
}

start_sway_session() {
  local out=$1 size=${2:-1920x1080}
  local started
  started=$(_session_now_ms)
  if [ -n "$_session_runtime" ]; then
    echo "sway session: this shell runs one already" >&2
    return 1
  fi
  if ! [[ $size =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]]; then
    echo "sway session: the size must be WIDTHxHEIGHT, not '$size'" >&2
    return 1
  fi
  local tool
  for tool in sway Xwayland swaymsg swaybg grim wtype pipewire xdpyinfo dbus-run-session \
      dbus-send gdbus dbus-update-activation-environment /usr/libexec/xdg-desktop-portal \
      /usr/libexec/xdg-desktop-portal-wlr /usr/libexec/xdg-desktop-portal-gtk; do
    if ! command -v "$tool" >/dev/null; then
      echo "sway session: $tool is not installed (scripts/setup installs it)" >&2
      return 1
    fi
  done
  mkdir -p "$out"
  out=$(cd "$out" && pwd)

  local as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    if ! id -u "$SESSION_USER" >/dev/null 2>&1 && ! useradd -m "$SESSION_USER"; then
      echo "sway session: cannot create the user $SESSION_USER" >&2
      return 1
    fi
    as_user=(setpriv --reuid="$SESSION_USER" --regid="$SESSION_USER" --init-groups)
  else
    SESSION_USER=$(id -un)
  fi
  SESSION_HOME=$(getent passwd "$SESSION_USER" | cut -d: -f6)
  _session_runtime=$(mktemp -d /tmp/sway-session.XXXXXX)
  local run=$_session_runtime
  chmod 0700 "$run"
  if [ "$(id -u)" -eq 0 ]; then chown "$SESSION_USER:" "$run"; fi
  SESSION_RUNTIME_DIR=$run
  SESSION_WAYLAND_DISPLAY="" SESSION_X_DISPLAY="" SESSION_DBUS_ADDRESS="" SESSION_SWAYSOCK=""
  export SESSION_USER SESSION_HOME SESSION_RUNTIME_DIR SESSION_BACKGROUND
  # The portal's wlr backend writes every screenshot to /tmp/out.png; one of another user
  # would make them all fail.
  if [ -e /tmp/out.png ] && [ "$(stat -c %U /tmp/out.png)" != "$SESSION_USER" ]; then
    rm -f /tmp/out.png
  fi

  # The portal reads the backends of this folder only, so that whatever else the machine has
  # installed (GNOME's, say) is neither started nor chosen, and the gtk backend, whose Access the
  # portal needs before it offers Screenshot, is named for sway rather than taken as a last
  # resort.
  mkdir "$run/portals"
  cp /usr/share/xdg-desktop-portal/portals/wlr.portal "$run/portals/"
  sed 's/^UseIn=.*/UseIn=sway/' /usr/share/xdg-desktop-portal/portals/gtk.portal \
    >"$run/portals/gtk.portal"
  # The session bus listens in the runtime folder rather than in /tmp.
  sed "s|<listen>.*</listen>|<listen>unix:dir=$run</listen>|" /usr/share/dbus-1/session.conf \
    >"$run/bus.conf"
  cat >"$run/sway.config" <<EOF
output HEADLESS-1 resolution $size position 0 0
output * bg $SESSION_BACKGROUND solid_color
xwayland force
default_border none
# The bus starts the portals when first asked; they must find the compositor.
exec dbus-update-activation-environment WAYLAND_DISPLAY DISPLAY SWAYSOCK && env >$run/sway.env
EOF
  # Runs as the session's user inside the session bus: PipeWire (without it the portal's wlr
  # backend exits), then sway in place of the shell, so that its pid is known. Their logs are
  # opened here, as descriptors 3 and 4, since OUT_DIR need not be writable by that user.
  cat >"$run/session.sh" <<EOF
echo "DBUS_SESSION_BUS_ADDRESS=\$DBUS_SESSION_BUS_ADDRESS" >$run/bus.env
pipewire >&3 2>&3 3>&- 4>&- &
echo \$\$ >$run/sway.pid
exec sway --config $run/sway.config >&4 2>&4 3>&- 4>&-
EOF
  # A process group of its own, so that stop_session finds everything the session started.
  setsid "${as_user[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
    USER="$SESSION_USER" LOGNAME="$SESSION_USER" HOME="$SESSION_HOME" XDG_RUNTIME_DIR="$run" \
    XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway \
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    XDG_DESKTOP_PORTAL_DIR="$run/portals" NO_AT_BRIDGE=1 \
    dbus-run-session --config-file="$run/bus.conf" -- sh "$run/session.sh" \
    </dev/null >"$out/session.log" 2>&1 3>"$out/pipewire.log" 4>"$out/sway.log" &

  _session_deadline=$((started + _session_ready_limit_ms))
  # sway writes sway.env once it has handed its environment to the session bus; the portal's
  # wlr backend exits at once unless PipeWire is there.
  _session_wait_for "sway did not start (see $out/sway.log)" _session_started || return 1
  _session_sway_pid=$(cat "$run/sway.pid")
  _session_pgid=$(ps -o pgid= -p "$_session_sway_pid" | tr -d ' ')
  SESSION_WAYLAND_DISPLAY=$(_session_env_value "$run/sway.env" WAYLAND_DISPLAY)
  SESSION_X_DISPLAY=$(_session_env_value "$run/sway.env" DISPLAY)
  SESSION_SWAYSOCK=$(_session_env_value "$run/sway.env" SWAYSOCK)
  SESSION_DBUS_ADDRESS=$(_session_env_value "$run/bus.env" DBUS_SESSION_BUS_ADDRESS)
  export SESSION_WAYLAND_DISPLAY SESSION_X_DISPLAY SESSION_SWAYSOCK SESSION_DBUS_ADDRESS
  if [ -z "$_session_pgid" ] || [ -z "$SESSION_WAYLAND_DISPLAY" ] || [ -z "$SESSION_X_DISPLAY" ]; then
    _session_fail "sway is gone or started no XWayland (see $out/sway.log)"
    return 1
  fi
  _session_wait_for "XWayland on $SESSION_X_DISPLAY does not answer (see $out/sway.log)" \
    _session_xwayland_answers || return 1
  _session_wait_for "the portal's wlr backend does not answer (see $out/session.log)" \
    _session_wlr_backend_answers || return 1
  # The portal offers Screenshot only when it has a backend for it and one for Access; asking
  # for the interface's version starts it.
  _session_wait_for "the portal offers no Screenshot (see $out/session.log)" \
    _session_portal_has_screenshot || return 1
  # Ready when a screenshot comes back. It also leaves the wlr backend's /tmp/out.png there,
  # owned by the session's user, from now on.
  if ! session_run /usr/bin/python3 "$_session_dir/portal_screenshot.py" \
      >"$out/portal-check.log" 2>&1; then
    _session_fail "the portal's screenshot failed: $(tail -n 1 "$out/portal-check.log")"
    return 1
  fi
  echo "sway session ready in $(($(_session_now_ms) - started)) ms:" \
    "WAYLAND_DISPLAY=$SESSION_WAYLAND_DISPLAY DISPLAY=$SESSION_X_DISPLAY, user $SESSION_USER"
}

# Waits up to `$2` ms while the process or process group `$1` (kill's syntax) lives.
_session_wait_gone() {
  local deadline=$(($(_session_now_ms) + $2))
  while kill -0 -- "$1" 2>/dev/null && [ "$(_session_now_ms)" -lt "$deadline" ]; do
    sleep 0.05
  done
}

stop_session() {
  if [ -z "$_session_sway_pid" ] && [ -n "$_session_runtime" ] &&
      [ -s "$_session_runtime/sway.pid" ]; then
    _session_sway_pid=$(cat "$_session_runtime/sway.pid")
    _session_pgid=$(ps -o pgid= -p "$_session_sway_pid" | tr -d ' ')
  fi
  if [ -n "$_session_sway_pid" ]; then
    # sway first: while it lives, wlroots starts a new XWayland for one that ends.
    kill "$_session_sway_pid" 2>/dev/null || true
    _session_wait_gone "$_session_sway_pid" 5000
  fi
  if [ -n "$_session_pgid" ]; then
    kill -- "-$_session_pgid" 2>/dev/null || true
    _session_wait_gone "-$_session_pgid" 5000
    kill -KILL -- "-$_session_pgid" 2>/dev/null || true
  fi
  if [ -n "$_session_runtime" ]; then rm -rf "$_session_runtime"; fi
  _session_sway_pid="" _session_pgid="" _session_runtime=""
}
