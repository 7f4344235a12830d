# A headless GNOME Shell session for the end-to-end tests: GNOME Shell 43 on a virtual monitor as
# the Wayland compositor, with XWayland, a session bus and xdg-desktop-portal with its gnome
# backend, so that a program sees what it would on a GNOME desktop and can take the portal's
# screenshot. Source this file; it defines the functions of sway_session.sh, and one more:
#   start_gnome_session OUT_DIR [WIDTHxHEIGHT] [yes|no|unset]
#                                               start it (logs in OUT_DIR) and wait until ready;
#                                               the last word is the stored answer to "may
#                                               programs take screenshots" (default yes)
#   session_run CMD...                          run CMD as the session's user, in its environment
#   session_start CMD...                        the same in the background, with $! the CMD's pid
#   session_screenshot FILE.png|FILE.ppm        the compositor's own picture of the whole screen
#   session_key KEY                             one key press (a keysym name) to the focused window
#   session_windows [PID]                       the windows (of PID) as JSON, see there
#   stop_session                                end it all (safe to call twice, from a trap too)
#
# Once ready, the screen shows the desktop: a picture of a gradient with a circle and a
# rectangle, the overview closed, the top bar with the clock and the screen-sharing indicator
# (see _gnome_write_helper), no animations.
#
# Started by root, the session runs as the user $SESSION_USER (default showtest, created if
# missing); started by anyone else, as that user. Each session has a home of its own
# ($SESSION_HOME, removed with the session) so that nothing one run stores (the screenshot
# permission, settings, the portal's Screenshot.png in $SESSION_HOME/Pictures) reaches another,
# or a sway session of the same user. XWayland takes clients with its cookie only
# ($SESSION_XAUTHORITY), so X clients go through session_run too.

SESSION_USER=${SESSION_USER:-showtest}
# How long the session may take to come up; about 2 s on an idle machine.
session_ready_limit_ms=30000
# Debian's python3, which has python3-gi; one found earlier on PATH may lack it.
_gnome_python=/usr/bin/python3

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
    DISPLAY="$SESSION_X_DISPLAY" XAUTHORITY="$SESSION_XAUTHORITY"
    DBUS_SESSION_BUS_ADDRESS="$SESSION_DBUS_ADDRESS"
    XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME "$@")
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

# The session's helper, run as the session's user on its bus (see the program below): it
# presses keys through a remote desktop session of mutter and takes the shell's screenshots.
_gnome_helper_call() {
  local method=$1 argument=$2 error
  # gdbus reads each argument as a GVariant; quoted, "1" or "true" stays a string.
  argument=${argument//\\/\\\\}
  argument="'${argument//\'/\\\'}'"
  if ! error=$(session_run gdbus call --session --dest test.GnomeSession.Helper \
      --object-path /test/GnomeSession/Helper --method "test.GnomeSession.Helper.$method" \
      "$argument" 2>&1 >/dev/null); then
    # gdbus says "Error: GDBus.Error:NAME: MESSAGE"; the message is what matters.
    error=${error%%$'\n'*}
    echo "gnome session: ${error#Error: GDBus.Error:*: }" >&2
    return 1
  fi
}

session_screenshot() {
  local file=$1 shot
  # Written by the shell as the session's user, so into a folder of that user's.
  shot=$SESSION_RUNTIME_DIR/screenshot-$$-$RANDOM.png
  _gnome_helper_call Screenshot "$shot" || return 1
  local status=0
  case $file in
    *.ppm) convert "$shot" "ppm:$file" || status=1 ;;
    *) cp "$shot" "$file" || status=1 ;;
  esac
  rm -f "$shot"
  return $status
}

# KEY is a keysym name: Escape, Return, a, F1, ...
session_key() {
  _gnome_helper_call PressKey "$1"
}

# Prints the windows as a JSON array, those of process PID only when it is given; each has pid,
# client (wayland or x11), title, fullscreen, minimized, focused, monitor, x, y, width, height.
session_windows() {
  local list
  # gdbus would print the string in GVariant's quoting; Python hands it over as it is.
  list=$(session_run "$_gnome_python" -c '
import sys
from gi.repository import Gio, GLib
try:
    reply = Gio.bus_get_sync(Gio.BusType.SESSION, None).call_sync(
        "test.GnomeSession.Windows", "/test/GnomeSession/Windows", "test.GnomeSession.Windows",
        "List", None, GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 10000, None)
except GLib.Error as e:
    sys.exit("gnome session: cannot list the windows: " + e.message)
print(reply.unpack()[0])') || return 1
  if [ $# -gt 0 ]; then
    jq -c --argjson pid "$1" 'map(select(.pid == $pid))' <<<"$list"
  else
    printf '%s\n' "$list"
  fi
}

# Writes the session's helper program to `$1`. It keeps one remote desktop session of mutter for
# the whole session: mutter adds that session's keyboard to the seat at its first key, and a
# Wayland client sees a seat without a keyboard until then (the headless shell has none of its
# own), so the first key sent to a client that only then binds its keyboard would be lost, and
# ending the session would take the keyboard away again (SDL minimises a full-screen window
# that loses the keyboard). The cost: the shell shows its screen-sharing indicator in the top
# bar all the time.
_gnome_write_helper() {
  cat >"$1" <<'EOF'
import sys

import gi

gi.require_version("Gdk", "4.0")
from gi.repository import Gdk, Gio, GLib  # noqa: E402

NAME = "test.GnomeSession.Helper"
INTERFACE = Gio.DBusNodeInfo.new_for_xml("""
<node><interface name="test.GnomeSession.Helper">
  <method name="PressKey"><arg type="s" name="key" direction="in"/></method>
  <method name="Screenshot"><arg type="s" name="path" direction="in"/></method>
</interface></node>""").interfaces[0]
MUTTER = "org.gnome.Mutter.RemoteDesktop"


class Failure(Exception):
    pass


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(dest, path, interface, method, args=None, reply=None):
    try:
        return bus.call_sync(dest, path, interface, method, args,
                             GLib.VariantType(reply) if reply else None,
                             Gio.DBusCallFlags.NONE, 10000, None).unpack()
    except GLib.Error as e:
        Gio.DBusError.strip_remote_error(e)
        raise Failure(f"{interface}.{method} failed: {e.message}")


def own(name):
    # Not queued: a name someone else holds is an error of the set-up, not a wait.
    (result,) = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "RequestName", GLib.Variant("(su)", (name, 4)), "(u)")
    if result not in (1, 4):
        raise Failure(f"another program holds the bus name {name}")


def keysym_event(keysym, pressed):
    call(MUTTER, session, MUTTER + ".Session", "NotifyKeyboardKeysym",
         GLib.Variant("(ub)", (keysym, pressed)))


def press_key(name):
    keysym = Gdk.keyval_from_name(name)
    if keysym in (0, 0xffffff):
        raise Failure(f"no key is called '{name}'")
    keysym_event(keysym, True)
    keysym_event(keysym, False)


def screenshot(path):
    ok, written = call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                       "org.gnome.Shell.Screenshot", "Screenshot",
                       GLib.Variant("(bbs)", (False, False, path)), "(bs)")
    if not ok:
        raise Failure(f"the shell wrote no screenshot to {written}")


def on_call(_bus, _sender, _path, _interface, method, params, invocation):
    try:
        {"PressKey": press_key, "Screenshot": screenshot}[method](*params.unpack())
        invocation.return_value(None)
    except Failure as e:
        invocation.return_dbus_error(NAME + ".Failed", str(e))


try:
    (session,) = call(MUTTER, "/org/gnome/Mutter/RemoteDesktop", MUTTER, "CreateSession",
                      None, "(o)")
    call(MUTTER, session, MUTTER + ".Session", "Start")
    press_key("Shift_L")
    # The shell takes screenshots only for callers that own one of a few names; this one is
    # the screenshot tool's.
    own("org.gnome.Screenshot")
    bus.register_object("/test/GnomeSession/Helper", INTERFACE, on_call, None, None)
    own(NAME)
except Failure as e:
    print(f"gnome session helper: {e}", file=sys.stderr)
    sys.exit(1)
# The bus ends this process when it closes.
GLib.MainLoop().run()
EOF
}

# Writes to folder `$1` a shell extension that lists the windows on the session bus, for
# session_windows: the shell's own list (org.gnome.Shell.Introspect) answers only the portals and
# tells neither the pid nor whether a window is full-screen.
_gnome_write_extension() {
  mkdir -p "$1"
  cat >"$1/metadata.json" <<'EOF'
{
  "uuid": "session-windows@test",
  "name": "Session windows",
  "description": "Lists the windows on the session bus for end-to-end tests.",
  "shell-version": ["43"]
}
EOF
  cat >"$1/extension.js" <<'EOF'
/* exported init */
const { Gio, Meta } = imports.gi;

const INTERFACE = `<node><interface name="test.GnomeSession.Windows">
  <method name="List"><arg type="s" name="json" direction="out"/></method>
</interface></node>`;

class SessionWindows {
    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._object.export(Gio.DBus.session, '/test/GnomeSession/Windows');
        this._name = Gio.bus_own_name_on_connection(Gio.DBus.session,
            'test.GnomeSession.Windows', Gio.BusNameOwnerFlags.NONE, null, null);
    }

    disable() {
        Gio.bus_unown_name(this._name);
        this._object.unexport();
    }

    List() {
        const windows = global.get_window_actors()
            .map(actor => actor.meta_window)
            .filter(window => !window.is_override_redirect())
            .map(window => {
                const rect = window.get_frame_rect();
                return {
                    pid: window.get_pid(),
                    client: window.get_client_type() === Meta.WindowClientType.WAYLAND
                        ? 'wayland' : 'x11',
                    title: window.get_title(),
                    fullscreen: window.is_fullscreen(),
                    minimized: window.minimized,
                    focused: window.has_focus(),
                    monitor: window.get_monitor(),
                    x: rect.x, y: rect.y, width: rect.width, height: rect.height,
                };
            });
        return JSON.stringify(windows);
    }
}

function init() {
    return new SessionWindows();
}
EOF
}

_session_fail() {
  echo "gnome session: $*" >&2
  stop_session
  return 1
}

# Calls a method on the session bus as the session's user; prints the reply.
_gnome_call() {
  local dest=$1 path=$2 method=$3
  shift 3
  session_run gdbus call --session --dest "$dest" --object-path "$path" --method "$method" "$@"
}

start_gnome_session() {
  local out=$1 size=${2:-1280x800} permission=${3:-yes}
  local started
  started=$(_session_now_ms)
  if ! [[ $size =~ ^[0-9]+x[0-9]+$ ]]; then
    echo "gnome session: the size must be WIDTHxHEIGHT, not '$size'" >&2
    return 1
  fi
  case $permission in
    yes | no | unset) ;;
    *) echo "gnome session: the screenshot permission must be yes, no or unset, not '$permission'" >&2
       return 1 ;;
  esac
  local tool
  for tool in gnome-shell Xwayland dbus-run-session dbus-daemon dbus-update-activation-environment \
      gdbus gsettings xdpyinfo convert "$_gnome_python" /usr/libexec/xdg-desktop-portal \
      /usr/libexec/xdg-desktop-portal-gnome; do
    if ! command -v "$tool" >/dev/null; then
      echo "gnome session: $tool is not installed (scripts/setup installs it)" >&2
      return 1
    fi
  done
  mkdir -p "$out"
  out=$(cd "$out" && pwd)

  if [ "$(id -u)" -eq 0 ]; then
    if ! id -u "$SESSION_USER" >/dev/null 2>&1; then
      useradd -m "$SESSION_USER" || { echo "gnome session: cannot create user $SESSION_USER" >&2; return 1; }
    fi
  else
    SESSION_USER=$(id -un)
  fi
  local base
  base=$(mktemp -d /tmp/gnome-session.XXXXXX)
  chmod 0755 "$base"
  SESSION_HOME=$base/home
  SESSION_RUNTIME_DIR=$base/run
  _gnome_base=$base
  mkdir -p "$SESSION_HOME/.config" "$SESSION_HOME/Pictures" "$SESSION_RUNTIME_DIR"
  # The file names its folders by $HOME itself.
  # shellcheck disable=SC2016
  echo 'XDG_PICTURES_DIR="$HOME/Pictures"' >"$SESSION_HOME/.config/user-dirs.dirs"
  # The shell tells once per user, in a notification over the desktop, that it cannot lock the
  # screen without GDM; this file says it has told.
  mkdir -p "$SESSION_HOME/.local/share/gnome-shell"
  touch "$SESSION_HOME/.local/share/gnome-shell/lock-warning-shown"
  chmod 0700 "$SESSION_RUNTIME_DIR"
  export SESSION_USER SESSION_HOME SESSION_RUNTIME_DIR
  SESSION_WAYLAND_DISPLAY=wayland-0 SESSION_X_DISPLAY="" SESSION_XAUTHORITY="" SESSION_DBUS_ADDRESS=""

  # The shell's own background here is one flat colour (Debian's default picture is a WebP that
  # nothing here decodes); a picture with shapes shows where a screenshot shows the desktop.
  local w=${size%x*} h=${size#*x}
  convert -size "${w}x$h" gradient:'#2d5f8a-#d9a441' -fill '#b03a48' \
    -draw "circle $((w / 4)),$((h / 2)) $((w / 4 + h / 5)),$((h / 2))" -fill '#f4f1e8' \
    -draw "rectangle $((w * 9 / 16)),$((h / 4)) $((w * 13 / 16)),$((h * 3 / 4))" \
    "$base/background.png" || { _session_fail "cannot make the background picture"; return 1; }

  # The shell throws at start without a system bus; an empty private one will do. No program
  # here needs what a real one offers (logind, accounts, power), and asks fail quietly.
  cat >"$base/system-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$SESSION_RUNTIME_DIR/system_bus_socket</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  # Runs as the session's user inside the session bus: the system bus (once it answers, its
  # address is the one in the environment), the settings the shell reads at start, the helper
  # once mutter offers remote desktop sessions, and the shell in place of this script, so its
  # pid is known. Logs go to descriptors opened here, since OUT_DIR need not be writable by
  # that user.
  local run=$SESSION_RUNTIME_DIR
  cat >"$run/session.sh" <<EOF
ps -o pgid= -p \$\$ | tr -d ' ' >$run/session.pgid
read -r _ < <(exec dbus-daemon --config-file=$base/system-bus.conf --nofork --nopidfile \
  --print-address 2>&3)
echo "\$DBUS_SESSION_BUS_ADDRESS" >$run/bus.address.new && mv $run/bus.address.new $run/bus.address
for key in picture-uri picture-uri-dark; do
  gsettings set org.gnome.desktop.background \$key file://$base/background.png
done
gsettings set org.gnome.desktop.background picture-options stretched
# Animations off: what a screenshot shows does not depend on how far one has got.
gsettings set org.gnome.desktop.interface enable-animations false
# Never blank the screen of an idle session.
gsettings set org.gnome.desktop.session idle-delay 0
gsettings set org.gnome.shell enabled-extensions "['session-windows@test']"
gdbus wait --session --timeout 60 org.gnome.Mutter.RemoteDesktop >&5 2>&5 &&
  exec $_gnome_python $base/helper.py >&5 2>&5 3>&- 4>&- 5>&- &
echo \$\$ >$run/shell.pid
unset WAYLAND_DISPLAY
exec gnome-shell --headless --wayland --wayland-display=wayland-0 --virtual-monitor $size \
  >&4 2>&4 3>&- 4>&- 5>&-
EOF
  _gnome_write_helper "$base/helper.py"
  _gnome_write_extension "$SESSION_HOME/.local/share/gnome-shell/extensions/session-windows@test"
  local cmd=()
  if [ "$(id -u)" -eq 0 ]; then
    chown -R "$SESSION_USER:" "$base"
    cmd=(setpriv --reuid="$SESSION_USER" --regid="$SESSION_USER" --init-groups)
  fi
  # A process group of its own, so that stop_session finds everything the session started,
  # also what the session bus started on demand. WAYLAND_DISPLAY is known beforehand (the
  # runtime directory is the session's own); the portals started by the bus find the
  # compositor by it.
  # The session bus listens in the runtime folder rather than in /tmp, where its socket would
  # outlive it.
  sed "s|<listen>.*</listen>|<listen>unix:dir=$run</listen>|" /usr/share/dbus-1/session.conf \
    >"$run/session-bus.conf"
  chmod 0644 "$run/session-bus.conf"
  setsid "${cmd[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
    USER="$SESSION_USER" LOGNAME="$SESSION_USER" HOME="$SESSION_HOME" XDG_RUNTIME_DIR="$run" \
    XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME WAYLAND_DISPLAY=wayland-0 \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$run/system_bus_socket" \
    dbus-run-session --config-file="$run/session-bus.conf" -- bash "$run/session.sh" \
    </dev/null >"$out/session.log" 2>&1 \
    3>"$out/system-bus.log" 4>"$out/gnome-shell.log" 5>"$out/helper.log" &

  local deadline=$((started + session_ready_limit_ms))
  until [ -s "$run/shell.pid" ] && [ -s "$run/bus.address" ]; do
    if [ "$(_session_now_ms)" -ge "$deadline" ] ||
        { [ -s "$run/session.pgid" ] && ! _gnome_leader_lives "$(cat "$run/session.pgid")"; }; then
      _session_fail "the session bus did not start (see $out/session.log)"; return 1
    fi
    sleep 0.05
  done
  SESSION_SHELL_PID=$(cat "$run/shell.pid")
  SESSION_PGID=$(cat "$run/session.pgid")
  SESSION_DBUS_ADDRESS=$(cat "$run/bus.address")
  export SESSION_SHELL_PID SESSION_PGID SESSION_DBUS_ADDRESS SESSION_WAYLAND_DISPLAY

  # The shell writes this line when its start-up animation has ended; before that it takes no
  # shortcuts and the overview it opens in is still on its way in.
  until grep -q 'GNOME Shell started at' "$out/gnome-shell.log"; do
    if ! kill -0 "$SESSION_SHELL_PID" 2>/dev/null; then
      _session_fail "gnome-shell ended at start (see $out/gnome-shell.log)"; return 1
    fi
    if [ "$(_session_now_ms)" -ge "$deadline" ]; then
      _session_fail "gnome-shell did not come up (see $out/gnome-shell.log)"; return 1
    fi
    sleep 0.05
  done
  # Leaving the overview shows the desktop; the property turns false once it has gone.
  _gnome_call org.gnome.Shell /org/gnome/Shell org.freedesktop.DBus.Properties.Set \
    org.gnome.Shell OverviewActive '<false>' >/dev/null || { _session_fail "cannot leave the overview"; return 1; }
  until [ "$(_gnome_call org.gnome.Shell /org/gnome/Shell org.freedesktop.DBus.Properties.Get \
      org.gnome.Shell OverviewActive)" = "(<false>,)" ]; do
    if [ "$(_session_now_ms)" -ge "$deadline" ]; then
      _session_fail "the overview did not go away"; return 1
    fi
    sleep 0.05
  done

  # mutter picks a free X display number and a cookie of its own for XWayland; both are on its
  # command line.
  local xwayland argv
  xwayland=$(pgrep -g "$SESSION_PGID" -x Xwayland | head -n 1 || true)
  if [ -z "$xwayland" ]; then
    _session_fail "gnome-shell started no XWayland (see $out/gnome-shell.log)"; return 1
  fi
  mapfile -d '' argv <"/proc/$xwayland/cmdline"
  SESSION_X_DISPLAY=${argv[1]}
  local i
  for ((i = 1; i < ${#argv[@]} - 1; i++)); do
    if [ "${argv[i]}" = -auth ]; then SESSION_XAUTHORITY=${argv[i + 1]}; fi
  done
  export SESSION_X_DISPLAY SESSION_XAUTHORITY
  until session_run xdpyinfo >/dev/null 2>&1; do
    if [ "$(_session_now_ms)" -ge "$deadline" ]; then
      _session_fail "XWayland on $SESSION_X_DISPLAY did not answer (see $out/gnome-shell.log)"; return 1
    fi
    sleep 0.05
  done
  # Without gnome-session nobody tells the session bus where XWayland is; the portal's dialogs
  # for X clients need it.
  session_run dbus-update-activation-environment DISPLAY XAUTHORITY ||
    { _session_fail "cannot update the session bus's environment"; return 1; }

  until session_run gdbus wait --session --timeout 1 test.GnomeSession.Helper >/dev/null 2>&1; do
    if [ "$(_session_now_ms)" -ge "$deadline" ]; then
      _session_fail "the session's helper did not start (see $out/helper.log)"; return 1
    fi
  done
  until session_run gdbus wait --session --timeout 1 test.GnomeSession.Windows >/dev/null 2>&1; do
    if [ "$(_session_now_ms)" -ge "$deadline" ]; then
      _session_fail "the shell did not load its window list extension (see $out/gnome-shell.log)"
      return 1
    fi
  done

  # With no stored answer the portal asks in a modal dialog, and gives up after 25 s without
  # ever answering the program; session_key can answer it (Return denies, Tab Return allows).
  if [ "$permission" != unset ]; then
    _gnome_call org.freedesktop.impl.portal.PermissionStore /org/freedesktop/impl/portal/PermissionStore \
      org.freedesktop.impl.portal.PermissionStore.SetPermission \
      screenshot true screenshot '' "['$permission']" >/dev/null ||
      { _session_fail "cannot store the screenshot permission"; return 1; }
  fi
  # The portal exports its Screenshot interface only when it found a backend for it; asking
  # for its version starts it.
  until _gnome_call org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
      org.freedesktop.DBus.Properties.Get org.freedesktop.portal.Screenshot version \
      >/dev/null 2>>"$out/portal-wait.log"; do
    if [ "$(_session_now_ms)" -ge "$deadline" ]; then
      _session_fail "the portal has no Screenshot interface (see $out/portal-wait.log)"; return 1
    fi
    sleep 0.1
  done
  echo "gnome session ready in $(($(_session_now_ms) - started)) ms:" \
    "WAYLAND_DISPLAY=$SESSION_WAYLAND_DISPLAY DISPLAY=$SESSION_X_DISPLAY user $SESSION_USER"
}

# Whether process group `$1` has a member that has not ended. The session's processes are
# orphans once their parent has gone, and whoever adopts them may take a second to reap them.
_gnome_group_lives() {
  ps -e -o pgid=,stat= | awk -v group="$1" '$1 == group && $2 !~ /^Z/ { found = 1 } END { exit !found }'
}

# Whether the leader of process group `$1`, dbus-run-session, still runs: it ends with the script
# it runs.
_gnome_leader_lives() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) && [[ $state != Z* ]]
}

stop_session() {
  local run=${SESSION_RUNTIME_DIR:-}
  if [ -z "${SESSION_PGID:-}" ] && [ -n "$run" ] && [ -s "$run/session.pgid" ]; then
    SESSION_PGID=$(cat "$run/session.pgid")
  fi
  if [ -n "${SESSION_PGID:-}" ]; then
    kill -- "-$SESSION_PGID" 2>/dev/null || true
    local deadline=$(($(_session_now_ms) + 5000))
    while _gnome_group_lives "$SESSION_PGID" && [ "$(_session_now_ms)" -lt "$deadline" ]; do
      sleep 0.05
    done
    kill -KILL -- "-$SESSION_PGID" 2>/dev/null || true
  fi
  SESSION_SHELL_PID="" SESSION_PGID=""
  # The home goes with the runtime folder: both are in the session's own folder.
  if [ -z "${_gnome_base:-}" ] && [[ $run == /tmp/gnome-session.*/run ]]; then
    _gnome_base=${run%/run}
  fi
  if [ -n "${_gnome_base:-}" ]; then
    rm -rf "$_gnome_base"
    _gnome_base=""
  fi
  SESSION_RUNTIME_DIR=""
}
