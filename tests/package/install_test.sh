#!/usr/bin/env bash
# The .deb installed for real: dpkg -i, the program started in a network
# namespace of its own under Xvfb until its window shows, then purged, with
# no file of the package left behind. Root only (exit 77 otherwise).
#   install_test.sh BUILD_DIR
set -uo pipefail
BUILD="$1"
HERE="$(cd "$(dirname "$0")" && pwd)"
[ "$(id -u)" -eq 0 ] || { echo "SKIPPED: installing a package needs root (CI runs this as root)"; exit 77; }
for tool in Xvfb xdotool dpkg ip cpack; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is missing; ./naxo installs it"; exit 77; }
done
if dpkg-query -W -f='${Status}' naxo-updater 2>/dev/null | grep -q "install ok installed"; then
  echo "SKIPPED: naxo-updater is installed on this machine already; this test does not replace it"
  exit 77
fi

NS="nxp-pc"
WORK=$(mktemp -d)
XVFB=""
APP=""
failures=0
check() { if [ "$1" = 0 ]; then echo "ok   $2"; else echo "FAIL $2"; failures=$((failures + 1)); fi; }
cleanup() {
  [ -n "$APP" ] && kill "$APP" 2>/dev/null
  [ -n "$XVFB" ] && kill "$XVFB" 2>/dev/null
  ip link del nxp-h0 2>/dev/null
  ip netns del "$NS" 2>/dev/null
  rm -rf "/etc/netns/$NS" "$WORK"
  dpkg -P naxo-updater >/dev/null 2>&1 || true
}
trap cleanup EXIT

(cd "$BUILD" && cpack -G DEB -B "$WORK/pkg" >"$WORK/cpack.log" 2>&1) || { cat "$WORK/cpack.log"; exit 1; }
DEB=$(ls "$WORK"/pkg/naxo-updater_*.deb | head -1)
dpkg -i "$DEB" >"$WORK/dpkg.log" 2>&1
check $? "dpkg -i ${DEB##*/}"
dpkg -L naxo-updater > "$WORK/files"
check $? "dpkg -L lists $(wc -l < "$WORK/files") paths"

# A namespace with one Ethernet-like adapter and nothing behind it; the
# update host resolves to an address where nobody answers.
ip netns add "$NS"
ip -n "$NS" link set lo up
# A veth pair whose other end stays down on the host: an adapter that leads nowhere.
ip link add nxp-h0 type veth peer name eth0 netns "$NS"
ip -n "$NS" addr add 198.18.0.100/24 dev eth0
ip -n "$NS" link set eth0 up
mkdir -p "/etc/netns/$NS"
echo "198.18.0.2 updates.naxo.example" > "/etc/netns/$NS/hosts"
: > "/etc/netns/$NS/resolv.conf"

DISPLAY_NR=$((500 + RANDOM % 100))
Xvfb ":$DISPLAY_NR" -screen 0 1400x700x24 -nolisten tcp >/dev/null 2>&1 &
XVFB=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$DISPLAY_NR" ] && break; sleep 0.1; done
mkdir -p "$WORK/home"
ip netns exec "$NS" env -i PATH=/usr/bin:/bin HOME="$WORK/home" DISPLAY=":$DISPLAY_NR" QT_QPA_PLATFORM=xcb \
  naxo-updater >"$WORK/app.log" 2>&1 &
APP=$!
shown=1
for _ in $(seq 100); do
  if DISPLAY=":$DISPLAY_NR" xdotool search --onlyvisible --name '^NAXO Updater$' >/dev/null 2>&1; then shown=0; break; fi
  sleep 0.2
done
check $shown "the installed naxo-updater starts and shows its window"
kill "$APP" 2>/dev/null; wait "$APP" 2>/dev/null; APP=""
ip netns exec "$NS" env -i PATH=/usr/bin:/bin naxo-cli --version | grep -q "^naxo-cli "
check $? "the installed naxo-cli runs"

dpkg -P naxo-updater >"$WORK/dpkg.log" 2>&1
check $? "dpkg -P naxo-updater"
left=""
while read -r path; do
  # Directories the package shares with the system stay; its own files go.
  if [ -e "$path" ] && [ ! -d "$path" ]; then left="$left $path"; fi
  if [ -d "$path" ] && [[ "$path" == *naxo* ]]; then left="$left $path"; fi
done < "$WORK/files"
stray=$(find /usr /etc /opt -name '*naxo*' -not -path "/etc/netns/*" 2>/dev/null | head -5)
[ -z "$left$stray" ]
check $? "nothing of the package is left:${left}${stray:+ $stray}"

echo "$failures failed"
[ "$failures" = 0 ]
