#!/usr/bin/env bash
# Builds the picture libraries natively with clang for fuzzing: static,
# instrumented for libFuzzer's coverage guidance, AddressSanitizer,
# UndefinedBehaviorSanitizer and source-based coverage (llvm-cov), from the
# same Debian source packages as the Windows program (the versions that
# scripts/debian-sources.sh chooses), Debian's patches applied. zlib, libdeflate, libzstd, liblzma, jbigkit and lerc are built the
# same way, so inflate and the TIFF codecs are covered too. Assembly kernels
# (libjpeg-turbo's SIMD code, zstd's Huffman decoder) are switched off here,
# as the instrumentation cannot see into them; the other builds keep them.
#
# Also collects the pictures the source packages carry for their own tests
# into share/seeds/<format>/, the fuzzers' first seeds.
#
# The prefix lives outside the repository, under
#   ${XDG_CACHE_HOME:-~/.cache}/kromadot/fuzz-deps/<key>
# keyed by the library versions, the compiler and the recipes below; a
# second run with the same key only prints the prefix. A `current` symlink
# points at the last finished one, which the `fuzz-libs` preset takes.
#
# Usage: scripts/build-fuzz-deps.sh            (quiet; logs go to the cache)
#        scripts/build-fuzz-deps.sh --verbose
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
verbose=0
[[ "${1:-}" == "--verbose" ]] && verbose=1
builder=build-fuzz-deps
source "$here/scripts/library-builds.sh"

cache=${XDG_CACHE_HOME:-$HOME/.cache}/kromadot/fuzz-deps
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9

cc=clang
cxx=clang++
jobs=2
for tool in "$cc" "$cxx" llvm-ar cmake ninja dpkg-source apt-get; do
  command -v "$tool" >/dev/null || { echo "build-fuzz-deps: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

# Source package and version of each library, from the installed Linux
# development packages, as the Windows build takes them.
dev_packages=(zlib1g-dev libspng-dev libjpeg62-turbo-dev libgif-dev libwebp-dev liblzma-dev libzstd-dev libjbig-dev
  liblerc-dev libdeflate-dev libtiff-dev libimath-dev libopenexr-dev)
read_wanted_versions "${dev_packages[@]}"

key_input=$(
  for s in "${sources[@]}"; do echo "$s=${wanted_version[$s]}"; done
  echo "pinned: ${KROMADOT_SOURCE_VERSIONS:-}"
  "$cc" --version | head -n1
  cmake --version | head -n1
  cat "$here/scripts/debian-sources.sh"
  sed -n '/^# --- recipes/,/^# --- end of recipes/p' "$0"
)
key=$(sha256sum <<<"$key_input" | cut -c1-16)
open_prefix "$cache" "$key"

# --- recipes -------------------------------------------------------------------
# libFuzzer's edge counters, AddressSanitizer, the undefined-behaviour checks
# that find real faults in C libraries (not unsigned wrap-around, which is
# defined, nor misalignment, which x86 allows and the codecs rely on), and
# source-based coverage.
ubsan_checks=array-bounds,bool,builtin,enum,float-cast-overflow,integer-divide-by-zero,null,object-size,return,returns-nonnull-attribute,shift,signed-integer-overflow,unreachable,vla-bound
cflags="-O1 -gline-tables-only -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,$ubsan_checks -fno-sanitize-recover=all -fprofile-instr-generate -fcoverage-mapping"
# Only static archives, and the prefix's before the system's, whatever a
# library's own find modules look for.
cat >"$work/static-only.cmake" <<'EOF'
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
EOF
cmake_common=(
  -G Ninja
  -DCMAKE_C_COMPILER="$cc"
  -DCMAKE_CXX_COMPILER="$cxx"
  -DCMAKE_AR="$(command -v llvm-ar)"
  -DCMAKE_BUILD_TYPE=Fuzz
  -DCMAKE_C_FLAGS="$cflags"
  -DCMAKE_CXX_FLAGS="$cflags"
  -DCMAKE_PREFIX_PATH="$prefix"
  -DCMAKE_PROJECT_INCLUDE="$work/static-only.cmake"
  -DCMAKE_INSTALL_PREFIX="$prefix"
  -DCMAKE_INSTALL_LIBDIR="$prefix/lib"
  -DBUILD_SHARED_LIBS=OFF
  -DBUILD_TESTING=OFF
)
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
# Programs that configure checks build and run are instrumented too; their
# coverage is of no interest.
export LLVM_PROFILE_FILE=/dev/null

cmake_build() {  # cmake_build <name> <source dir> <cmake options...>
  local name=$1 source=$2
  shift 2
  rm -rf "$work/$name"
  logged "$name" cmake -S "$source" -B "$work/$name" "${cmake_common[@]}" "$@"
  logged "$name" cmake --build "$work/$name" -j "$jobs"
  logged "$name" cmake --install "$work/$name"
  # A library of ours taken from the system instead would be fuzzed blind.
  local found
  for found in $(sed -n 's/^[A-Za-z_]*:FILEPATH=\(\/usr\/.*\.a\)$/\1/p' "$work/$name/CMakeCache.txt"); do
    if [[ -f $prefix/lib/$(basename "$found") ]]; then
      say "$name found $found instead of the fuzzing build's"
      exit 1
    fi
  done
}

# compile_archive <name> <archive> <source files...>: a few C files with
# their own flags in CFLAGS_EXTRA, into one archive.
compile_archive() {
  local name=$1 archive=$2 f objects=()
  shift 2
  mkdir -p "$work/$name"
  for f in "$@"; do
    local o=$work/$name/$(basename "$(dirname "$f")")-$(basename "$f" .c).o
    # shellcheck disable=SC2086
    logged "$name" "$cc" $cflags ${CFLAGS_EXTRA:-} -c "$f" -o "$o"
    objects+=("$o")
  done
  rm -f "$prefix/lib/$archive"
  logged "$name" llvm-ar rcs "$prefix/lib/$archive" "${objects[@]}"
}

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
Description: $2 (static, instrumented for fuzzing)
Version: $3
Requires.private: ${6:-}
Libs: -L\${libdir} $4
Cflags: -I\${includedir} ${5:-}
EOF
}

build_zlib() {
  local s f files=()
  s=$(fetch_source zlib)
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees uncompr zutil; do
    files+=("$s/$f.c")
  done
  CFLAGS_EXTRA="-DHAVE_UNISTD_H -DHAVE_STDARG_H" compile_archive zlib libz.a "${files[@]}"
  cp "$s/zlib.h" "$s/zconf.h" "$prefix/include/"
  write_pc zlib zlib "$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$s/zlib.h")" -lz
}

build_spng() {
  local s
  s=$(fetch_source libspng)
  CFLAGS_EXTRA="-DSPNG_STATIC -I$prefix/include" compile_archive spng libspng.a "$s/spng/spng.c"
  cp "$s/spng/spng.h" "$prefix/include/"
  write_pc spng spng "$(sed -n 's/^set(SPNG_VERSION \(.*\))/\1/p' "$s/CMakeLists.txt" | head -n1)" -lspng -DSPNG_STATIC zlib
}

build_giflib() {
  local s f files=()
  s=$(fetch_source giflib)
  for f in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
    files+=("$s/$f.c")
  done
  compile_archive giflib libgif.a "${files[@]}"
  cp "$s/gif_lib.h" "$prefix/include/"
  local version
  version=$(awk '/define GIFLIB_MAJOR/ {a=$3} /define GIFLIB_MINOR/ {b=$3} /define GIFLIB_RELEASE/ {c=$3} END {print a "." b "." c}' "$s/gif_lib.h")
  write_pc libgif libgif "$version" -lgif
}

build_jpeg() {
  local s
  s=$(fetch_source libjpeg-turbo)
  cmake_build jpeg "$s" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
}

build_webp() {
  local s
  s=$(fetch_source libwebp)
  cmake_build webp "$s" -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
    -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF \
    -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF -DWEBP_BUILD_LIBWEBPMUX=ON
}

build_lzma() {
  local s
  s=$(fetch_source xz-utils)
  rm -rf "$work/lzma"
  # Without the tools' symlinks, which Ninja cannot build here.
  logged lzma cmake -S "$s" -B "$work/lzma" "${cmake_common[@]}" -DCREATE_XZ_SYMLINKS=OFF -DCREATE_LZMA_SYMLINKS=OFF
  logged lzma cmake --build "$work/lzma" -j "$jobs" --target liblzma
  cp "$work/lzma/liblzma.a" "$prefix/lib/"
  cp -r "$s/src/liblzma/api/lzma.h" "$s/src/liblzma/api/lzma" "$prefix/include/"
  local version
  version=$(awk '/define LZMA_VERSION_MAJOR/ {a=$3} /define LZMA_VERSION_MINOR/ {b=$3} /define LZMA_VERSION_PATCH/ {c=$3} END {print a "." b "." c}' "$s/src/liblzma/api/lzma/version.h")
  write_pc liblzma liblzma "$version" -llzma
}

build_zstd() {
  local s
  s=$(fetch_source libzstd)
  cmake_build zstd "$s/build/cmake" -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_SHARED=OFF \
    -DZSTD_BUILD_STATIC=ON -DZSTD_LEGACY_SUPPORT=ON -DZSTD_MULTITHREAD_SUPPORT=OFF \
    -DCMAKE_C_FLAGS="$cflags -DZSTD_DISABLE_ASM"
}

build_jbig() {
  local s
  s=$(fetch_source jbigkit)
  compile_archive jbig libjbig.a "$s/libjbig/jbig.c" "$s/libjbig/jbig_ar.c"
  cp "$s/libjbig/jbig.h" "$s/libjbig/jbig_ar.h" "$prefix/include/"
}

build_lerc() {
  local s
  s=$(fetch_source lerc)
  cmake_build lerc "$s"
}

build_deflate() {
  local s
  s=$(fetch_source libdeflate)
  CFLAGS_EXTRA="-I$s" compile_archive deflate libdeflate.a "$s"/lib/*.c "$s"/lib/x86/*.c
  cp "$s/libdeflate.h" "$prefix/include/"
}

# The codecs of Debian's libtiff, as in the Windows build.
build_tiff() {
  local s
  s=$(fetch_source tiff)
  cmake_build tiff "$s" -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF \
    -Dcxx=OFF -Dzlib=ON -Djpeg=ON -Dold-jpeg=ON -Dwebp=ON -Dpixarlog=ON -Dlzma=ON -Dzstd=ON \
    -Djbig=ON -Dlerc=ON -Dlibdeflate=ON -Djpeg12=OFF -Dtiff-opengl=OFF -Dsphinx=OFF
  local codec
  for codec in ZIP LIBDEFLATE JPEG OJPEG WEBP PIXARLOG LZMA ZSTD JBIG LERC; do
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

# The pictures each source package carries for its own tests, up to 1 MiB
# each (the fuzzers' -max_len), by the format they are fuzzed as.
collect_seeds() {
  local format source pattern f
  rm -rf "$prefix/share/seeds"
  while read -r format source pattern; do
    mkdir -p "$prefix/share/seeds/$format"
    while IFS= read -r -d '' f; do
      cp "$f" "$prefix/share/seeds/$format/$(sha1sum <"$f" | cut -c1-16)"
    done < <(find "$(fetch_source "$source")" -type f -size -1025k -iregex ".*\.\($pattern\)" -print0)
  done <<'EOF'
png libspng png
jpeg libjpeg-turbo jpg\|jpeg
gif giflib gif
webp libwebp webp
tiff tiff tif\|tiff
exr openexr exr
EOF
}

# The source folders, for llvm-cov's report by library.
record_sources() {
  local name source
  : >"$prefix/SOURCES"
  for name in zlib libspng libjpeg-turbo giflib libwebp xz-utils libzstd jbigkit lerc libdeflate tiff imath openexr; do
    source=$(fetch_source "$name")
    echo "$name $source" >>"$prefix/SOURCES"
  done
}

total_start=$SECONDS
prepare_sources
step zlib build_zlib
step spng build_spng
step giflib build_giflib
step jpeg build_jpeg
step webp build_webp
step lzma build_lzma
step zstd build_zstd
step jbig build_jbig
step lerc build_lerc
step deflate build_deflate
step tiff build_tiff
step imath build_imath
step openexr build_openexr
step seeds collect_seeds
step sources record_sources
# --- end of recipes ------------------------------------------------------------
touch "$prefix/.complete"
rm -rf "$work"
say "done in $((SECONDS - total_start)) s: $prefix"
finish
