#!/usr/bin/env bash
# The Windows program under Wine against the Linux program on the same
# 12-megapixel JPEG (quality 90, error diffusion, clipboard included), both
# on one private X display, alternating. Prints each one's median wall time
# and the ratio. Wine is not Windows: the ratio says what Wine and the
# MinGW-w64 build cost together, not how fast the program is on Windows.
# Usage: bench/wine-vs-native.sh [runs per command, default 5]
# (after scripts/install-deps.sh --windows; builds what is missing, which
# the first time includes the Windows libraries: see scripts/test-windows.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}

scripts/install-deps.sh --windows
prefix=$(scripts/build-windows-deps.sh)
cmake --preset default >/dev/null
cmake --build --preset default --target kromadot kromadot_sample >/dev/null
cmake --preset windows -DKROMADOT_WINDOWS_PREFIX="$prefix" >/dev/null
cmake --build --preset windows --target kromadot >/dev/null
native=$PWD/build/default/src/kromadot
exe=$PWD/build/windows/src/kromadot.exe
wine_prefix=$PWD/build/windows/wineprefix

work=$(mktemp -d)
source scripts/common.sh
cleanup() {
  scripts/wine-run.sh --server "$wine_prefix" -k 2>/dev/null || true
  stop_private_display
  rm -rf "$work"
}
trap cleanup EXIT
start_private_display "$work"

build/default/tests/output/kromadot_sample "$work/12mp.ppm" 4000 3000
cjpeg -quality 90 -outfile "$work/12mp.jpg" "$work/12mp.ppm"
rm "$work/12mp.ppm"

# One run first, which makes the prefix if there is none, then one Wine
# server kept for all runs, so that no run pays for starting it.
scripts/wine-run.sh "$wine_prefix" "$exe" "$work/12mp.jpg" >"$work/out" 2>&1
scripts/wine-run.sh --server "$wine_prefix" -w  # the first run's server ends
scripts/wine-run.sh --server "$wine_prefix" -p

# time_run FILE COMMAND...: appends the wall seconds of one run to FILE.
# Output goes to files: Wine's helper processes inherit a pipe and keep it open.
time_run() {
  local file=$1; shift
  local start=$EPOCHREALTIME
  "$@" >"$work/out" 2>"$work/err" || { echo "failed: $*" >&2; cat "$work/err" >&2; exit 1; }
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f\n", b - a }' >>"$file"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for ((r = 0; r < runs; r++)); do
  time_run "$work/native" "$native" "$work/12mp.jpg"
  time_run "$work/wine" scripts/wine-run.sh "$wine_prefix" "$exe" "$work/12mp.jpg"
done
n=$(median <"$work/native")
w=$(median <"$work/wine")
printf '%-34s %8s s\n' "12mp.jpg, Linux program" "$n" "12mp.jpg, Windows program (Wine)" "$w"
awk -v a="$w" -v b="$n" 'BEGIN { printf "Wine / native: %.2fx\n", a / b }'
