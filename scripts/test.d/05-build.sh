# The main build, before anything runs in it. It needs only the package lists below, which
# run-tests installs first; the rest (the tests' tools, the cross compiler and Wine, clang, the
# desktops) install in the background while it compiles.
# packages: build desktop draw media picture preview sound
set -euo pipefail
scripts/build
