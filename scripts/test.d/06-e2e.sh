# End-to-end: the real program on virtual X servers of this stage's own. Three tests at once,
# each on its own X server and bus, since most of their time is the show's own delays:
#   - compared with the headless runner (about 75 s);
#   - where the desktop portal fails it (about 40 s);
#   - its sound through a PipeWire server of the test's own (about 70 s).
# The whole 2.5-minute show is the `long` ctest label:
#   ctest --test-dir build -L long
# suite: beside (it mostly waits on the show; it and the stages beside it run on servers of their own)
set -euo pipefail
scripts/build
started=$(date +%s)
. tests/e2e/xvfb.sh
start_xvfb
trap stop_xvfb EXIT
out=build/e2e
rm -rf "$out"
mkdir -p "$out"
status=0
ctest --test-dir build --output-on-failure -R '^(e2e_without_display|e2e_abrupt_end|X11Presenter.*)$' || status=1

names=(show portal sound)
E2E_DISPLAY=$DISPLAY tests/e2e/show_test.sh build "$out" >"$out/show.log" 2>&1 &
pids=($!)
tests/e2e/portal_paths_test.sh build "$out/portal" >"$out/portal.log" 2>&1 &
pids+=($!)
tests/e2e/sound_server_test.sh build "$out/sound" >"$out/sound.log" 2>&1 &
pids+=($!)
for i in "${!pids[@]}"; do
  code=0
  wait "${pids[$i]}" || code=$?
  echo "--- ${names[$i]} (exit status $code)"
  cat "$out/${names[$i]}.log"
  [ "$code" -eq 0 ] || status=1
done
echo "e2e stage took $(($(date +%s) - started)) s (pictures in $out)"
exit $status
