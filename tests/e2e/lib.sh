# Helpers shared by the end-to-end tests and the measurement under bench/e2e.
# Source after xvfb.sh.

# Milliseconds since the epoch.
now_ms() { date +%s%3N; }

# Sleeps until the moment `$1` milliseconds after `$2` (both in ms since the epoch).
sleep_until() {
  local wait=$(($2 + $1 - $(now_ms)))
  if [ "$wait" -gt 0 ]; then sleep "$(printf '%d.%03d' $((wait / 1000)) $((wait % 1000)))"; fi
}

# Waits up to `$2` ms for process `$1`, a child of this shell, to end; sets `code` to its exit
# status, or to nothing when it still runs. `wait` returns when the process ends; a watchdog
# interrupts it only at the deadline.
wait_for_exit() {
  local pid=$1 me=$BASHPID timed_out=0 watchdog
  trap 'timed_out=1' USR1
  ( sleep "$(printf '%d.%03d' $(($2 / 1000)) $(($2 % 1000)))" && kill -USR1 "$me" ) 2>/dev/null &
  watchdog=$!
  code=0
  wait "$pid" || code=$?
  if [ "$timed_out" -eq 1 ] && kill -0 "$pid" 2>/dev/null; then code=""; fi
  pkill -P "$watchdog" 2>/dev/null || true
  kill "$watchdog" 2>/dev/null || true
  wait "$watchdog" 2>/dev/null || true
  trap - USR1
}

# Waits until process `$1` has a visible window (SDL and Wine mark their windows with
# _NET_WM_PID), with a title matching the regular expression `$2` when one is given; prints the
# moment it saw it. Fails after `$3` ms (20 s when not given) or when the process is gone.
wait_for_window() {
  local pid=$1 title=${2:-} deadline=$(($(now_ms) + ${3:-20000}))
  local search=(--onlyvisible --pid "$pid")
  if [ -n "$title" ]; then search=(--all "${search[@]}" --name "$title"); fi
  while [ "$(now_ms)" -lt "$deadline" ]; do
    if ! kill -0 "$pid" 2>/dev/null; then return 1; fi
    if xdotool search "${search[@]}" >/dev/null 2>&1; then
      now_ms
      return 0
    fi
    sleep 0.02
  done
  return 1
}

# The number of pixels of two same-sized pictures that differ by more than `$3` percent in
# some channel; areas listed in `$4` ("x0,y0 x1,y1;..." inclusive corners) are left out of
# both. Writes the picture of the differences to `$5`.
count_differences() {
  local a=$1 b=$2 fuzz=$3 masks=$4 diff_out=$5
  local draw=()
  local IFS=';'
  for m in $masks; do draw+=(-draw "rectangle $m"); done
  unset IFS
  local ma mb
  ma=$(mktemp --suffix=.ppm)
  mb=$(mktemp --suffix=.ppm)
  convert "$a" -fill black "${draw[@]}" "$ma"
  convert "$b" -fill black "${draw[@]}" "$mb"
  # Pictures of different sizes differ everywhere; compare would report nothing for them.
  local size_a size_b
  size_a=$(identify -format '%w %h' "$ma")
  size_b=$(identify -format '%w %h' "$mb")
  if [ "$size_a" != "$size_b" ]; then
    echo "count_differences: $a is ${size_a/ /x}, $b is ${size_b/ /x}" >&2
    rm -f "$ma" "$mb"
    echo "$size_a" | awk '{ print $1 * $2 }'
    return
  fi
  # compare prints the count on standard error and exits with 1 when the pictures differ.
  local count
  count=$(compare -metric AE -fuzz "$fuzz%" "$ma" "$mb" "$diff_out" 2>&1 >/dev/null || true)
  rm -f "$ma" "$mb"
  printf '%.0f\n' "$count"
}

# The reference the end-to-end tests compare against: the known wallpaper on the root window
# (the tool `$1` also writes it to `$3/wallpaper.bmp`) and the headless runner `$2`'s stills of
# the same show over it, `$3/headless-heart.ppm` at `heart_ms` (the first heart, held from 8.0 s
# to 9.0 s) and `$3/headless-greeting.ppm` at `greeting_ms`, the run ended by Esc at `$4` ms.
# Sets width and height to the screen's size.
heart_ms=8500
greeting_ms=62000
prepare_reference() {
  local wallpaper_tool=$1 headless=$2 out=$3 esc_ms=$4
  read -r width height < <(xdotool getdisplaygeometry)
  "$wallpaper_tool" "$width" "$height" "$out/wallpaper.bmp"
  "$headless" --size "${width}x$height" --desktop "$out/wallpaper.bmp" \
    --still-at "$heart_ms:$out/headless-heart.ppm" \
    --still-at "$greeting_ms:$out/headless-greeting.ppm" --esc-at "$esc_ms"
}
