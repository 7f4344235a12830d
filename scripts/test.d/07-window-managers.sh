# End-to-end: the real program under real X11 window managers (xfwm4 with an xfce4-panel at the
# top, IceWM with its taskbar at the bottom) and on screens split into RandR monitors, each case
# on a virtual X server of its own, compared with the headless runner at the first heart; then
# the window's requests as a window manager sees them (about 45 s, most of it the first 8.5 s of
# the show in each of the four cases). $BUILD_DIR names another build directory than build/.
# suite: beside (it waits on the show, as the Wayland stage does)
set -euo pipefail
build=${BUILD_DIR:-build}
BUILD_DIR=$build scripts/build
started=$(date +%s)
. tests/e2e/xvfb.sh
# No window manager here: the test plays one, and defines monitors on the screen.
XVFB_SCREEN=2560x1080x24 start_xvfb
trap stop_xvfb EXIT
status=0
ctest --test-dir "$build" --output-on-failure -R '^X11WindowTest\.' || status=1
stop_xvfb
out=$build/e2e-wm
rm -rf "$out"
tests/e2e/wm_test.sh "$build" "$out" || status=1
echo "window manager stage took $(($(date +%s) - started)) s (pictures in $out)"
exit $status
