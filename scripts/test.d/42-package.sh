#!/usr/bin/env bash
# The Debian package: builds it from build/ (scripts/package), checks its fields and contents,
# installs it on this machine with apt-get, validates the installed desktop entry, runs the
# installed program on a virtual X server until its window covers the screen and ends it with
# SIGTERM, renders the message's last frame with the installed birthday-preview, and removes
# the package again, leaving none of its files behind. About 30 s after the main build.
# Without the tools it needs it says so and skips; so it does where birthday-show is already
# installed, which it would otherwise replace and remove.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
for tool in dpkg-shlibdeps desktop-file-validate Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "NOTICE: 42-package skipped: $tool is not installed (scripts/setup installs it)"
    exit 0
  fi
done
if dpkg-query -W -f='${Status}' birthday-show 2>/dev/null | grep -q 'ok installed'; then
  echo "NOTICE: 42-package skipped: birthday-show is installed on this machine already"
  exit 0
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
# Other apt-get runs on the machine hold dpkg's lock for a while; wait for it rather than fail.
apt=($sudo env DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o DPkg::Lock::Timeout=600)

. tests/e2e/xvfb.sh
. tests/e2e/lib.sh
work=$(mktemp -d /tmp/package-stage.XXXXXX)
installed=0
cleanup() {
  stop_xvfb
  if [ "$installed" -eq 1 ]; then "${apt[@]}" remove birthday-show >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

deb=$(scripts/package | tail -n 1)
echo "package: $deb ($(stat -c %s "$deb") bytes)"

# dpkg-shlibdeps computed the libraries, beside the fonts named by hand.
depends=$(dpkg-deb -f "$deb" Depends)
for want in libsdl2-2.0-0 libavcodec59 libc6 fonts-arphic-ukai; do
  [[ ", $depends," == *", $want "* || ", $depends," == *", $want,"* ]] ||
    fail "Depends lacks $want: $depends"
done
# The program, every sender's tool the build makes, the menu entry and the icons.
dpkg-deb -c "$deb" | awk '{ print $NF }' | sed 's|^\./|/|; s|/$||' >"$work/contents"
wanted=(/usr/bin/birthday-show /usr/share/applications/birthday-show.desktop
        /usr/share/icons/hicolor/48x48/apps/birthday-show.png
        /usr/share/icons/hicolor/256x256/apps/birthday-show.png)
for tool in build/tools/birthday-*; do wanted+=("/usr/bin/$(basename "$tool")"); done
for path in "${wanted[@]}"; do
  grep -qxF "$path" "$work/contents" || fail "the package lacks $path"
done
# Directories the package shares with the system stay; its own must go with it.
: >"$work/own"
while read -r path; do
  [ -e "$path" ] || echo "$path" >>"$work/own"
done <"$work/contents"

"${apt[@]}" install "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install"; }
installed=1
dpkg-query -W -f='${Status}\n' birthday-show | grep -q 'install ok installed' ||
  fail "birthday-show is not installed after apt-get install"

entry=/usr/share/applications/birthday-show.desktop
report=$(desktop-file-validate "$entry" 2>&1) || true
[ -z "$report" ] || fail "desktop-file-validate $entry: $report"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ "$(command -v "${exec_line%% *}")" = /usr/bin/birthday-show ] ||
  fail "the entry's Exec ($exec_line) is not the installed program"
# Width, height and colour type (6: RGBA) from the PNG header.
for size in 48 256; do
  header=$(od -An -tu1 -j16 -N10 "/usr/share/icons/hicolor/${size}x$size/apps/birthday-show.png" |
           awk '{ printf "%d %d %d", $3 * 256 + $4, $7 * 256 + $8, $10 }')
  [ "$header" = "$size $size 6" ] || fail "icon ${size}x$size: header says $header"
done

# The installed program on a virtual X server: its window covers the screen, and SIGTERM ends
# it with 143 and one line.
XVFB_SCREEN=1280x720x24 start_xvfb
SDL_AUDIODRIVER=dummy /usr/bin/birthday-show 2>"$work/show.err" &
pid=$!
if wait_for_window "$pid" >/dev/null; then
  window=$(xdotool search --onlyvisible --pid "$pid" | head -n 1)
  geometry=$(xdotool getwindowgeometry --shell "$window" | grep -E '^(X|Y|WIDTH|HEIGHT)=' |
             tr '\n' ' ')
  [ "$geometry" = "X=0 Y=0 WIDTH=1280 HEIGHT=720 " ] ||
    fail "the installed program's window is $geometry, not the whole screen"
  kill -TERM "$pid"
else
  fail "the installed program showed no window"
  kill -KILL "$pid" 2>/dev/null || true
fi
code=0
wait "$pid" || code=$?
stop_xvfb
[ "$code" -eq 143 ] || fail "the installed program ended with $code after SIGTERM, not 143"
[ "$(cat "$work/show.err")" = "birthday-show: ended by SIGTERM" ] ||
  fail "the installed program said: $(cat "$work/show.err")"

# The installed preview renders the message's last frame as the build's does.
message="生日快乐，小明！"
for kind in installed built; do
  program=/usr/bin/birthday-preview
  [ "$kind" = built ] && program=build/tools/birthday-preview
  "$program" --message "$message" --countdown 2 --stills "$work/$kind" --from 146 --to 146.5 \
    >/dev/null 2>"$work/preview.err" || { cat "$work/preview.err"; fail "$kind birthday-preview"; }
done
still=still-0146.00s.png
if [ -f "$work/installed/$still" ] && cmp -s "$work/installed/$still" "$work/built/$still"; then
  echo "ok: the installed birthday-preview's still of the message matches the build's"
else
  fail "the installed birthday-preview's still at 146 s differs from the build's, or is missing"
fi

"${apt[@]}" remove birthday-show >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get remove"; }
installed=0
left=$(dpkg-query -W -f='${Status}' birthday-show 2>/dev/null || true)
[ -z "$left" ] || [[ "$left" == *not-installed ]] || fail "dpkg still holds birthday-show: $left"
while read -r path; do
  [ ! -e "$path" ] || fail "$path is left after apt-get remove"
done <"$work/own"
[ "$status" -eq 0 ] && echo "ok: built, installed, run, validated and removed $(basename "$deb")"
exit $status
