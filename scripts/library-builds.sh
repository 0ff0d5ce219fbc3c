# What the scripts that build the picture libraries from Debian's source
# packages into a cache have in common (scripts/build-windows-deps.sh and
# scripts/build-fuzz-deps.sh): the versions they read from the installed
# packages, their cache folders, their logs and the unpacked sources.
# Sourced after `set -euo pipefail`, with the caller's arguments (--verbose
# shows each step's output instead of logging it); the caller sets `builder`
# (its name, for messages) and `here`. What a build makes is decided by the
# caller's recipes and scripts/debian-sources.sh, which its key covers.

source "$here/scripts/debian-sources.sh"

verbose=0
[[ "${1:-}" == "--verbose" ]] && verbose=1

# lock_cache <folder>: `cache`, the builder's folder under
# ${XDG_CACHE_HOME:-~/.cache}/kromadot, made and locked for this run (a
# second run waits for the first).
lock_cache() {
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/kromadot/$1
  mkdir -p "$cache"
  exec 9>"$cache/.lock"
  flock 9
}

sources=()
optional_sources=()
declare -A wanted_version
declare -A source_version

# read_wanted_versions <dev package...>: the source package and version of
# each installed development package, into `sources` and `wanted_version`.
read_wanted_versions() {
  local p line src ver
  for p in "$@"; do
    line=$(dpkg-query -W -f='${source:Package} ${source:Version}' "$p" 2>/dev/null) ||
      { echo "$builder: $p is not installed (scripts/install-deps.sh)" >&2; exit 1; }
    read -r src ver <<<"$line"
    sources+=("$src")
    wanted_version[$src]=$ver
  done
}

# Prints the prefix, points `current` at it and ends the script.
finish() {
  ln -sfn "$key" "$cache/current"
  echo "$prefix"
  exit 0
}

# open_prefix <cache> <key>: the prefix of that key; when it is complete,
# finish. Otherwise sets `prefix`, `logs`, `work` (this key's build folder)
# and `srccache` (the unpacked sources all builds share) and makes them.
open_prefix() {
  cache=$1
  key=$2
  prefix=$cache/$key
  [[ -f "$prefix/.complete" ]] && finish
  logs=$cache/logs-$key
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$logs"
  work=$cache/work-$key
  srccache=${XDG_CACHE_HOME:-$HOME/.cache}/kromadot/debian-sources
  mkdir -p "$work" "$srccache"
}

say() { printf '%s: %s\n' "$builder" "$*" >&2; }

# logged <name> <command...>: runs one build step, its output in a log file
# (shown when it fails).
logged() {
  local name=$1
  shift
  if ((verbose)); then
    "$@"
  elif ! "$@" >>"$logs/$name.log" 2>&1; then
    tail -n 40 "$logs/$name.log" >&2
    say "$name failed; full log: $logs/$name.log"
    exit 1
  fi
}

# The version of each source package (scripts/debian-sources.sh: the Linux
# one when the archive serves it, else the next newer one, also from the next
# Debian release), listed in the prefix's VERSIONS. A source the caller
# names in `optional_sources` is left out instead when no version of it is
# served or the one chosen is older than the Linux one: its
# `source_version` is then empty, and the prefix's LEFT-OUT says why
# ("<source> <Linux version> <reason>", one line each; the file is empty
# when nothing was left out).
prepare_sources() {
  say "reading the source package lists"
  debian_sources_setup "$srccache" || exit 1
  local src ver optional
  : >"$prefix/VERSIONS"
  : >"$prefix/LEFT-OUT"
  for src in "${sources[@]}"; do
    optional=0
    [[ " ${optional_sources[*]} " == *" $src "* ]] && optional=1
    if ! ver=$(debian_source_pick "$src" "${wanted_version[$src]}"); then
      ((optional)) || exit 1
      source_version[$src]=
      echo "$src ${wanted_version[$src]} no source is served" >>"$prefix/LEFT-OUT"
      say "leaving $src out: no source is served"
      continue
    fi
    if ((optional)) && debian_source_lags "$ver" "${wanted_version[$src]}"; then
      source_version[$src]=
      echo "$src ${wanted_version[$src]} the source chosen, $ver, is older" >>"$prefix/LEFT-OUT"
      say "leaving $src out: the source chosen, $ver, is older than the Linux ${wanted_version[$src]}"
      continue
    fi
    source_version[$src]=$ver
    echo "$src=$ver" >>"$prefix/VERSIONS"
  done
}

# Succeeds when source package $1 is built (not left out).
source_built() { [[ -n ${source_version[$1]:-} ]]; }

# Prints the folder of source package $1, unpacked with Debian's patches.
fetch_source() {
  debian_source_unpack "$1" "${source_version[$1]}" || exit 1
}
