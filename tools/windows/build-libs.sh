#!/usr/bin/env bash
# Cross-builds the Windows libraries once into a cache outside the clone:
# Qt (qtbase only, at exactly the host's Qt version, so the host's moc, rcc
# and uic serve the cross build) and libcurl (Schannel, HTTP and FTP).
# Sources come from Debian's archive with `apt-get source`, through a private
# deb-src list made from the machine's own configured archive; the system's
# apt configuration is left as it is.
#
# usage: build-libs.sh            build what is missing, print the prefix
#        build-libs.sh --prefix   print the prefix if the cache is complete
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
say() { printf '%s\n' "naxo windows: $*" >&2; }

QT_VERSION=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)
[ -n "$QT_VERSION" ] || { say "qt6-base-dev is not installed; its version picks the Qt source"; exit 1; }
CACHE_BASE="${NAXO_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/naxo-windows}"
PREFIX="$CACHE_BASE/qt6-base_${QT_VERSION//[:+~]/_}"
STAMP="$PREFIX/ready"

if [ "${1:-}" = "--prefix" ]; then
  [ -f "$STAMP" ] && { echo "$PREFIX"; exit 0; }
  exit 1
fi
if [ -f "$STAMP" ]; then echo "$PREFIX"; exit 0; fi

JOBS="${NAXO_WIN_JOBS:-2}"
WORK="$CACHE_BASE/work"
APT="$CACHE_BASE/apt"
mkdir -p "$WORK" "$APT/lists/partial" "$APT/parts" "$PREFIX"

# One deb-src line per archive and suite the machine already uses for
# binaries (deb822 .sources files and one-line .list files alike).
make_source_list() {
  local f
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk -v RS= '
        /(^|\n)Types:[^\n]*deb([ \n]|$)/ {
          uris = ""; suites = ""; comps = ""; key = ""
          n = split($0, line, "\n")
          for (i = 1; i <= n; i++) {
            if (line[i] ~ /^URIs:/)       { uris = line[i]; sub(/^URIs:[ \t]*/, "", uris) }
            if (line[i] ~ /^Suites:/)     { suites = line[i]; sub(/^Suites:[ \t]*/, "", suites) }
            if (line[i] ~ /^Components:/) { comps = line[i]; sub(/^Components:[ \t]*/, "", comps) }
            if (line[i] ~ /^Signed-By:/)  { key = line[i]; sub(/^Signed-By:[ \t]*/, "", key) }
          }
          nu = split(uris, u, /[ \t]+/); ns = split(suites, s, /[ \t]+/)
          for (a = 1; a <= nu; a++) for (b = 1; b <= ns; b++) {
            opt = key != "" ? "[signed-by=" key "] " : ""
            print "deb-src " opt u[a] " " s[b] " " comps
          }
        }' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' "$f"
    done
  } | sort -u
}

APT_OPTS=(-o "Dir::Etc::SourceList=$APT/sources.list" -o "Dir::Etc::SourceParts=$APT/parts"
          -o "Dir::State::Lists=$APT/lists" -o "Dir::Cache=$APT/cache" -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")

fetch_sources() {
  make_source_list >"$APT/sources.list"
  [ -s "$APT/sources.list" ] || { say "no Debian archive is configured in /etc/apt; cannot fetch sources"; exit 1; }
  mkdir -p "$APT/cache/archives/partial"
  apt-get "${APT_OPTS[@]}" update -qq
  cd "$WORK"
  if [ ! -d "$WORK/qt6-base" ]; then
    rm -rf "$WORK"/qt6-base-* "$WORK"/qt6-base_*
    if ! apt-get "${APT_OPTS[@]}" source -qq "qt6-base=$QT_VERSION" >"$WORK/qt-source.log" 2>&1; then
      say "the archive no longer serves the source of qt6-base $QT_VERSION (the host's Qt); see $WORK/qt-source.log"
      exit 1
    fi
    mv "$(find "$WORK" -maxdepth 1 -type d -name 'qt6-base-*' | head -1)" "$WORK/qt6-base"
  fi
  if [ ! -d "$WORK/curl" ]; then
    rm -rf "$WORK"/curl-* "$WORK"/curl_*
    apt-get "${APT_OPTS[@]}" source -qq curl >"$WORK/curl-source.log" 2>&1 \
      || { say "the archive does not serve the source of curl; see $WORK/curl-source.log"; exit 1; }
    mv "$(find "$WORK" -maxdepth 1 -type d -name 'curl-*' | head -1)" "$WORK/curl"
  fi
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
