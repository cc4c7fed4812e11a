#!/usr/bin/env bash
# Builds the .deb from a finished build tree and checks it the way Debian
# packagers do: lintian (no errors), desktop-file-validate on the desktop
# entry, appstreamcli on the metainfo; plus what lintian does not see: no
# dependency named twice, stripped programs, the debug info in -dbgsym.
#   check_package.sh BUILD_DIR [OUT_DIR]
# Exit 77 (skipped) when a checker is not installed.
set -uo pipefail
BUILD="$1"
OUT="${2:-$BUILD/package}"
for tool in lintian desktop-file-validate appstreamcli dpkg-deb cpack; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is missing; ./naxo installs it"; exit 77; }
done
failures=0
check() { # ok-flag text
  if [ "$1" = 0 ]; then echo "ok   $2"; else echo "FAIL $2"; failures=$((failures + 1)); fi
}

rm -rf "$OUT"; mkdir -p "$OUT"
if ! (cd "$BUILD" && cpack -G DEB -B "$OUT" >"$OUT/cpack.log" 2>&1); then
  cat "$OUT/cpack.log"; echo "FAIL cpack"; exit 1
fi
DEB=$(ls "$OUT"/naxo-updater_*.deb 2>/dev/null | grep -v dbgsym | head -1)
DBG=$(ls "$OUT"/naxo-updater-dbgsym_*.*deb 2>/dev/null | head -1)
[ -n "$DEB" ]; check $? "the package is built: ${DEB##*/}"
[ -n "$DBG" ]; check $? "the debug info is a package of its own: ${DBG##*/}"
[ -n "$DEB" ] || exit 1

ROOT="$OUT/root"
dpkg-deb -x "$DEB" "$ROOT"
for program in naxo-updater naxo-cli; do
  file "$ROOT/usr/bin/$program" | grep -q ", stripped"; check $? "$program is stripped"
done
depends=$(dpkg-deb -f "$DEB" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort)
[ -z "$(uniq -d <<<"$depends")" ]; check $? "Depends names no package twice: $(echo $depends)"
version=$(dpkg-deb -f "$DEB" Version)
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$BUILD/CMakeCache.txt")
project=$(sed -n 's/^project(NaxoUpdater VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
cli_version=$("$ROOT/usr/bin/naxo-cli" --version)
[ "$version" = "$project" ] && [ "$cli_version" = "naxo-cli $project" ]
check $? "one version: package $version, naxo-cli '$cli_version', project $project"

desktop-file-validate "$ROOT/usr/share/applications/naxo-updater.desktop"
check $? "desktop-file-validate"
appstreamcli validate --no-net --pedantic "$ROOT"/usr/share/metainfo/*.metainfo.xml
check $? "appstreamcli validate"
# Errors fail; warnings are printed for the record.
lintian --fail-on error --no-tag-display-limit "$DEB"
check $? "lintian: no errors"

echo "$failures failed"
[ "$failures" = 0 ]
