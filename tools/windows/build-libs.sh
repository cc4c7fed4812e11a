#!/usr/bin/env bash
# Cross-builds the Windows libraries once into a cache outside the clone:
# Qt (qtbase only, at exactly the host's Qt version, so the host's moc, rcc
# and uic serve the cross build) and libcurl (Schannel, HTTP and FTP).
# Sources come from Debian's archive (debsource.sh). libsodium and SQLite
# have cache entries of their own (build-extra-lib.sh), so that adding them
# never rebuilds this one.
#
# usage: build-libs.sh            build what is missing, print the prefix
#        build-libs.sh --prefix   print the prefix if the cache is complete
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
say() { printf '%s\n' "naxo windows: $*" >&2; }

QT_VERSION=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)
[ -n "$QT_VERSION" ] || { say "qt6-base-dev is not installed; its version picks the Qt source"; exit 1; }
. "$HERE/debsource.sh"
open_cache_entry qt6-base "$QT_VERSION" "${1:-}"

JOBS="${NAXO_WIN_JOBS:-2}"
WORK="$CACHE_BASE/work"
mkdir -p "$WORK" "$PREFIX"

fetch_sources() {
  update_source_lists
  fetch_source "$WORK" "qt6-base=$QT_VERSION" qt6-base
  fetch_source "$WORK" curl curl
}

build_curl() {
  [ -f "$PREFIX/curl.done" ] && return 0
  say "building libcurl for Windows"
  rm -rf "$WORK/curl-build"
  cmake -S "$WORK/curl" -B "$WORK/curl-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$HERE/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_MANUAL=OFF -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none \
    >"$WORK/curl-configure.log"
  nice -n 10 cmake --build "$WORK/curl-build" -j"$JOBS" >"$WORK/curl-build.log"
  cmake --install "$WORK/curl-build" >/dev/null
  touch "$PREFIX/curl.done"
}

build_qt() {
  [ -f "$PREFIX/qt.done" ] && return 0
  say "building Qt $QT_VERSION for Windows (qtbase; most of an hour on two cores)"
  local b="$WORK/qt-build"
  mkdir -p "$b"
  if [ ! -f "$b/CMakeCache.txt" ]; then
    (cd "$b" && "$WORK/qt6-base/configure" -prefix "$PREFIX" -release -shared -xplatform win32-g++ \
      -qt-host-path /usr -nomake examples -nomake tests -no-pkg-config -no-opengl -no-dbus -no-icu \
      -no-direct2d -no-feature-sql -no-feature-tabletevent -no-feature-printsupport -no-feature-directwrite3 \
      -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre -schannel -no-openssl \
      -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$HERE/mingw-w64-x86_64.cmake" \
      -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >"$WORK/qt-configure.log" 2>&1) \
      || { say "Qt's configure failed; see $WORK/qt-configure.log"; exit 1; }
  fi
  nice -n 10 cmake --build "$b" -j"$JOBS" >"$WORK/qt-build.log" 2>&1 \
    || { say "the Qt build failed; see $WORK/qt-build.log"; exit 1; }
  cmake --install "$b" >"$WORK/qt-install.log"
  touch "$PREFIX/qt.done"
}

start=$(date +%s)
fetch_sources
build_curl
build_qt
printf 'qt6-base %s\ncurl %s\nbuilt in %s s\n' "$QT_VERSION" \
  "$(cd "$WORK/curl" && dpkg-parsechangelog -S Version 2>/dev/null || echo '?')" "$(( $(date +%s) - start ))" >"$STAMP"
say "libraries ready in $PREFIX ($(( $(date +%s) - start )) s)"
echo "$PREFIX"
