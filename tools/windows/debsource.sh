# Sourced by the Windows library builds: the cache entries, and a Debian
# source package fetched with `apt-get source` through a private deb-src
# list made from the machine's own configured archive; the system's apt
# configuration is left as it is. Needs say().

CACHE_BASE="${NAXO_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/naxo-windows}"

# open_cache_entry NAME VERSION [--prefix]: sets PREFIX and STAMP of one
# entry. A complete entry prints its prefix and ends the script (exit 0);
# with --prefix an incomplete one ends it too (exit 1).
open_cache_entry() {
  PREFIX="$CACHE_BASE/${1}_${2//[:+~]/_}"
  STAMP="$PREFIX/ready"
  if [ -f "$STAMP" ]; then echo "$PREFIX"; exit 0; fi
  if [ "${3:-}" = "--prefix" ]; then exit 1; fi
  return 0
}

APT="$CACHE_BASE/apt"
APT_OPTS=(-o "Dir::Etc::SourceList=$APT/sources.list" -o "Dir::Etc::SourceParts=$APT/parts"
          -o "Dir::State::Lists=$APT/lists" -o "Dir::Cache=$APT/cache" -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")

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

# The deb-src lists, fetched once per run of a build script.
update_source_lists() {
  mkdir -p "$APT/lists/partial" "$APT/parts" "$APT/cache/archives/partial"
  make_source_list >"$APT/sources.list"
  [ -s "$APT/sources.list" ] || { say "no Debian archive is configured in /etc/apt; cannot fetch sources"; exit 1; }
  apt-get "${APT_OPTS[@]}" update -qq
}

# fetch_source WORKDIR PACKAGE[=VERSION] NAME: unpacks the source into
# WORKDIR/NAME unless it is there already.
fetch_source() {
  local work="$1" spec="$2" name="$3"
  [ -d "$work/$name" ] && return 0
  mkdir -p "$work"
  rm -rf "$work/$name"-* "$work/$name"_*
  if ! (cd "$work" && apt-get "${APT_OPTS[@]}" source -qq "$spec") >"$work/$name-source.log" 2>&1; then
    say "the archive does not serve the source of $spec; see $work/$name-source.log"
    exit 1
  fi
  mv "$(find "$work" -maxdepth 1 -type d -name "${spec%%=*}-*" | head -1)" "$work/$name"
}
