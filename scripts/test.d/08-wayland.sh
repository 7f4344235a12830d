# End-to-end on Wayland: the real program on headless Wayland sessions with XWayland and the
# desktop portal (tests/wayland/show_test.sh), about 75 s a case, most of it the show's own
# time until Esc in the rain:
#   - sway: through XWayland, then natively. One after the other: the portal's wlr backend
#     writes every screenshot to the same /tmp/out.png, so two sessions at once could hand one
#     program the other's desktop.
#   - GNOME Shell, beside them, two sessions at a time: through XWayland, natively, with the
#     screenshot permission refused, and without a portal.
# A desktop that is not installed is said and skipped.
# suite: beside (it waits on the show, as the other end-to-end stages do)
set -euo pipefail
started=$(date +%s)
scripts/build
out=build/wayland
rm -rf "$out"
mkdir -p "$out"

run_cases() {  # desktop case...
  local desktop=$1 status=0
  shift
  for mode in "$@"; do
    tests/wayland/show_test.sh build "$out/$desktop-$mode" "$desktop" "$mode" \
      >"$out/$desktop-$mode.log" 2>&1 || status=1
  done
  return "$status"
}

pids=()
if command -v sway >/dev/null; then
  run_cases sway xwayland native & pids+=($!)
else
  echo "NOTICE: the sway cases are skipped: sway is not installed (scripts/setup installs it)"
fi
if command -v gnome-shell >/dev/null; then
  run_cases gnome xwayland refused & pids+=($!)
  run_cases gnome native no-portal & pids+=($!)
else
  echo "NOTICE: the GNOME cases are skipped: gnome-shell is not installed (scripts/setup installs it)"
fi
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for log in "$out"/*.log; do
  [ -e "$log" ] || continue
  echo "--- $(basename "$log" .log)"
  cat "$log"
done
echo "Wayland stage took $(($(date +%s) - started)) s (pictures in $out)"
exit $status
