# A PipeWire sound server of the test's own: a session bus, pipewire, wireplumber and
# pipewire-pulse in a runtime folder of their own, with a null sink made the default, whose
# monitor the tests record with parec. Source this file; it defines start_pipewire and
# stop_pipewire.

# Runs `$2...` until it succeeds, for at most 20 s; then says that `$1` did not answer.
_pipewire_wait_for() {
  local name=$1 deadline=$(($(date +%s) + 20))
  shift
  until "$@" >/dev/null 2>&1; do
    if [ "$(date +%s)" -ge "$deadline" ]; then
      echo "pipewire: $name did not answer within 20 s"
      return 1
    fi
    sleep 0.05
  done
}

_pipewire_has_default_metadata() {
  pw-cli ls Metadata 2>/dev/null | grep -q 'metadata.name = "default"'
}

# Starts the server and its null sink "e2e_sink"; the arguments go to module-null-sink (rate=,
# channels=, format=). Exports XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS for the clients.
start_pipewire() {
  PW_RUNTIME=$(mktemp -d /tmp/e2e-pipewire.XXXXXX)
  chmod 700 "$PW_RUNTIME"
  export XDG_RUNTIME_DIR=$PW_RUNTIME
  dbus-daemon --session --fork --print-address=1 --print-pid=1 >"$PW_RUNTIME/bus" 2>/dev/null ||
    { echo "pipewire: no session bus"; return 1; }
  export DBUS_SESSION_BUS_ADDRESS
  DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$PW_RUNTIME/bus")
  PW_BUS_PID=$(sed -n 2p "$PW_RUNTIME/bus")
  # pipewire-pulse makes this folder only after finding it missing, and gives up if a client
  # (the pactl below, through libpulse) made it in between.
  mkdir -m 700 "$PW_RUNTIME/pulse"
  pipewire >"$PW_RUNTIME/pipewire.log" 2>&1 &
  PW_PIDS=($!)
  # wireplumber and pipewire-pulse do not wait for a server that does not answer yet: started
  # too early, pipewire-pulse still answers but refuses to load modules.
  _pipewire_wait_for "pipewire" pw-cli info 0 || return 1
  wireplumber >"$PW_RUNTIME/wireplumber.log" 2>&1 &
  PW_PIDS+=($!)
  pipewire-pulse >"$PW_RUNTIME/pipewire-pulse.log" 2>&1 &
  PW_PIDS+=($!)
  _pipewire_wait_for "pipewire-pulse" pactl info || return 1
  # The default sink is kept in wireplumber's "default" metadata; until wireplumber has made it,
  # pipewire-pulse answers set-default-sink with "Not supported".
  _pipewire_wait_for "wireplumber" _pipewire_has_default_metadata || return 1
  pactl load-module module-null-sink sink_name=e2e_sink "$@" >/dev/null &&
    pactl set-default-sink e2e_sink
}

stop_pipewire() {
  if [ -n "${PW_RUNTIME:-}" ]; then
    kill "${PW_PIDS[@]}" 2>/dev/null
    wait "${PW_PIDS[@]}" 2>/dev/null
    kill "$PW_BUS_PID" 2>/dev/null
    rm -rf "$PW_RUNTIME"
    PW_RUNTIME=""
  fi
}
