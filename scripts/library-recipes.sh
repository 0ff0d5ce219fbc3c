# The recipes of the picture libraries that scripts/build-windows-deps.sh
# (static MinGW-w64 libraries for the Windows program) and
# scripts/build-fuzz-deps.sh (static clang libraries instrumented for
# fuzzing) build from Debian's source packages: which libraries each build
# makes, from which source package, and how, with what differs between the
# two written side by side in each recipe. Both builders hash this file
# into their cache key.
#
# Sourced after scripts/library-builds.sh. The caller sets `target`
# (windows or fuzz), `cc`, `ar`, `cflags` (every C compilation's),
# `archive_cflags` (added where a recipe compiles files itself),
# `cmake_common` (every CMake configuration's options), `jobs`, and
# `pc_description` (the Description of the .pc files written here).

# The libraries, in build order: the step's name, the Debian development
# package whose source package and version the build takes, and the
# targets that build it. zlib comes from libz-mingw-w64-dev for Windows.
# JBIG is left out of the Windows program: jbigkit is GPL-2+, and linked
# statically it would put the whole program under the GPL.
library_table='
zlib     zlib1g-dev           fuzz
spng     libspng-dev          windows fuzz
giflib   libgif-dev           windows fuzz
jpeg     libjpeg62-turbo-dev  windows fuzz
webp     libwebp-dev          windows fuzz
lzma     liblzma-dev          windows fuzz
zstd     libzstd-dev          windows fuzz
jbig     libjbig-dev          fuzz
lerc     liblerc-dev          windows fuzz
deflate  libdeflate-dev       windows fuzz
tiff     libtiff-dev          windows fuzz
imath    libimath-dev         windows fuzz
openexr  libopenexr-dev       windows fuzz
'

# The step names and development packages of `target`'s libraries, into
# `library_steps` and `dev_packages`.
library_steps=()
dev_packages=()
read_library_table() {
  local step package targets
  while read -r step package targets; do
    [[ -n $step && " $targets " == *" $target "* ]] || continue
    library_steps+=("$step")
    dev_packages+=("$package")
  done <<<"$library_table"
}

# cmake_build <name> <source dir> <cmake options...>
cmake_build() {
  local name=$1 source=$2
  shift 2
  rm -rf "$work/$name"
  logged "$name" cmake -S "$source" -B "$work/$name" "${cmake_common[@]}" "$@"
  logged "$name" cmake --build "$work/$name" -j "$jobs"
  logged "$name" cmake --install "$work/$name"
  # A library of ours taken from the system instead would be fuzzed blind.
  [[ $target == fuzz ]] || return 0
  local found
  for found in $(sed -n 's/^[A-Za-z_]*:FILEPATH=\(\/usr\/.*\.a\)$/\1/p' "$work/$name/CMakeCache.txt"); do
    if [[ -f $prefix/lib/$(basename "$found") ]]; then
      say "$name found $found instead of the fuzzing build's"
      exit 1
    fi
  done
}

# compile_archive <name> <archive> <source files...>: a few C files, with
# their own flags in CFLAGS_EXTRA, into one archive. Objects are named
# <folder>-<file>.o, as two folders may hold files of the same name.
compile_archive() {
  local name=$1 archive=$2 f objects=()
  shift 2
  mkdir -p "$work/$name"
  for f in "$@"; do
    local o
    o=$work/$name/$(basename "$(dirname "$f")")-$(basename "$f" .c).o
    # shellcheck disable=SC2086
    logged "$name" "$cc" $cflags $archive_cflags ${CFLAGS_EXTRA:-} -c "$f" -o "$o"
    objects+=("$o")
  done
  rm -f "$prefix/lib/$archive"
  logged "$name" "$ar" rcs "$prefix/lib/$archive" "${objects[@]}"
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
Description: $2 ($pc_description)
Version: $3
Requires.private: ${6:-}
Libs: -L\${libdir} $4
Cflags: -I\${includedir} ${5:-}
EOF
}

# The version a C header gives in three defines, as major.minor.patch.
header_version() {  # header_version <header> <major define> <minor define> <patch define>
  awk -v a="$2" -v b="$3" -v c="$4" '$1 == "#define" && $2 == a {x=$3} $1 == "#define" && $2 == b {y=$3}
    $1 == "#define" && $2 == c {z=$3} END {print x "." y "." z}' "$1"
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

# libspng and giflib are a few C files each; their own build systems are not
# needed. The pkg-config names match Debian's Linux packages. The fuzzing
# build's spng takes the prefix's zlib; the Windows one the MinGW-w64 one.
build_spng() {
  local s extra=-DSPNG_STATIC
  s=$(fetch_source libspng)
  [[ $target == fuzz ]] && extra+=" -I$prefix/include"
  CFLAGS_EXTRA=$extra compile_archive spng libspng.a "$s/spng/spng.c"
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
  write_pc libgif libgif "$(header_version "$s/gif_lib.h" GIFLIB_MAJOR GIFLIB_MINOR GIFLIB_RELEASE)" -lgif
}

# Windows: the SIMD code picks its instruction set at run time, so it is safe
# on any x86-64 machine; it needs nasm to build. Fuzzing: no SIMD, as the
# instrumentation cannot see into assembly.
build_jpeg() {
  local s options=()
  s=$(fetch_source libjpeg-turbo)
  case $target in
    windows)
      local simd=OFF
      command -v nasm >/dev/null && simd=ON
      options=(-DWITH_SIMD=$simd -DCMAKE_ASM_NASM_COMPILER="$(command -v nasm || echo nasm)") ;;
    fuzz) options=(-DWITH_SIMD=OFF) ;;
  esac
  cmake_build jpeg "$s" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF "${options[@]}"
}

build_webp() {
  local s
  s=$(fetch_source libwebp)
  cmake_build webp "$s" -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
    -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF \
    -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF -DWEBP_BUILD_LIBWEBPMUX=ON
}

# liblzma only (not the xz tools). For Windows its header declares every
# function a DLL import unless LZMA_API_STATIC is defined, so the .pc file
# passes that on; the fuzzing build goes without the tools' symlinks, which
# Ninja cannot build there.
build_lzma() {
  local s options=() pc_cflags=
  s=$(fetch_source xz-utils)
  case $target in
    windows) pc_cflags=-DLZMA_API_STATIC ;;
    fuzz) options=(-DCREATE_XZ_SYMLINKS=OFF -DCREATE_LZMA_SYMLINKS=OFF) ;;
  esac
  rm -rf "$work/lzma"
  logged lzma cmake -S "$s" -B "$work/lzma" "${cmake_common[@]}" "${options[@]}"
  logged lzma cmake --build "$work/lzma" -j "$jobs" --target liblzma
  cp "$work/lzma/liblzma.a" "$prefix/lib/"
  cp -r "$s/src/liblzma/api/lzma.h" "$s/src/liblzma/api/lzma" "$prefix/include/"
  write_pc liblzma liblzma \
    "$(header_version "$s/src/liblzma/api/lzma/version.h" LZMA_VERSION_MAJOR LZMA_VERSION_MINOR LZMA_VERSION_PATCH)" \
    -llzma $pc_cflags
}

# libzstd's library only, static, without its threads (libtiff decodes a
# strip at a time). Its x86-64 assembly decoder is for Linux and macOS only,
# so a Windows build uses the C one; the fuzzing build switches it off, as
# the instrumentation cannot see into it, and decodes the legacy formats.
build_zstd() {
  local s options=()
  s=$(fetch_source libzstd)
  [[ $target == fuzz ]] && options=(-DZSTD_LEGACY_SUPPORT=ON)
  options+=(-DZSTD_MULTITHREAD_SUPPORT=OFF)
  [[ $target == fuzz ]] && options+=(-DCMAKE_C_FLAGS="$cflags -DZSTD_DISABLE_ASM")
  cmake_build zstd "$s/build/cmake" -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_SHARED=OFF \
    -DZSTD_BUILD_STATIC=ON "${options[@]}"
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

# libdeflate's library: the C files of lib/ and its x86 feature detection.
build_deflate() {
  local s
  s=$(fetch_source libdeflate)
  CFLAGS_EXTRA="-I$s" compile_archive deflate libdeflate.a "$s"/lib/*.c "$s"/lib/x86/*.c
  cp "$s/libdeflate.h" "$prefix/include/"
  # libtiff 4.7's pkg-config file requires it by name.
  write_pc libdeflate libdeflate "$(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[[:space:]]*"\(.*\)"/\1/p' "$s/libdeflate.h")" -ldeflate
}

# The codecs of Debian's libtiff (its configure finds them all); for Windows
# not JBIG (see the table above), and ZSTD only where libzstd was built.
# 12-bit JPEG is off in both. A codec that is asked for but not found fails
# the build rather than quietly leaving the program or the fuzzer short of a
# format.
build_tiff() {
  local s zstd=ON jbig=ON options=() codecs=(ZIP LIBDEFLATE JPEG OJPEG WEBP PIXARLOG LZMA)
  s=$(fetch_source tiff)
  case $target in
    windows)
      jbig=OFF
      source_built libzstd || zstd=OFF
      codecs+=(LERC)
      [[ $zstd == ON ]] && codecs+=(ZSTD)
      options=(-DCMAKE_C_FLAGS="-DLZMA_API_STATIC") ;;
    fuzz) codecs+=(ZSTD JBIG LERC) ;;
  esac
  cmake_build tiff "$s" -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF \
    -Dcxx=OFF -Dzlib=ON -Djpeg=ON -Dold-jpeg=ON -Dwebp=ON -Dpixarlog=ON -Dlzma=ON -Dzstd=$zstd \
    -Djbig=$jbig -Dlerc=ON -Dlibdeflate=ON -Djpeg12=OFF -Dtiff-opengl=OFF -Dsphinx=OFF "${options[@]}"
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

# build_libraries: every library of `target`'s, in the table's order; a
# source left out (optional_sources) is skipped.
build_libraries() {
  local name
  for name in "${library_steps[@]}"; do
    if [[ $name == zstd ]] && ! source_built libzstd; then continue; fi
    step "$name" "build_$name"
  done
}
