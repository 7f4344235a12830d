#!/usr/bin/env bash
# The Windows build: cross-builds build-windows/birthday-show.exe and the Windows unit tests
# with MinGW-w64 (scripts/build-windows), checks the executable is one file needing only
# Windows' own DLLs, and makes the Wine prefixes the tests run in. The tests themselves are the
# next stage's, which runs beside the end-to-end stages. Without the cross compiler or Wine it
# says so and skips.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build-windows
for tool in x86_64-w64-mingw32-g++-posix wine; do
  if ! command -v "$tool" >/dev/null; then
    echo "NOTICE: 12-windows-build skipped: $tool is not installed (scripts/setup installs it)"
    exit 0
  fi
done

# The README's command, with the tests as well.
BUILD_DIR=$build "$root/scripts/build-windows" all

exe=$build/birthday-show.exe
size=$(stat -c %s "$exe")
echo "birthday-show.exe: $size bytes"
[ "$size" -lt $((12 * 1024 * 1024)) ] || { echo "FAIL: birthday-show.exe is over 12 MB"; exit 1; }
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z' | sort)
echo "imports:" $dlls
for dll in $dlls; do
  case $dll in
    kernel32.dll|user32.dll|gdi32.dll|winmm.dll|ole32.dll|msvcrt.dll|advapi32.dll) ;;
    *) echo "FAIL: birthday-show.exe needs $dll"; exit 1 ;;
  esac
done

export WINEPREFIX=$build/wineprefix WINEDEBUG=-all
if [ ! -d "$WINEPREFIX" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
fi
# A second prefix, so a second Wine server, for the sender's greeting: programs of one Wine
# server share one desktop and one focus, and the Esc the plain end-to-end run sends its own
# window would reach whichever of them was activated last.
[ -d "$build/wineprefix-sender" ] || cp -a "$WINEPREFIX" "$build/wineprefix-sender"
