#!/usr/bin/env bash
# Makes the two release packages in dist/:
#   kromadot-<version>-windows-x86_64.zip   the static kromadot.exe, a README
#                                           for Windows users, kromadot's
#                                           LICENSE, the components list
#                                           (COMPONENTS.txt and an SPDX
#                                           document) and the licence texts
#                                           of every library in it
#   kromadot_<version>_amd64.deb            the Linux program (built with
#                                           Debian's hardening flags), its
#                                           manual page, changelog and
#                                           copyright file; dependencies
#                                           computed by dpkg-shlibdeps
#   kromadot_<version>_arm64.deb            the same for 64-bit ARM, cross-
#                                           built against Debian's arm64
#                                           packages (the sysroot of
#                                           scripts/build-arm64-sysroot.sh)
# The version is the one project() in CMakeLists.txt gives.
#
# All are reproducible: every time in them is the last commit's
# (SOURCE_DATE_EPOCH, unless it is set already), entries are in a fixed
# order with fixed permissions, and the programs carry no link time and no
# path of this machine.
#
# The zip is refused when a library in it was built from an older Debian
# source than the Linux program's library of the same source (the Windows
# program would lack fixes the Linux one has); --allow-lagging makes it
# anyway, named kromadot-<version>-windows-x86_64-LAGGING.zip. So is the
# arm64 package when a package of its sysroot comes from an older Debian
# source than the installed amd64 package of the same name
# (kromadot_<version>_arm64-LAGGING.deb with --allow-lagging).
#
# Usage: scripts/package.sh [--zip] [--deb] [--deb-arm64] [--allow-lagging] [--build-dir DIR] [--dist DIR]
#   --zip, --deb (amd64), --deb-arm64: make only the packages named (all
#   three when none is named); --build-dir: where the builds go (default
#   build/); --dist: where the packages go (default dist/).
#   scripts/test-packages.sh and scripts/test-arm64.sh build twice.
set -euo pipefail
# All in one block: bash reads it whole before running it, so the script
# may be edited while a long build runs.
{
cd "$(dirname "$0")/.."
root=$PWD

make_zip=0 make_deb=0 make_deb_arm64=0 allow_lagging=0 builds=build dist=$root/dist
usage() {
  echo "usage: scripts/package.sh [--zip] [--deb] [--deb-arm64] [--allow-lagging] [--build-dir DIR] [--dist DIR]" >&2
  exit 2
}
while (($#)); do
  case $1 in
    --zip) make_zip=1 ;;
    --deb) make_deb=1 ;;
    --deb-arm64) make_deb_arm64=1 ;;
    --allow-lagging) allow_lagging=1 ;;
    --build-dir) builds=${2:?}; shift ;;
    --dist) dist=$(realpath -m "${2:?}"); shift ;;
    *) usage ;;
  esac
  shift
done
if ((!make_zip && !make_deb && !make_deb_arm64)); then make_zip=1 make_deb=1 make_deb_arm64=1; fi

version=$(scripts/version.sh)
mkdir -p "$dist"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
say() { printf 'package: %s\n' "$*" >&2; }

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export TZ=UTC LC_ALL=C.UTF-8
umask 022
# Every file of a package tree gets the last commit's time.
set_times() { find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +; }

scripts/install-deps.sh $( ((make_zip)) && echo --windows) $( ((make_deb_arm64)) && echo --arm64)

# --- Windows zip ---------------------------------------------------------------
# Prints the libraries built from an older Debian source than the Linux
# program's library of the same source ("name built < Linux"). zlib comes
# from another source package on each side (libz-mingw-w64, zlib), whose
# versions are written differently: there the upstream versions count.
other_source=" zlib "
upstream() {
  local v=${1#*:}
  v=${v%-*}
  echo "${v%%[+.]dfsg*}"
}
lagging_libraries() {
  local name src ver linux folder upstream_built a b
  while IFS=$'\t' read -r name src ver linux folder upstream_built; do
    [[ $linux == - ]] && continue
    a=$ver b=$linux
    if [[ $other_source == *" $name "* ]]; then
      a=$(upstream "$ver") b=$(upstream "$linux")
    fi
    if dpkg --compare-versions "$a" lt "$b"; then echo "$name $ver < $linux"; fi
  done <"$1/COMPONENTS"
}

if ((make_zip)); then
  prefix=$(scripts/build-windows-deps.sh)
  name=kromadot-$version-windows-x86_64
  lagging=$(lagging_libraries "$prefix")
  if [[ -n $lagging ]]; then
    say "these libraries of the Windows program are older than the Linux program's:"
    sed 's/^/package:   /' <<<"$lagging" >&2
    if ((!allow_lagging)); then
      say "refusing to make a release zip that lacks the Linux program's fixes (--allow-lagging overrides)"
      exit 1
    fi
    name+=-LAGGING
  fi
  # The `windows` preset's release build, which scripts/test-windows.sh tests.
  build=$builds/windows
  # A build folder made against other libraries would keep their paths.
  if [[ -f $build/CMakeCache.txt && "$(cat "$build/.deps-prefix" 2>/dev/null)" != "$prefix" ]]; then
    rm -rf "$build"
  fi
  cmake --preset windows -B "$build" -DKROMADOT_WINDOWS_PREFIX="$prefix" >/dev/null
  echo "$prefix" >"$build/.deps-prefix"
  cmake --build "$build" --target kromadot
  tests/windows/check_imports.sh "$build/src/kromadot.exe"

  stage=$work/$name
  mkdir -p "$stage"
  cp "$build/src/kromadot.exe" "$stage/"
  # Notepad of older Windows versions wants CR LF line ends.
  crlf() { sed -e 's/$/\r/' "$@"; }
  sed -e "s/@VERSION@/$version/" packaging/README-windows.txt | crlf >"$stage/README.txt"
  crlf LICENSE >"$stage/LICENSE.txt"
  cp -r "$prefix/share/licenses" "$stage/licenses"
  scripts/components.sh "$prefix" "$work/components" "$version" "$name"
  crlf "$work/components/COMPONENTS.txt" >"$stage/COMPONENTS.txt"
  cp "$work/components/components.spdx.json" "$stage/"
  chmod -R u=rwX,go=rX "$stage"
  set_times "$stage"
  rm -f "$dist/$name.zip"
  # Entries sorted, no extra attributes (-X), the staged times.
  (cd "$work" && find "$name" | LC_ALL=C sort | zip -q -X -D "$dist/$name.zip" -@)
  say "wrote ${dist#"$root"/}/$name.zip"
fi

# --- Debian packages -------------------------------------------------------------
# make_deb <architecture>: kromadot_<version>_<architecture>.deb, amd64 built
# natively against the installed libraries, arm64 cross-built against the
# sysroot of Debian's arm64 packages (scripts/build-arm64-sysroot.sh).
make_deb() {
  local arch=$1 build cross=() sysroot=/ multiarch= tools= name=kromadot_${version}_$1
  if [[ $arch == arm64 ]]; then
    build=$builds/package-linux-arm64
    sysroot=$(scripts/build-arm64-sysroot.sh)
    multiarch=aarch64-linux-gnu
    tools=$multiarch-
    cross=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-linux-arm64.cmake" -DKROMADOT_ARM64_SYSROOT="$sysroot")
    # As for the zip: no program built against a library older than the
    # amd64 program's.
    if [[ -s $sysroot/LAGGING ]]; then
      say "these arm64 packages of the sysroot are older than the amd64 ones installed:"
      sed 's/^/package:   /' "$sysroot/LAGGING" >&2
      if ((!allow_lagging)); then
        say "refusing to make an arm64 package that lacks the amd64 program's fixes (--allow-lagging overrides)"
        exit 1
      fi
      name+=-LAGGING
    fi
    # A build folder made against another sysroot would keep its paths.
    if [[ -f $build/CMakeCache.txt && "$(cat "$build/.sysroot" 2>/dev/null)" != "$sysroot" ]]; then
      rm -rf "$build"
    fi
  else
    build=$builds/package-linux
  fi
  # Debian's own flags for packages: fortified functions, stack protector,
  # full RELRO with immediate binding, PIE, and no build path in the
  # program (its -ffile-prefix-map covers the source folder; the build
  # folder's is added).
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  flags() { DEB_HOST_ARCH=$arch dpkg-buildflags --get "$1"; }
  # (GCC takes the last map that matches, so the build folder's comes after
  # the source folder's, which holds it.)
  local path_maps="-ffile-prefix-map=$root=. -ffile-prefix-map=$(realpath -m "$build")=build"
  # The sysroot's headers as the arm64 machine has them.
  if [[ $arch == arm64 ]]; then path_maps+=" -ffile-prefix-map=$sysroot/=/"; fi
  cmake -S . -B "$build" -G Ninja "${cross[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DKROMADOT_TESTS=OFF -DKROMADOT_BENCH=OFF \
    -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS) $path_maps" \
    -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS) $path_maps" \
    -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
  if [[ $arch == arm64 ]]; then echo "$sysroot" >"$build/.sysroot"; fi
  cmake --build "$build" --target kromadot

  local pkg=$work/deb-$arch
  DESTDIR=$pkg cmake --install "$build" --strip >/dev/null
  # As Debian's own packages have it: no compiler notes in the program.
  "${tools}objcopy" --remove-section=.comment "$pkg/usr/bin/kromadot"
  gzip -9n "$pkg/usr/share/man/man1/kromadot.1"
  local doc=$pkg/usr/share/doc/kromadot package
  mkdir -p "$doc"
  {
    cat packaging/debian-copyright
    echo
    sed -e 's/^$/./' -e 's/^/ /' LICENSE
    # The header-only libraries compiled in, from the packages built against.
    for package in libtomlplusplus-dev libqoi-dev; do
      printf '\n\n--- %s: /usr/share/doc/%s/copyright ---\n\n' "$package" "$package"
      cat "${sysroot%/}/usr/share/doc/$package/copyright"
    done
  } >"$doc/copyright"
  # A native package: its Debian changelog is changelog.gz.
  gzip -9n <packaging/debian-changelog >"$doc/changelog.gz"

  # dpkg-shlibdeps reads the package names from a debian/control file. For
  # arm64 it finds the libraries in the sysroot, and their symbols and
  # shlibs files in the sysroot's DEBIAN folder, gathered there from the
  # arm64 packages.
  mkdir -p "$work/src-$arch/debian"
  printf 'Source: kromadot\n\nPackage: kromadot\nArchitecture: %s\n' "$arch" >"$work/src-$arch/debian/control"
  local shlibdeps=(-O) depends
  if [[ $arch == arm64 ]]; then
    shlibdeps+=(-S"$sysroot" -l"$sysroot/usr/lib/$multiarch" -l"$sysroot/lib/$multiarch")
  fi
  depends=$(cd "$work/src-$arch" && DEB_HOST_ARCH=$arch dpkg-shlibdeps "${shlibdeps[@]}" "$pkg/usr/bin/kromadot" \
    2>"$work/shlibdeps.err" | sed -n 's/^shlibs:Depends=//p') || { cat "$work/shlibdeps.err" >&2; exit 1; }
  [[ -n $depends ]] || { say "dpkg-shlibdeps found no dependencies"; cat "$work/shlibdeps.err" >&2; exit 1; }

  # The maintainer is the one who signed the changelog's newest entry,
  # which must be this version's.
  local maintainer
  maintainer=$(sed -n 's/^ -- \(.*>\)  .*/\1/p' packaging/debian-changelog | head -n 1)
  if [[ $(head -n 1 packaging/debian-changelog) != "kromadot ($version) "* ]]; then
    say "packaging/debian-changelog has no entry for $version at its top"
    exit 1
  fi
  mkdir -p "$pkg/DEBIAN"
  cat >"$pkg/DEBIAN/control" <<EOF
Package: kromadot
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$pkg" | cut -f1)
Depends: $depends
Recommends: xclip | xsel | wl-clipboard
Section: graphics
Priority: optional
Description: turn a picture into a 32-colour userdata line on the clipboard
 kromadot reduces one picture to a fixed palette of 32 colours (error
 diffusion, or Bayer dithering with the mode word "b"), writes every pixel's
 palette index as hex digits into one userdata line and puts it on the
 desktop's clipboard through wl-copy (Wayland) or xclip/xsel (X11).
EOF
  (cd "$pkg" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$pkg/DEBIAN/md5sums"
  chmod -R u=rwX,go=rX "$pkg"
  set_times "$pkg"
  rm -f "$dist/$name.deb"
  # dpkg-deb sorts the entries and takes its own times from SOURCE_DATE_EPOCH.
  dpkg-deb --root-owner-group -Zxz --build "$pkg" "$dist/$name.deb" >/dev/null
  say "wrote ${dist#"$root"/}/$name.deb"
}

if ((make_deb)); then make_deb amd64; fi
if ((make_deb_arm64)); then make_deb arm64; fi
exit
}
