#!/usr/bin/env bash
# ./naxo windows: the Windows programs, their tests under wine, an installer
# and a zip, all from a Debian machine.
#
# usage: build.sh SOURCE_DIR [--no-package]
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
SRC="$1"; shift
BUILD="$SRC/build-win"
say() { printf '%s\n' "naxo windows: $*" >&2; }

PREFIX="$("$HERE/build-libs.sh")"
export NAXO_WIN_PREFIX="$PREFIX"
NAXO_WIN_SODIUM="$("$HERE/build-extra-lib.sh" sodium)"
NAXO_WIN_SQLITE="$("$HERE/build-extra-lib.sh" sqlite)"
export NAXO_WIN_SODIUM NAXO_WIN_SQLITE
MINGW=x86_64-w64-mingw32
VERSION=$(sed -n 's/^project(NaxoUpdater VERSION \([0-9.]*\).*/\1/p' "$SRC/CMakeLists.txt")

cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$HERE/mingw-w64-x86_64.cmake" \
  -DCMAKE_PREFIX_PATH="$PREFIX;$NAXO_WIN_SODIUM;$NAXO_WIN_SQLITE" -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$HERE/wine-run.sh" \
  -DNAXO_HARDEN=OFF >/dev/null
cmake --build "$BUILD" -j2

# Everything a program needs beside it: Qt's DLLs and plugins, libcurl and
# the MinGW runtime (there is no windeployqt for a Linux host in Qt 6.4).
DEPLOY="$BUILD/deploy"
rm -rf "$DEPLOY"
mkdir -p "$DEPLOY/platforms" "$DEPLOY/styles"
cp "$PREFIX"/bin/Qt6Core.dll "$PREFIX"/bin/Qt6Gui.dll "$PREFIX"/bin/Qt6Network.dll "$PREFIX"/bin/Qt6Widgets.dll "$DEPLOY/"
cp "$PREFIX"/bin/libcurl*.dll "$DEPLOY/"
cp "$PREFIX"/plugins/platforms/qwindows.dll "$PREFIX"/plugins/platforms/qoffscreen.dll "$DEPLOY/platforms/"
cp "$PREFIX"/plugins/styles/qwindowsvistastyle.dll "$DEPLOY/styles/"
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  cp "$("$MINGW-g++-posix" -print-file-name="$dll")" "$DEPLOY/"
done
cp "$BUILD/src/app/naxo-updater.exe" "$BUILD/src/cli/naxo-cli.exe" "$DEPLOY/"
"$MINGW-strip" --strip-unneeded "$DEPLOY"/*.exe "$DEPLOY"/*.dll "$DEPLOY"/*/*.dll
cp "$SRC/LICENSE" "$DEPLOY/LICENSE.txt"
# Every DLL a program imports is either here or a Windows system DLL.
missing=0
for f in "$DEPLOY"/*.exe "$DEPLOY"/*.dll "$DEPLOY"/*/*.dll; do
  for dep in $("$MINGW-objdump" -p "$f" | sed -n 's/^\s*DLL Name: //p'); do
    [ -f "$DEPLOY/$dep" ] && continue
    case "${dep,,}" in
      kernel32.dll|user32.dll|gdi32.dll|advapi32.dll|shell32.dll|ole32.dll|oleaut32.dll|ws2_32.dll|msvcrt.dll|\
      crypt32.dll|bcrypt.dll|iphlpapi.dll|secur32.dll|wldap32.dll|normaliz.dll|winmm.dll|imm32.dll|comdlg32.dll|\
      uxtheme.dll|dwmapi.dll|version.dll|netapi32.dll|userenv.dll|mpr.dll|uuid.dll|shlwapi.dll|d3d9.dll|d3d11.dll|\
      dxgi.dll|dnsapi.dll|winspool.drv|setupapi.dll|authz.dll|comctl32.dll|wtsapi32.dll|ntdll.dll|rpcrt4.dll|\
      api-ms-win-*|shcore.dll|dwrite.dll|d2d1.dll|opengl32.dll|winhttp.dll|ncrypt.dll|usp10.dll) ;;
      *) say "$(basename "$f") imports $dep, which is not shipped"; missing=1 ;;
    esac
  done
done
[ "$missing" -eq 0 ] || exit 1

if [ "${1:-}" != "--no-package" ]; then
  makensis -V2 -DVERSION="$VERSION" -DSOURCE="$DEPLOY" -DOUTFILE="$BUILD/NAXO-Updater-Setup-$VERSION.exe" \
    "$SRC/packaging/windows/installer.nsi"
  rm -f "$BUILD/NAXO-Updater-$VERSION-win64.zip"
  (cd "$DEPLOY" && zip -qr "$BUILD/NAXO-Updater-$VERSION-win64.zip" . -x 'qoffscreen.dll' 'platforms/qoffscreen.dll')
  say "installer: $BUILD/NAXO-Updater-Setup-$VERSION.exe ($(du -h "$BUILD/NAXO-Updater-Setup-$VERSION.exe" | cut -f1))"
  say "zip: $BUILD/NAXO-Updater-$VERSION-win64.zip"
fi
