# Debian source packages for the builds that compile the libraries themselves
# (scripts/build-windows-deps.sh, and any other build that must use exactly
# the same sources). Source it; it changes nothing under /etc: apt runs with a
# private configuration whose deb-src entries come from the machine's own
# apt sources, plus the same entries for the next Debian release.
#
# Functions (each prints only what is said; progress goes to standard error):
#   debian_sources_setup <cache dir>
#       Prepares the private apt configuration in <cache dir>/apt and reads
#       the source package lists (apt-get update). Call it once, first.
#       Source packages are unpacked under <cache dir>/sources; its log is
#       <cache dir>/sources.log. Prints nothing.
#   debian_source_pick <source package> <version the Linux program uses>
#       Prints the version to build from:
#        1. the version named in KROMADOT_SOURCE_VERSIONS ("tiff=4.5.0-6
#           libzstd=1.5.4+dfsg2-5", for trying an older or other source);
#        2. else the Linux version itself, when the archive still serves it;
#        3. else the newest served version of the same upstream version
#           that is newer (a later update in this release's security
#           archive); else the newest served version of all (the next
#           release's, with its own security updates);
#        4. else the newest served version, with a warning that it lags
#           behind the Linux one (scripts/package.sh refuses to ship that).
#       Fails when the archive serves no version at all.
#   debian_source_unpack <source package> <version>
#       Unpacks that version with Debian's patches applied (once; later calls
#       reuse it) and prints the folder holding the unpacked source.
#   debian_source_lags <source version> <Linux version>
#       Succeeds when the source version is older than the Linux one.
#   debian_upstream_version <Debian version>
#       Prints the upstream version in it: no epoch, no Debian revision, no
#       repacking suffix (+dfsg, +ds).
#
# The next release is the one after VERSION_CODENAME of /etc/os-release
# (bookworm -> trixie); KROMADOT_NEXT_RELEASE names another, "none" none.

debian_sources_say() { printf 'debian-sources: %s\n' "$*" >&2; }

debian_sources_setup() {
  debian_sources_cache=$1
  local aptdir=$debian_sources_cache/apt
  debian_sources_apt=(
    -o "Dir::Etc::SourceList=$aptdir/sources.list"
    -o "Dir::Etc::SourceParts=$aptdir/sources.list.d"
    -o "Dir::State::Lists=$aptdir/lists"
    -o "Dir::Cache=$aptdir/cache"
    -o "Dir::Cache::pkgcache="
    -o "Dir::Cache::srcpkgcache="
    -o "APT::Sandbox::User=$(id -un)"
    -o "Debug::NoLocking=true"
  )
  mkdir -p "$aptdir/sources.list.d" "$aptdir/lists/partial" "$aptdir/cache/archives/partial" \
    "$debian_sources_cache/sources"
  # Several builds may share the cache: one apt run at a time.
  exec {debian_sources_lock}>"$debian_sources_cache/.apt-lock"
  flock "$debian_sources_lock"

  local this next
  this=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  case ${KROMADOT_NEXT_RELEASE:-} in
    none) next= ;;
    "") case $this in bullseye) next=bookworm ;; bookworm) next=trixie ;; trixie) next=forky ;; *) next= ;; esac ;;
    *) next=$KROMADOT_NEXT_RELEASE ;;
  esac
  # Each deb entry as deb-src, and again with the next release's suites.
  local list=$aptdir/sources.list deb822=$aptdir/sources.list.d/kromadot-src.sources f
  : >"$list"
  : >"$deb822"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$list"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    # deb822 stanzas: keep those that have the binary type, as source stanzas.
    awk 'BEGIN { RS = ""; ORS = "" }
      {
        n = split($0, line, "\n"); out = ""; binary = 0
        for (i = 1; i <= n; i++) {
          if (line[i] ~ /^Types:/) {
            if (line[i] ~ /[ \t]deb([ \t]|$)/) binary = 1
            line[i] = "Types: deb-src"
          }
          out = out line[i] "\n"
        }
        if (binary) print out "\n"
      }' "$f" >>"$deb822"
  done
  if [[ -n $this && -n $next ]]; then
    # Only the suites of this release are renamed (bookworm-security ->
    # trixie-security); entries of other origins are left out.
    sed -n "s/^\(deb-src .*[[:space:]]\)$this\([-a-z]*\)\([[:space:]].*\)$/\1$next\2\3/p" "$list" >"$list.next"
    cat "$list.next" >>"$list" && rm -f "$list.next"
    awk -v this="$this" -v next_="$next" 'BEGIN { RS = ""; ORS = "" }
      $0 ~ "\nSuites:[^\n]*[ \t]" this {
        n = split($0, line, "\n"); out = ""
        for (i = 1; i <= n; i++) {
          if (line[i] ~ /^Suites:/) gsub("[ \t]" this, " " next_, line[i])
          out = out line[i] "\n"
        }
        print out "\n"
      }' "$deb822" >"$deb822.next"
    cat "$deb822.next" >>"$deb822" && rm -f "$deb822.next"
  fi
  debian_sources_say "reading the source package lists (${this:-this release}${next:+ and $next})"
  if ! apt-get "${debian_sources_apt[@]}" -q update >>"$debian_sources_cache/sources.log" 2>&1; then
    tail -n 20 "$debian_sources_cache/sources.log" >&2
    debian_sources_say "apt-get update failed; log: $debian_sources_cache/sources.log"
    return 1
  fi
  flock -u "$debian_sources_lock"
}

# Downloads and unpacks one version (once); fails when it is not served.
debian_sources_get() {
  local src=$1 ver=$2 dir
  dir=$debian_sources_cache/sources/${src}_${ver//:/%}
  [[ -f $dir/.unpacked ]] && return 0
  flock "$debian_sources_lock"
  if [[ ! -f $dir/.unpacked ]]; then
    rm -rf "$dir" && mkdir -p "$dir"
    if ! (cd "$dir" && apt-get "${debian_sources_apt[@]}" -q source "$src=$ver") \
      >>"$debian_sources_cache/sources.log" 2>&1; then
      rm -rf "$dir"
      flock -u "$debian_sources_lock"
      return 1
    fi
    touch "$dir/.unpacked"
  fi
  flock -u "$debian_sources_lock"
}

debian_source_lags() { dpkg --compare-versions "$1" lt "$2"; }

debian_upstream_version() {
  local v=${1#*:}
  [[ $v == *-* ]] && v=${v%-*}
  v=${v%%+dfsg*}
  v=${v%%+ds*}
  v=${v%%.dfsg*}
  echo "$v"
}

# Prints its arguments in Debian version order, oldest first.
debian_sources_sorted() {
  local sorted=() v i
  for v in "$@"; do
    i=${#sorted[@]}
    while ((i > 0)) && dpkg --compare-versions "${sorted[i - 1]}" gt "$v"; do
      sorted[i]=${sorted[i - 1]}
      i=$((i - 1))
    done
    sorted[i]=$v
  done
  ((${#sorted[@]} == 0)) || printf '%s\n' "${sorted[@]}"
}

debian_source_pick() {
  local src=$1 want=$2 pinned ver served same=() newer=() older=()
  pinned=$(tr ' ' '\n' <<<"${KROMADOT_SOURCE_VERSIONS:-}" | sed -n "s/^$src=//p" | tail -n 1)
  if [[ -n $pinned ]]; then
    debian_sources_get "$src" "$pinned" || { debian_sources_say "$src $pinned is not served"; return 1; }
    debian_sources_say "$src: using $pinned as KROMADOT_SOURCE_VERSIONS asks (Linux: $want)"
    echo "$pinned"
    return 0
  fi
  if debian_sources_get "$src" "$want"; then
    echo "$want"
    return 0
  fi
  served=$(apt-cache "${debian_sources_apt[@]}" showsrc "$src" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
  for ver in $served; do
    if dpkg --compare-versions "$ver" le "$want"; then
      older+=("$ver")
    elif [[ ${ver%-*} == "${want%-*}" ]]; then
      same+=("$ver")
    else
      newer+=("$ver")
    fi
  done
  # Newest first: a later update of the same upstream version (this
  # release's security archive), then the next release's newest.
  for ver in $(debian_sources_sorted "${same[@]}" | tac) $(debian_sources_sorted "${newer[@]}" | tac); do
    if debian_sources_get "$src" "$ver"; then
      debian_sources_say "$src $want is not served; using the newer $ver"
      echo "$ver"
      return 0
    fi
  done
  for ver in $(debian_sources_sorted "${older[@]}" | tac); do
    if debian_sources_get "$src" "$ver"; then
      debian_sources_say "WARNING: $src $want is not served, nor any newer version; using the older $ver"
      echo "$ver"
      return 0
    fi
  done
  debian_sources_say "cannot fetch any source of $src (log: $debian_sources_cache/sources.log)"
  return 1
}

debian_source_unpack() {
  local src=$1 ver=$2
  debian_sources_get "$src" "$ver" || { debian_sources_say "cannot fetch $src $ver"; return 1; }
  local dirs=("$debian_sources_cache/sources/${src}_${ver//:/%}"/*/)
  echo "${dirs[0]%/}"
}
