#!/usr/bin/env bash
# Runs one Windows program under wine, with a prefix of its own beside the
# build (never the user's ~/.wine), the cross-built DLLs on its path, and no
# menu entries written into the home folder. CTest uses it as the emulator.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
: "${NAXO_WIN_BUILD:?the Windows build folder}"
export WINEPREFIX="${NAXO_WINEPREFIX:-$NAXO_WIN_BUILD/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No crash dialog or debugger: a crash must end the program with its code.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d;winedbg.exe=d"
PREFIX="$("$HERE/build-libs.sh" --prefix)"
# The DLLs of Qt (Qt Test too), libcurl and the MinGW runtime, and Qt's
# plugins, as wine paths (Z: is the Unix root).
winpath() { printf 'Z:%s' "${1//\//\\}"; }
export WINEPATH="$(winpath "$NAXO_WIN_BUILD/deploy");$(winpath "$PREFIX/bin")"
export QT_PLUGIN_PATH="$(winpath "$PREFIX/plugins")"
# Unix QT_* variables reach a Windows program through wine's WINE prefix.
for v in $(compgen -e | grep '^QT_' || true); do export "WINE$v=${!v}"; done
export WINEQT_PLUGIN_PATH="$QT_PLUGIN_PATH"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
# The tests' lab is the Linux program, started by a broker beside wine (see
# tests/net/labfixture.h); it goes when the test program ends.
LAB="${NAXO_LAB_PROGRAM:-$(cd "$HERE/../.." && pwd)/build/tools/naxo-lab/naxo-lab}"
PORT_FILE="$(mktemp)"
python3 "$HERE/labbroker.py" "$LAB" "$PORT_FILE" &
BROKER=$!
# wineserver and its services outlive the program and would keep the
# caller's output pipe (CTest's) open: they are ended with the run.
trap 'kill $BROKER 2>/dev/null; rm -f "$PORT_FILE"; wineserver -k 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -s "$PORT_FILE" ] && break; sleep 0.1; done
export NAXO_LAB_BROKER="$(cat "$PORT_FILE")"
export WINENAXO_LAB_BROKER="$NAXO_LAB_BROKER"
# The program's exit code decides, as on Linux; CTest's time limit holds
# one that does not end.
wine "$@"
