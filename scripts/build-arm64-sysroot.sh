#!/usr/bin/env bash
# Gathers Debian's own arm64 packages of every library the Linux program and
# its tests use (the development packages, their runtime packages and what
# those need, down to the C library) into a sysroot for the cross build and
# for qemu, and prints its folder.
#
# The packages come from the same Debian release and security updates as
# the machine's own (amd64) packages: apt runs with a private configuration
# (the machine's apt entries of this release, APT::Architecture=arm64) whose
# lists and downloads stay in the cache; nothing under /etc and nothing of
# the machine's dpkg changes. Each package is fetched with `apt-get download`
# and unpacked with `dpkg-deb -x`.
#
# The sysroot lives outside the repository, under
#   ${XDG_CACHE_HOME:-~/.cache}/kromadot/arm64-sysroot/<key>
# where the key covers this script and the installed amd64 versions of the
# packages it mirrors; a second run with the same key only prints the folder
# (unless a package lagged behind, below: then it gathers them again).
# A `current` symlink beside the sysroots points at the last finished one,
# which cmake/toolchain-linux-arm64.cmake takes unless it is given
# KROMADOT_ARM64_SYSROOT.
#
# Beside the unpacked files the sysroot holds:
#   PACKAGES        one line a package: name, arm64 version, source package,
#                   its version, the amd64 source version installed ("-" when
#                   the package is not installed for amd64)
#   LAGGING         the packages whose arm64 source version is older than the
#                   installed amd64 one (scripts/package.sh refuses to ship
#                   a program built against them); empty when none is
#   DEBIAN/symbols, DEBIAN/shlibs
#                   every package's own symbols and shlibs files, one after
#                   the other, for dpkg-shlibdeps -S (scripts/package.sh)
#   var/lib/dpkg/status, var/lib/dpkg/info/*.list
#                   every package as installed, with its files, so that a copy of the
#                   sysroot is an arm64 root that `dpkg --root` installs
#                   into, checking a package's Depends (scripts/test-arm64.sh)
#
# The compiler's own C library and C++ headers are the cross toolchain's
# (crossbuild-essential-arm64, the same glibc and GCC sources); the sysroot
# has no C library headers, only its shared libraries, to link and to run.
#
# KROMADOT_ARM64_VERSIONS pins versions, for trying an older package (the
# refusal of scripts/package.sh, for one): "libtiff6=4.5.0-6+deb12u4
# libtiff-dev=4.5.0-6+deb12u4". The pinned sysroot gets a key of its own,
# which `current` points at until the next plain run.
#
# Usage: scripts/build-arm64-sysroot.sh
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
say() { printf 'build-arm64-sysroot: %s\n' "$*" >&2; }

for tool in apt-get apt-cache dpkg-deb flock; do
  command -v "$tool" >/dev/null || { say "$tool is missing (scripts/install-deps.sh --arm64)"; exit 1; }
done

# What the program, the tests and the package need: the development packages
# of the native build's libraries (scripts/install-deps.sh), GoogleTest, and
# the runtime of C++ programs.
wanted=(
  libspng-dev zlib1g-dev libjpeg62-turbo-dev libgif-dev libwebp-dev libtiff-dev
  libopenexr-dev libimath-dev libqoi-dev libtomlplusplus-dev libxcb1-dev
  libgtest-dev libgmock-dev
  libc6 libstdc++6 libgcc-s1
)
# The cross toolchain brings these itself (the C library's headers and
# start-up files, the compiler's libraries): neither they nor what only they
# need are gathered.
toolchain_has=" libc6-dev libc-dev-bin linux-libc-dev libcrypt-dev libnsl-dev libtirpc-dev rpcsvc-proto
  libstdc++-12-dev libgcc-12-dev "

cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/kromadot/arm64-sysroot
mkdir -p "$cache_root"
exec 9>"$cache_root/.lock"
flock 9

declare -A pinned=()
for pin in ${KROMADOT_ARM64_VERSIONS:-}; do pinned[${pin%%=*}]=${pin#*=}; done

key_input=$(
  cat "$0"
  echo "pinned: ${KROMADOT_ARM64_VERSIONS:-}"
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Package} ${Version}\n' "$p" 2>/dev/null || { say "$p is not installed (scripts/install-deps.sh)"; exit 1; }
  done
)
key=$(sha256sum <<<"$key_input" | cut -c1-16)
sysroot=$cache_root/$key
finish() {
  ln -sfn "$key" "$cache_root/current"
  echo "$sysroot"
  exit 0
}
# A sysroot that lags is gathered again: the arm64 build of an update may
# be served some time after the amd64 one.
[[ -f $sysroot/.complete && ! -s $sysroot/LAGGING ]] && finish

# --- the private apt configuration ----------------------------------------------
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[[ -n $release ]] || { say "/etc/os-release names no release"; exit 1; }
aptdir=$cache_root/apt
mkdir -p "$aptdir/sources.list.d" "$aptdir/lists/partial" "$aptdir/cache/archives/partial"
: >"$aptdir/status"
apt_options=(
  -o "Dir::Etc::SourceList=$aptdir/sources.list"
  -o "Dir::Etc::SourceParts=$aptdir/sources.list.d"
  -o "Dir::State::Lists=$aptdir/lists"
  -o "Dir::State::status=$aptdir/status"
  -o "Dir::Cache=$aptdir/cache"
  -o "Dir::Cache::pkgcache="
  -o "Dir::Cache::srcpkgcache="
  -o "APT::Architecture=arm64"
  -o "APT::Architectures::=arm64"
  -o "APT::Sandbox::User=$(id -un)"
  -o "Debug::NoLocking=true"
)
# The machine's binary entries of this release only (its suite and the
# suite's -updates and -security), so that both builds read the same
# archive; entries of other origins are left out.
: >"$aptdir/sources.list"
deb822=$aptdir/sources.list.d/kromadot-arm64.sources
: >"$deb822"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [[ -f $f ]] || continue
  grep -E "^[[:space:]]*deb[[:space:]].*[[:space:]]$release(-[a-z]+)?[[:space:]]" "$f" |
    sed 's/\[[^]]*\]//' >>"$aptdir/sources.list" || true
done
for f in /etc/apt/sources.list.d/*.sources; do
  [[ -f $f ]] || continue
  awk -v release="$release" 'BEGIN { RS = ""; ORS = "" }
    {
      n = split($0, line, "\n"); out = ""; binary = 0; ours = 0
      for (i = 1; i <= n; i++) {
        if (line[i] ~ /^Types:/ && line[i] ~ /[ \t]deb([ \t]|$)/) { binary = 1; line[i] = "Types: deb" }
        if (line[i] ~ /^Suites:/ && line[i] ~ ("[ \t]" release "(-[a-z]+)?([ \t]|$)")) ours = 1
        if (line[i] ~ /^Architectures:/) continue
        out = out line[i] "\n"
      }
      if (binary && ours) print out "\n"
    }' "$f" >>"$deb822"
done
if [[ ! -s $aptdir/sources.list && ! -s $deb822 ]]; then
  say "the machine's apt sources have no entry for $release"
  exit 1
fi

say "reading the arm64 package lists of $release"
log=$cache_root/apt.log
if ! apt-get "${apt_options[@]}" -q update >>"$log" 2>&1; then
  tail -n 20 "$log" >&2
  say "apt-get update failed; log: $log"
  exit 1
fi

# --- the packages: the wanted ones and everything they depend on -------------------
# Depends and Pre-Depends, the first of alternatives, virtual packages left to
# the real ones that are named beside them.
declare -A seen=()
queue=("${wanted[@]}")
packages=()
while ((${#queue[@]})); do
  next=()
  for p in "${queue[@]}"; do
    [[ -n ${seen[$p]:-} || $toolchain_has == *" $p "* ]] && continue
    seen[$p]=1
    packages+=("$p")
    next+=("$p")
  done
  ((${#next[@]})) || break
  mapfile -t queue < <(apt-cache "${apt_options[@]}" depends --no-recommends --no-suggests --no-conflicts \
    --no-breaks --no-replaces --no-enhances "${next[@]}" |
    sed -n 's/^ [ |]\(Pre\)\{0,1\}Depends: \([^<][^ ]*\)$/\2/p' | sed 's/:any$//' | sort -u)
done

work=$cache_root/work-$key
rm -rf "$work" "$sysroot"
mkdir -p "$work/debs" "$sysroot/DEBIAN" "$sysroot/var/lib/dpkg/info" "$sysroot/var/lib/dpkg/updates"
say "fetching ${#packages[@]} arm64 packages"
specs=()
for p in "${packages[@]}"; do
  specs+=("$p:arm64${pinned[$p]:+=${pinned[$p]}}")
  [[ -n ${pinned[$p]:-} ]] && say "$p: using ${pinned[$p]} as KROMADOT_ARM64_VERSIONS asks"
done
if ! (cd "$work/debs" && apt-get "${apt_options[@]}" -q download "${specs[@]}") >>"$log" 2>&1; then
  tail -n 20 "$log" >&2
  say "apt-get download failed; log: $log"
  exit 1
fi

: >"$sysroot/PACKAGES"
: >"$sysroot/LAGGING"
for deb in "$work/debs"/*.deb; do
  read -r name version source_name source_version < <(dpkg-deb -W \
    --showformat='${Package} ${Version} ${source:Package} ${source:Version}\n' "$deb")
  amd64=$(dpkg-query -W -f='${source:Version}' "$name:amd64" 2>/dev/null || true)
  if [[ -z $amd64 ]] || ! dpkg-query -W -f='${Status}' "$name:amd64" 2>/dev/null | grep -q "install ok installed"; then
    amd64=-
  fi
  echo "$name $version $source_name $source_version $amd64" >>"$sysroot/PACKAGES"
  if [[ $amd64 != - ]] && dpkg --compare-versions "$source_version" lt "$amd64"; then
    echo "$name $source_name $source_version < $amd64" >>"$sysroot/LAGGING"
    say "WARNING: $name: arm64 source $source_name $source_version is older than the amd64 $amd64"
  fi
  dpkg-deb -x "$deb" "$sysroot"
  { dpkg-deb -f "$deb" | sed '1a Status: install ok installed'; echo; } >>"$sysroot/var/lib/dpkg/status"
  info=$name
  [[ $(dpkg-deb -f "$deb" Multi-Arch) == same ]] && info+=:arm64
  dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' -e 's|^$|/.|' \
    >"$sysroot/var/lib/dpkg/info/$info.list"
  rm -rf "$work/control" && dpkg-deb -e "$deb" "$work/control"
  for f in symbols shlibs; do
    [[ -f $work/control/$f ]] && cat "$work/control/$f" >>"$sysroot/DEBIAN/$f"
  done
done
sort -o "$sysroot/PACKAGES" "$sysroot/PACKAGES"

# Absolute links (the dynamic loader's, some development links) would lead
# out of the sysroot: make them relative to it.
while IFS= read -r -d '' link; do
  target=$(readlink "$link")
  [[ $target == /* ]] || continue
  ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$sysroot$target")" "$link"
done < <(find "$sysroot" -type l -print0)

rm -rf "$work"
touch "$sysroot/.complete"
say "gathered $(wc -l <"$sysroot/PACKAGES") packages into $sysroot"
finish
