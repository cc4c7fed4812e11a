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
# A GoogleTest program under wine now and then does not get past its exit
# after its last test (seen with the session and window tests, never with
# the programs themselves). Its result is in its summary: once that is
# printed, the program gets 15 s to end, and then its result stands.
LOG="$(mktemp)"
trap 'kill $BROKER 2>/dev/null; rm -f "$PORT_FILE" "$LOG"; wineserver -k 2>/dev/null || true' EXIT
wine "$@" >"$LOG" 2>&1 &
PROGRAM=$!
summary_seen() { grep -qE '^\[  PASSED  \] [0-9]+ tests?\.|^ *[0-9]+ FAILED TESTS?$' "$LOG"; }
while kill -0 "$PROGRAM" 2>/dev/null && ! summary_seen; do sleep 0.5; done
for _ in $(seq 30); do kill -0 "$PROGRAM" 2>/dev/null || break; sleep 0.5; done
if kill -0 "$PROGRAM" 2>/dev/null; then
  kill -9 "$PROGRAM" 2>/dev/null || true
  cat "$LOG"
  echo "wine-run: the program did not end after its summary; its summary decides"
  ! grep -qE '^ *[0-9]+ FAILED TESTS?$' "$LOG"
  exit $?
fi
wait "$PROGRAM" && rc=0 || rc=$?
cat "$LOG"
exit $rc
