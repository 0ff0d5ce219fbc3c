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
# keyed by the library versions, the compiler and the recipes (below and in
# scripts/library-recipes.sh); a second run with the same key only prints
# the prefix. A `current` symlink points at the last finished one, which the
# `fuzz-libs` preset takes.
#
# Usage: scripts/build-fuzz-deps.sh            (quiet; logs go to the cache)
#        scripts/build-fuzz-deps.sh --verbose
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
builder=build-fuzz-deps
source "$here/scripts/library-builds.sh"
target=fuzz
source "$here/scripts/library-recipes.sh"

lock_cache fuzz-deps

cc=clang
cxx=clang++
ar=llvm-ar
jobs=2
for tool in "$cc" "$cxx" llvm-ar cmake ninja dpkg-source apt-get; do
  command -v "$tool" >/dev/null || { echo "build-fuzz-deps: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

# Source package and version of each library of library-recipes.sh's
# table, from the installed Linux development packages, as the Windows
# build takes them.
read_library_table
read_wanted_versions "${dev_packages[@]}"

key_input=$(
  for s in "${sources[@]}"; do echo "$s=${wanted_version[$s]}"; done
  echo "pinned: ${KROMADOT_SOURCE_VERSIONS:-}"
  "$cc" --version | head -n1
  cmake --version | head -n1
  cat "$here/scripts/debian-sources.sh"
  cat "$here/scripts/library-recipes.sh"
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
archive_cflags=
pc_description="static, instrumented for fuzzing"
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
build_libraries
step seeds collect_seeds
step sources record_sources
# --- end of recipes ------------------------------------------------------------
touch "$prefix/.complete"
rm -rf "$work"
say "done in $((SECONDS - total_start)) s: $prefix"
finish
