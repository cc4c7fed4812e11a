#!/usr/bin/env bash
# Cross-builds one more Windows library into a cache entry of its own,
# beside Qt's (build-libs.sh), so that a new library never costs the hour
# of a Qt rebuild: libsodium (firmware signatures) or SQLite (the history
# store), each at the version of the host's own -dev package, from Debian's
# source (debsource.sh), as a static library.
#
# usage: build-extra-lib.sh sodium|sqlite            build if missing, print the prefix
#        build-extra-lib.sh sodium|sqlite --prefix   print the prefix if the entry is complete
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
say() { printf '%s\n' "naxo windows: $*" >&2; }
MINGW=x86_64-w64-mingw32

case "${1:-}" in
  sodium) SOURCE=libsodium; DEV=libsodium-dev ;;
  sqlite) SOURCE=sqlite3; DEV=libsqlite3-dev ;;
  *) say "usage: build-extra-lib.sh sodium|sqlite [--prefix]"; exit 2 ;;
esac
VERSION=$(dpkg-query -W -f='${Version}' "$DEV" 2>/dev/null || true)
[ -n "$VERSION" ] || { say "$DEV is not installed; its version picks the $SOURCE source"; exit 1; }
. "$HERE/debsource.sh"
open_cache_entry "$SOURCE" "$VERSION" "${2:-}"

JOBS="${NAXO_WIN_JOBS:-2}"
WORK="$CACHE_BASE/work-$SOURCE"
start=$(date +%s)
update_source_lists
fetch_source "$WORK" "$SOURCE=$VERSION" src
rm -rf "$PREFIX" "$WORK/build"
mkdir -p "$PREFIX/include" "$PREFIX/lib" "$WORK/build"

case "$SOURCE" in
  libsodium)
    say "building libsodium $VERSION for Windows"
    # Debian's source has no generated configure script.
    [ -x "$WORK/src/configure" ] || (cd "$WORK/src" && autoreconf -fi >"$WORK/autoreconf.log" 2>&1) \
      || { say "libsodium's autoreconf failed; see $WORK/autoreconf.log"; exit 1; }
    (cd "$WORK/build" && "$WORK/src/configure" --host=$MINGW --prefix="$PREFIX" \
       --disable-shared --enable-static --disable-dependency-tracking \
       CC=$MINGW-gcc-posix >"$WORK/configure.log" 2>&1) \
      || { say "libsodium's configure failed; see $WORK/configure.log"; exit 1; }
    nice -n 10 make -C "$WORK/build" -j"$JOBS" >"$WORK/build.log" 2>&1 \
      || { say "the libsodium build failed; see $WORK/build.log"; exit 1; }
    make -C "$WORK/build" install >"$WORK/install.log" 2>&1
    ;;
  sqlite3)
    # The amalgamation (one sqlite3.c) is generated on the build host with
    # tclsh, as SQLite's own build does, then compiled for Windows.
    say "building SQLite $VERSION for Windows"
    (cd "$WORK/build" && "$WORK/src/configure" --disable-tcl >"$WORK/configure.log" 2>&1 \
       && nice -n 10 make sqlite3.c >"$WORK/build.log" 2>&1) \
      || { say "generating SQLite's amalgamation failed; see $WORK/build.log"; exit 1; }
    nice -n 10 $MINGW-gcc-posix -O2 -c "$WORK/build/sqlite3.c" -o "$WORK/build/sqlite3.o" \
      -DSQLITE_THREADSAFE=1 -DSQLITE_DEFAULT_WAL_SYNCHRONOUS=1 -DSQLITE_OMIT_LOAD_EXTENSION \
      >>"$WORK/build.log" 2>&1 || { say "compiling SQLite failed; see $WORK/build.log"; exit 1; }
    $MINGW-ar rcs "$PREFIX/lib/libsqlite3.a" "$WORK/build/sqlite3.o"
    cp "$WORK/build/sqlite3.h" "$WORK/src/src/sqlite3ext.h" "$PREFIX/include/" 2>/dev/null \
      || cp "$WORK/build/sqlite3.h" "$PREFIX/include/"
    ;;
esac
printf '%s %s\nbuilt in %s s\n' "$SOURCE" "$VERSION" "$(( $(date +%s) - start ))" >"$STAMP"
say "$SOURCE ready in $PREFIX ($(( $(date +%s) - start )) s)"
echo "$PREFIX"
