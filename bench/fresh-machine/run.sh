#!/usr/bin/env bash
# Times ./run-show on a fresh Debian 12: a minimal system made with debootstrap in a chroot
# (no display, so the show plays headlessly and leaves its contact sheet), with this tree's
# files copied in. Reports the time of each step of ./run-show (installing its package lists,
# building, playing), and, as the peer, what installing every list (./run-tests' setup) would
# take on the same fresh system: packages and megabytes to fetch, against ./run-show's share.
# Needs root (debootstrap, mounts) and the network. The chroot is deleted afterwards.
#
#   bench/fresh-machine/run.sh [MIRROR]     (default http://deb.debian.org/debian)
#
# The figures depend on the mirror's speed and on how busy the machine is: the load average
# is reported beside them.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
mirror=${1:-http://deb.debian.org/debian}
[ "$(id -u)" -eq 0 ] || { echo "fresh-machine: run as root (debootstrap and mounts)" >&2; exit 2; }
command -v debootstrap >/dev/null ||
  { echo "fresh-machine: debootstrap is not installed (scripts/setup tests)" >&2; exit 2; }

jail=$(mktemp -d /tmp/fresh-machine.XXXXXX)
chmod 755 "$jail"  # apt-get fetches as the _apt user
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
  rm -rf --one-file-system "$jail"
}
trap cleanup EXIT
seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", b - a }'; }

echo "fresh-machine: debootstrap of Debian 12 (minbase) into $jail"
t0=$(seconds)
debootstrap --variant=minbase bookworm "$jail" "$mirror" >"$jail.debootstrap.log" 2>&1 ||
  { tail -20 "$jail.debootstrap.log"; exit 1; }
rm -f "$jail.debootstrap.log"
echo "fresh-machine: debootstrap took $(elapsed "$t0" "$(seconds)") s (not part of the figures)"
cat >"$jail/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
cp /etc/resolv.conf "$jail/etc/resolv.conf"
for fs in proc sys dev dev/pts; do
  mount --bind "/$fs" "$jail/$fs"
  mounted+=("$jail/$fs")
done

# This tree as it is, committed or not, without build folders.
mkdir -p "$jail/root/show"
(cd "$root" && git ls-files --cached --others --exclude-standard -z |
  xargs -0 tar -cf - --no-recursion) | tar -xf - -C "$jail/root/show"

in_jail() { chroot "$jail" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }

# What each set would fetch on this fresh system (apt-get answers "no" after saying).
in_jail apt-get update -qq
lists_of() { for name in "$@"; do echo "$jail/root/show/scripts/packages/$name.txt"; done; }
packages_of() { cat "$@" | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u; }
show_lists=$(sed -n 's/^scripts\/setup \(.*sheet\)$/\1/p' "$jail/root/show/run-show")
[ -n "$show_lists" ] || { echo "fresh-machine: cannot read run-show's lists" >&2; exit 1; }
# shellcheck disable=SC2086
show_packages=$(packages_of $(lists_of $show_lists))
all_packages=$(packages_of "$jail"/root/show/scripts/packages/*.txt)
fetch_summary() {
  # shellcheck disable=SC2086
  in_jail apt-get install --no-install-recommends --assume-no $1 2>/dev/null |
    awk '/newly installed/ { n = $3 } /^Need to get/ { size = $4 " " $5 }
         /^After this operation/ { disk = $4 " " $5 } END { printf "%s packages, %s to fetch, %s on disk", n, size, disk }'
}
echo "fresh-machine: ./run-show's lists ($show_lists): $(fetch_summary "$show_packages")"
echo "fresh-machine: every list (./run-tests): $(fetch_summary "$all_packages")"

echo "fresh-machine: ./run-show (load average before: $(cut -d ' ' -f 1-3 /proc/loadavg))"
# Every line run-show prints is stamped as it comes, to split the time into its steps: the
# setup ends with "setup: done", the build with its last "[n/n]" line.
log=${LOG_OUT:-/tmp/fresh-machine-run-show.log}
t0=$(seconds)
code=0
in_jail bash -c 'cd /root/show && ./run-show' 2>&1 |
  while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done >"$log" ||
  code=$?
t1=$(seconds)
[ "$code" -eq 0 ] || { tail -30 "$log"; echo "fresh-machine: ./run-show failed ($log)"; exit 1; }
setup_end=$(awk '$2 == "setup:" && $3 == "done" { t = $1 } END { print t }' "$log")
build_end=$(awk '$2 ~ /^\[[0-9]+\/[0-9]+\]$/ { t = $1 } END { print t }' "$log")
[ -n "$setup_end" ] && [ -n "$build_end" ] ||
  { echo "fresh-machine: cannot find the steps in $log"; exit 1; }
echo "fresh-machine: ./run-show took $(elapsed "$t0" "$t1") s in all:" \
     "installing $(elapsed "$t0" "$setup_end") s," \
     "building $(elapsed "$setup_end" "$build_end") s," \
     "playing and the contact sheet $(elapsed "$build_end" "$t1") s" \
     "(load average after: $(cut -d ' ' -f 1-3 /proc/loadavg); $(nproc) cores; log in $log)"
[ -f "$jail/root/show/out/contact-sheet.png" ] ||
  { echo "fresh-machine: no contact sheet was made"; exit 1; }
cp "$jail/root/show/out/contact-sheet.png" "${SHEET_OUT:-/tmp/fresh-machine-contact-sheet.png}"
echo "fresh-machine: its contact sheet is at ${SHEET_OUT:-/tmp/fresh-machine-contact-sheet.png}"
