#!/usr/bin/env bash
# Cross-builds the picture libraries (and GoogleTest) as static Windows
# libraries with the MinGW-w64 compilers, from Debian's own source packages
# with Debian's patches applied (chosen and unpacked by
# scripts/debian-sources.sh), and prints the install prefix.
#
# The prefix lives outside the repository, under
#   ${XDG_CACHE_HOME:-~/.cache}/kromadot/windows-deps/<key>
# where the key covers the library versions, the compiler and the recipes; a
# second run with the same key only prints the prefix. Prefixes of other keys
# stay (other checkouts may use them; each is a few megabytes). A `current`
# symlink beside them points at the last finished prefix, which the
# toolchain file takes unless it is given KROMADOT_WINDOWS_PREFIX.
#
# Usage: scripts/build-windows-deps.sh            (quiet; logs go to the cache)
#        scripts/build-windows-deps.sh --verbose
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$here/cmake/toolchain-mingw-w64.cmake
builder=build-windows-deps
source "$here/scripts/library-builds.sh"
target=windows
source "$here/scripts/library-recipes.sh"

lock_cache windows-deps

triplet=x86_64-w64-mingw32
cc=$triplet-gcc-posix
cxx=$triplet-g++-posix
ar=$triplet-gcc-ar-posix
jobs=2
for tool in "$cc" "$cxx" "$ar" cmake dpkg-source apt-get; do
  command -v "$tool" >/dev/null || { echo "build-windows-deps: $tool is missing (scripts/install-deps.sh --windows)" >&2; exit 1; }
done

# Source package and version of each library of library-recipes.sh's table,
# taken from the installed Linux development packages so both builds use
# the same library versions (or, where the archive no longer serves that
# one, a newer one). libtiff's codec libraries are listed too: Debian's
# libtiff reads LZMA, ZSTD, LERC and libdeflate-compressed files, so the
# Windows one does.
read_library_table
read_wanted_versions "${dev_packages[@]}"
# libzstd is the one library the program can do without: where the archive
# serves no source of it as new as the Linux one (the Linux library may
# carry a fix for crafted input that an older source lacks), libtiff is
# built without ZSTD and kromadot refuses ZSTD-compressed pages with its own
# text. Which way it went is written to the prefix's LEFT-OUT.
optional_sources=(libzstd)
gtest_version=$(dpkg-query -W -f='${Version}' libgtest-dev)
nasm_version=$(nasm -v 2>/dev/null || echo none)

key_input=$(
  for s in "${sources[@]}"; do echo "$s=${wanted_version[$s]}"; done
  echo "googletest=$gtest_version"
  echo "nasm=$nasm_version"
  "$cc" --version | head -n1
  dpkg-query -W -f='${Version}\n' mingw-w64-x86-64-dev libz-mingw-w64-dev gcc-mingw-w64-base libtomlplusplus-dev libqoi-dev
  cmake --version | head -n1
  echo "pinned: ${KROMADOT_SOURCE_VERSIONS:-}"
  # How the sources are chosen and the libraries built: the recipes (the
  # shared ones and those below), and the toolchain.
  cat "$here/scripts/debian-sources.sh"
  cat "$here/scripts/library-recipes.sh"
  sed -n '/^# --- recipes/,/^# --- end of recipes/p' "$0"
  cat "$toolchain" "$here/cmake/mingw-static-libraries.cmake"
)
key=$(sha256sum <<<"$key_input" | cut -c1-16)
open_prefix "$cache" "$key"

# --- recipes -------------------------------------------------------------------
# Builds of one commit must give the same bytes wherever they run: no path of
# this machine (sources, prefix, work folder) may end up in a library.
cflags="-O2 -g0 -ffile-prefix-map=$srccache/sources=/usr/src -ffile-prefix-map=$prefix=/prefix -ffile-prefix-map=$work=/build"
archive_cflags=-DNDEBUG
pc_description="static, Windows"
cmake_common=(
  -G Ninja
  -DCMAKE_TOOLCHAIN_FILE="$toolchain"
  -DKROMADOT_WINDOWS_PREFIX="$prefix"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_C_FLAGS_RELEASE="$cflags -DNDEBUG"
  -DCMAKE_CXX_FLAGS_RELEASE="$cflags -DNDEBUG"
  -DCMAKE_INSTALL_PREFIX="$prefix"
  -DCMAKE_INSTALL_LIBDIR="$prefix/lib"
  -DBUILD_SHARED_LIBS=OFF
  -DBUILD_TESTING=OFF
)

# The licence texts a binary distribution must carry, as the source package
# has them: the upstream files named, and Debian's copyright file, which
# covers every file of the package. They go to share/licenses/<name>/.
# Each library also gets a line in the prefix's COMPONENTS file, which the
# packages' components lists are made from (tab-separated):
#   name  source package  Debian version built  Debian version of the Linux
#   program's library (- if it has none)  licence folder  upstream version
# install_licenses <name> <source package> <upstream files...>
install_licenses() {
  local name=$1 src=$2 source f ver=${source_version[$2]}
  source=$(fetch_source "$src")
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$src" "$ver" "${wanted_version[$src]}" "$name" \
    "$(debian_upstream_version "$ver")" >>"$prefix/COMPONENTS"
  shift 2
  mkdir -p "$prefix/share/licenses/$name"
  for f in "$@"; do
    [[ -f $source/$f ]] || { say "$name: no licence file $f in $source"; exit 1; }
    cp "$source/$f" "$prefix/share/licenses/$name/"
  done
  cp "$source/debian/copyright" "$prefix/share/licenses/$name/copyright"
}

install_all_licenses() {
  : >"$prefix/COMPONENTS"
  install_licenses libspng libspng LICENSE
  install_licenses giflib giflib COPYING
  install_licenses libjpeg-turbo libjpeg-turbo LICENSE.md README.ijg
  install_licenses libwebp libwebp COPYING PATENTS
  install_licenses liblzma xz-utils COPYING
  if source_built libzstd; then install_licenses libzstd libzstd LICENSE COPYING; fi
  install_licenses lerc lerc LICENSE NOTICE
  install_licenses libdeflate libdeflate COPYING
  install_licenses libtiff tiff LICENSE.md
  install_licenses imath imath LICENSE.md
  install_licenses openexr openexr LICENSE.md
  install_package_licenses
}

# Libraries that come as Debian binary packages (zlib for MinGW, the
# header-only ones, the MinGW-w64 runtime and GCC's runtime libraries):
# their copyright files. The upstream version is that of the binary
# package, not of its source: Debian's GCC for MinGW-w64 (source
# gcc-mingw-w64 25.2) builds GCC 12.2.0 as 12.2.0-14+deb12u1+25.2.
install_package_licenses() {
  local name package linux src ver
  # name:package:the Linux program's package of the same library
  for triple in zlib:libz-mingw-w64-dev:zlib1g tomlplusplus:libtomlplusplus-dev:libtomlplusplus-dev \
    qoi:libqoi-dev:libqoi-dev mingw-w64-runtime:mingw-w64-x86-64-dev: gcc-runtime:gcc-mingw-w64-base:; do
    IFS=: read -r name package linux <<<"$triple"
    [[ -f /usr/share/doc/$package/copyright ]] || { say "no /usr/share/doc/$package/copyright"; exit 1; }
    src=$(dpkg-query -W -f='${source:Package}' "$package")
    ver=$(dpkg-query -W -f='${source:Version}' "$package")
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$src" "$ver" \
      "$([[ -n $linux ]] && dpkg-query -W -f='${source:Version}' "$linux" || echo -)" "$name" \
      "$(debian_upstream_version "$(dpkg-query -W -f='${Version}' "$package")")" >>"$prefix/COMPONENTS"
    mkdir -p "$prefix/share/licenses/$name"
    cp "/usr/share/doc/$package/copyright" "$prefix/share/licenses/$name/copyright"
  done
}

# GoogleTest for the unit tests under Wine, from Debian's libgtest-dev sources.
build_gtest() {
  cmake_build gtest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON
}

# Header-only libraries: link just their headers into the prefix, so the
# cross build never sees the rest of /usr/include.
link_headers() {
  ln -sfn /usr/include/toml++ "$prefix/include/toml++"
  ln -sfn /usr/include/qoi.h "$prefix/include/qoi.h"
}

total_start=$SECONDS
prepare_sources
step headers link_headers
build_libraries
step gtest build_gtest
step licenses install_all_licenses
# --- end of recipes ------------------------------------------------------------
touch "$prefix/.complete"
rm -rf "$work"
say "done in $((SECONDS - total_start)) s: $prefix"
finish
