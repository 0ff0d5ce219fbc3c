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
verbose=0
[[ "${1:-}" == "--verbose" ]] && verbose=1
builder=build-windows-deps
source "$here/scripts/library-builds.sh"

cache=${XDG_CACHE_HOME:-$HOME/.cache}/kromadot/windows-deps
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9

triplet=x86_64-w64-mingw32
cc=$triplet-gcc-posix
cxx=$triplet-g++-posix
ar=$triplet-gcc-ar-posix
jobs=2
for tool in "$cc" "$cxx" "$ar" cmake dpkg-source apt-get; do
  command -v "$tool" >/dev/null || { echo "build-windows-deps: $tool is missing (scripts/install-deps.sh --windows)" >&2; exit 1; }
done

# Source package and version of each library, taken from the installed
# Linux development packages so both builds use the same library versions
# (or, where the archive no longer serves that one, a newer one). libtiff's
# codec libraries are listed too: Debian's libtiff reads LZMA, ZSTD, LERC and
# libdeflate-compressed files, so the Windows one does. Not JBIG: jbigkit is
# GPL-2+, and linked statically it would put the whole program under the
# GPL.
dev_packages=(libspng-dev libjpeg62-turbo-dev libgif-dev libwebp-dev liblzma-dev
  libzstd-dev liblerc-dev libdeflate-dev libtiff-dev libimath-dev libopenexr-dev)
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
  # How the sources are chosen and the libraries built: the recipes below,
  # and the toolchain.
  cat "$here/scripts/debian-sources.sh"
  sed -n '/^# --- recipes/,/^# --- end of recipes/p' "$0"
  cat "$toolchain" "$here/cmake/mingw-static-libraries.cmake"
)
key=$(sha256sum <<<"$key_input" | cut -c1-16)
open_prefix "$cache" "$key"

# --- recipes -------------------------------------------------------------------
# Builds of one commit must give the same bytes wherever they run: no path of
# this machine (sources, prefix, work folder) may end up in a library.
cflags="-O2 -g0 -ffile-prefix-map=$srccache/sources=/usr/src -ffile-prefix-map=$prefix=/prefix -ffile-prefix-map=$work=/build"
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

# cmake_build <name> <source dir> <cmake options...>
cmake_build() {
  local name=$1 source=$2
  shift 2
  rm -rf "$work/$name"
  logged "$name" cmake -S "$source" -B "$work/$name" "${cmake_common[@]}" "$@"
  logged "$name" cmake --build "$work/$name" -j "$jobs"
  logged "$name" cmake --install "$work/$name"
}

# Each library is marked done in the prefix, so an interrupted run resumes.
step() {
  local name=$1
  shift
  [[ -f $prefix/.done-$name ]] && return 0
  say "building $name"
  local start=$SECONDS
  "$@"
  touch "$prefix/.done-$name"
  say "built $name in $((SECONDS - start)) s"
}

write_pc() {  # write_pc <file> <name> <version> <libs> [cflags] [requires.private]
  cat >"$prefix/lib/pkgconfig/$1.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $2
Description: $2 (static, Windows)
Version: $3
Requires.private: ${6:-}
Libs: -L\${libdir} $4
Cflags: -I\${includedir} ${5:-}
EOF
}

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

# libspng and giflib are a few C files each; their own build systems are not
# needed. The pkg-config names match Debian's Linux packages.
build_spng() {
  local s
  s=$(fetch_source libspng)
  mkdir -p "$work/spng"
  logged spng "$cc" $cflags -DNDEBUG -DSPNG_STATIC -c "$s/spng/spng.c" -o "$work/spng/spng.o"
  rm -f "$prefix/lib/libspng.a"
  logged spng "$ar" rcs "$prefix/lib/libspng.a" "$work/spng/spng.o"
  cp "$s/spng/spng.h" "$prefix/include/"
  write_pc spng spng "$(sed -n 's/^set(SPNG_VERSION \(.*\))/\1/p' "$s/CMakeLists.txt" | head -n1)" -lspng -DSPNG_STATIC zlib
}

build_giflib() {
  local s f objects=()
  s=$(fetch_source giflib)
  mkdir -p "$work/giflib"
  for f in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
    logged giflib "$cc" $cflags -DNDEBUG -c "$s/$f.c" -o "$work/giflib/$f.o"
    objects+=("$work/giflib/$f.o")
  done
  rm -f "$prefix/lib/libgif.a"
  logged giflib "$ar" rcs "$prefix/lib/libgif.a" "${objects[@]}"
  cp "$s/gif_lib.h" "$prefix/include/"
  local version
  version=$(awk '/define GIFLIB_MAJOR/ {a=$3} /define GIFLIB_MINOR/ {b=$3} /define GIFLIB_RELEASE/ {c=$3} END {print a "." b "." c}' "$s/gif_lib.h")
  write_pc libgif libgif "$version" -lgif
}

# liblzma only (not the xz tools). Its header declares every function a DLL
# import unless LZMA_API_STATIC is defined, so the .pc file passes that on.
build_lzma() {
  local s
  s=$(fetch_source xz-utils)
  rm -rf "$work/lzma"
  logged lzma cmake -S "$s" -B "$work/lzma" "${cmake_common[@]}"
  logged lzma cmake --build "$work/lzma" -j "$jobs" --target liblzma
  cp "$work/lzma/liblzma.a" "$prefix/lib/"
  cp -r "$s/src/liblzma/api/lzma.h" "$s/src/liblzma/api/lzma" "$prefix/include/"
  local version
  version=$(awk '/define LZMA_VERSION_MAJOR/ {a=$3} /define LZMA_VERSION_MINOR/ {b=$3} /define LZMA_VERSION_PATCH/ {c=$3} END {print a "." b "." c}' "$s/src/liblzma/api/lzma/version.h")
  write_pc liblzma liblzma "$version" -llzma -DLZMA_API_STATIC
}

# libzstd's library only, static, without its threads (libtiff decodes a
# strip at a time). Its x86-64 assembly decoder is for Linux and macOS only;
# a Windows build uses the C one.
build_zstd() {
  local s
  s=$(fetch_source libzstd)
  cmake_build zstd "$s/build/cmake" -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_SHARED=OFF \
    -DZSTD_BUILD_STATIC=ON -DZSTD_MULTITHREAD_SUPPORT=OFF
}

build_lerc() {
  local s
  s=$(fetch_source lerc)
  cmake_build lerc "$s"
}

# libdeflate's library: the C files of lib/ and its x86 feature detection.
build_deflate() {
  local s f objects=()
  s=$(fetch_source libdeflate)
  mkdir -p "$work/deflate"
  for f in "$s"/lib/*.c "$s"/lib/x86/*.c; do
    local o
    o=$work/deflate/$(basename "$(dirname "$f")")-$(basename "$f" .c).o
    logged deflate "$cc" $cflags -DNDEBUG -I"$s" -c "$f" -o "$o"
    objects+=("$o")
  done
  rm -f "$prefix/lib/libdeflate.a"
  logged deflate "$ar" rcs "$prefix/lib/libdeflate.a" "${objects[@]}"
  cp "$s/libdeflate.h" "$prefix/include/"
  # libtiff 4.7's pkg-config file requires it by name.
  write_pc libdeflate libdeflate "$(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[[:space:]]*"\(.*\)"/\1/p' "$s/libdeflate.h")" -ldeflate
}

build_jpeg() {
  local s simd=OFF
  s=$(fetch_source libjpeg-turbo)
  # The SIMD code picks its instruction set at run time, so it is safe on
  # any x86-64 machine; it needs nasm to build.
  command -v nasm >/dev/null && simd=ON
  cmake_build jpeg "$s" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=$simd \
    -DCMAKE_ASM_NASM_COMPILER="$(command -v nasm || echo nasm)"
}

build_webp() {
  local s
  s=$(fetch_source libwebp)
  cmake_build webp "$s" -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
    -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF \
    -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF -DWEBP_BUILD_LIBWEBPMUX=ON
}

# The codecs of Debian's libtiff (its configure finds them all) but JBIG
# (see above), and ZSTD only where libzstd was built; 12-bit JPEG is off
# there too. A codec that is asked for but not found fails the build rather
# than quietly leaving the Windows program short of a format.
build_tiff() {
  local s zstd=OFF codecs=(ZIP LIBDEFLATE JPEG OJPEG WEBP PIXARLOG LZMA LERC)
  s=$(fetch_source tiff)
  if source_built libzstd; then
    zstd=ON
    codecs+=(ZSTD)
  fi
  cmake_build tiff "$s" -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF \
    -Dcxx=OFF -Dzlib=ON -Djpeg=ON -Dold-jpeg=ON -Dwebp=ON -Dpixarlog=ON -Dlzma=ON -Dzstd=$zstd \
    -Djbig=OFF -Dlerc=ON -Dlibdeflate=ON -Djpeg12=OFF -Dtiff-opengl=OFF -Dsphinx=OFF \
    -DCMAKE_C_FLAGS="-DLZMA_API_STATIC"
  local codec
  for codec in "${codecs[@]}"; do
    grep -qE "^#define ${codec}_SUPPORT( |$)" "$work/tiff/libtiff/tif_config.h" "$work/tiff/libtiff/tiffconf.h" ||
      { say "tiff: the $codec codec was not found"; exit 1; }
  done
}

build_imath() {
  local s
  s=$(fetch_source imath)
  cmake_build imath "$s" -DPYTHON=OFF -DDOCS=OFF -DIMATH_INSTALL_PKG_CONFIG=ON
}

build_openexr() {
  local s
  s=$(fetch_source openexr)
  cmake_build openexr "$s" -DOPENEXR_BUILD_TOOLS=OFF -DOPENEXR_INSTALL_TOOLS=OFF \
    -DOPENEXR_INSTALL_EXAMPLES=OFF -DDOCS=OFF -DOPENEXR_INSTALL_PKG_CONFIG=ON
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
step spng build_spng
step giflib build_giflib
step jpeg build_jpeg
step webp build_webp
step lzma build_lzma
if source_built libzstd; then step zstd build_zstd; fi
step lerc build_lerc
step deflate build_deflate
step tiff build_tiff
step imath build_imath
step openexr build_openexr
step gtest build_gtest
step licenses install_all_licenses
# --- end of recipes ------------------------------------------------------------
touch "$prefix/.complete"
rm -rf "$work"
say "done in $((SECONDS - total_start)) s: $prefix"
finish
