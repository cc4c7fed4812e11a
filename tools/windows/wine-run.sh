#!/usr/bin/env bash
# Runs one Windows program under wine, with a prefix of its own beside the
# build (never the user's ~/.wine), the cross-built DLLs on its path, and no
# menu entries written into the home folder. CTest uses it as the emulator.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
: "${NAXO_WIN_BUILD:?the Windows build folder}"
export WINEPREFIX="${NAXO_WINEPREFIX:-$NAXO_WIN_BUILD/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
# The DLLs of Qt, libcurl and the MinGW runtime, as wine paths.
export WINEPATH="$(winepath -w "$NAXO_WIN_BUILD/deploy" 2>/dev/null || echo 'Z:\\')"
# Unix QT_* variables reach a Windows program through wine's WINE prefix.
for v in $(compgen -e | grep '^QT_' || true); do export "WINE$v=${!v}"; done
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
exec wine "$@"
