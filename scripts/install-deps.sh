#!/usr/bin/env bash
# Installs every Debian package the native build, the tests, the benchmarks
# and the packages (dpkg-dev, man-db, zip) need. Quick when everything is
# already present: it only calls apt-get when a package is missing. Pass
# --windows to add the cross toolchain and Wine.
set -euo pipefail

native=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libtomlplusplus-dev
  libspng-dev zlib1g-dev libjpeg62-turbo-dev libgif-dev libwebp-dev
  libtiff-dev libopenexr-dev libimath-dev libqoi-dev
  libxcb1-dev
  xvfb xclip xsel wl-clipboard
  # tests/output/wayland_test.sh: a headless Wayland compositor for wl-copy.
  sway
  # libFuzzer and the sanitizer runtimes for the fuzz preset: Debian's
  # unversioned package follows the default clang, whatever its version.
  # scripts/build-fuzz-deps.sh builds the picture libraries with it (llvm:
  # llvm-ar, and llvm-profdata and llvm-cov for scripts/fuzz-campaign.sh;
  # dpkg-dev for the source packages; the -dev packages name the versions).
  clang libclang-rt-dev llvm
  liblzma-dev libzstd-dev libjbig-dev liblerc-dev libdeflate-dev
  # bench/whole-run.sh: cjpeg/djpeg, /usr/bin/time, hyperfine (--hyperfine);
  # scripts/measure-hostile.sh and scripts/fuzz-campaign.sh: /usr/bin/time.
  libjpeg-turbo-progs time hyperfine
  # tests/output: Valgrind over the text's vector blocks.
  valgrind
  # bench/whole-run.sh: the peer pipeline it times beside kromadot.
  python3-pil
  dpkg-dev man-db zip unzip
  # scripts/test-packages.sh: Debian's package checker over the .deb,
  # python3 to read the SPDX document and an SPDX expression parser to
  # check its licences (scripts/check-spdx-licences.js).
  lintian python3 nodejs node-spdx-expression-parse
)
windows=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libz-mingw-w64-dev wine64 dpkg-dev nasm
  liblzma-dev libzstd-dev libjbig-dev liblerc-dev libdeflate-dev
)

want=("${native[@]}")
if [[ "${1:-}" == "--windows" ]]; then
  want+=("${windows[@]}")
fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
