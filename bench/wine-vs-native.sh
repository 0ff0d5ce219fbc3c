#!/usr/bin/env bash
# The Windows program under Wine on a 12-megapixel JPEG (quality 90, error
# diffusion, clipboard included), against the Linux program on the same
# picture and against decoding alone built for Windows under the same Wine
# (`decode_only.exe`), all on one private X display and taken in turn.
# Wine is not Windows: the Wine / native ratio says what Wine and the
# MinGW-w64 build cost together; the ratio to `decode_only.exe` is measured
# in one environment and says what the program adds to decoding there.
# Prints the median wall times, both ratios, the Windows program's peak
# memory net of Wine's own (`kromadot.exe -V`), the SHA-256 of the text it
# put on the clipboard, and where its run's time goes: the phase times of a
# benchmark build of the same sources (KROMADOT_PHASE_TIMES, in
# build/windows-phases), medians over the runs.
# Usage: bench/wine-vs-native.sh [runs per command, default 5]
# (after scripts/install-deps.sh --windows; builds what is missing, which
# the first time includes the Windows libraries: see scripts/test-windows.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-5}

scripts/install-deps.sh --windows
prefix=$(scripts/build-windows-deps.sh)
cmake --preset default >/dev/null
cmake --build --preset default --target kromadot kromadot_sample >/dev/null
cmake --preset windows -DKROMADOT_WINDOWS_PREFIX="$prefix" >/dev/null
cmake --build --preset windows --target kromadot kromadot_clipboard_text >/dev/null
cmake --preset windows -B build/windows-phases -DKROMADOT_WINDOWS_PREFIX="$prefix" -DKROMADOT_BENCH=ON \
  -DKROMADOT_PHASE_TIMES=ON >/dev/null
cmake --build build/windows-phases --target kromadot decode_only >/dev/null
native=$PWD/build/default/src/kromadot
exe=$PWD/build/windows/src/kromadot.exe
phases_exe=$PWD/build/windows-phases/src/kromadot.exe
decode_exe=$PWD/build/windows-phases/bench/decode_only.exe
clipboard_text=$PWD/build/windows/tests/windows/kromadot_clipboard_text.exe

source scripts/common.sh
new_work_folder
at_exit stop_private_display
start_private_display "$work"
# One server kept for all runs, so that no run pays for starting it.
export WINEPREFIX=$PWD/build/windows/wineprefix
at_exit 'wine_server -k 2>/dev/null || true'
start_wine_server

build/default/tests/output/kromadot_sample "$work/12mp.ppm" 4000 3000
cjpeg -quality 90 -outfile "$work/12mp.jpg" "$work/12mp.ppm"
rm "$work/12mp.ppm"

# time_run FILE COMMAND...: appends the wall seconds of one run to FILE;
# its standard error goes to $work/err.
# Output goes to files: Wine's helper processes inherit a pipe and keep it open.
time_run() {
  local file=$1; shift
  local start=$EPOCHREALTIME
  "$@" >"$work/out" 2>"$work/err" || { echo "failed: $*" >&2; cat "$work/err" >&2; exit 1; }
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f\n", b - a }' >>"$file"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# peak_kb COMMAND...: the peak resident memory of one run, in KB.
peak_kb() {
  /usr/bin/time -o "$work/peak" -f %M "$@" >/dev/null 2>&1
  tail -n 1 "$work/peak"
}

: >"$work/phases"
for ((r = 0; r < runs; r++)); do
  time_run "$work/native" "$native" "$work/12mp.jpg"
  time_run "$work/wine" wine "$exe" "$work/12mp.jpg"
  time_run "$work/decode" wine "$decode_exe" "$work/12mp.jpg"
  time_run "$work/phased" wine "$phases_exe" "$work/12mp.jpg"
  # phase <name> <start> <length>, one line a phase; the run's wall time too.
  awk -v run="$r" -v wall="$(tail -n 1 "$work/phased")" \
    '$1 == "phase" { name = $2; for (i = 3; i < NF - 1; i++) name = name " " $i; print run "\t" name "\t" $NF }
     END { print run "\twall\t" wall * 1000 }' "$work/err" >>"$work/phases"
done
wine "$exe" "$work/12mp.jpg" >/dev/null 2>&1
wine "$clipboard_text" >"$work/clipboard" 2>/dev/null
text_sha=$(sha256sum <"$work/clipboard" | cut -d' ' -f1)
peak=$(peak_kb "$root/scripts/wine-run.sh" "$WINEPREFIX" "$exe" "$work/12mp.jpg")
peak_v=$(peak_kb "$root/scripts/wine-run.sh" "$WINEPREFIX" "$exe" -V)

n=$(median <"$work/native")
w=$(median <"$work/wine")
d=$(median <"$work/decode")
printf '%-50s %8s s\n' "12mp.jpg, Linux program" "$n" "12mp.jpg, Windows program (Wine)" "$w" \
  "12mp.jpg, decoding alone, decode_only.exe (Wine)" "$d"
awk -v a="$w" -v b="$n" 'BEGIN { printf "Wine / native: %.2fx\n", a / b }'
awk -v a="$w" -v b="$d" 'BEGIN { printf "kromadot.exe / decode_only.exe, both under Wine: %.2fx\n", a / b }'
awk -v a="$peak" -v b="$peak_v" 'BEGIN { printf "kromadot.exe peak memory: %.1f MB, net of kromadot.exe -V (%.1f MB): %.1f MB\n", a / 1000, b / 1000, (a - b) / 1000 }'
echo "SHA-256 of the clipboard text: $text_sha ($(wc -c <"$work/clipboard") bytes)"

echo
echo "Where kromadot.exe's time goes under Wine (benchmark build, medians of $runs runs, ms):"
# The phases in the order a run meets them; decoding runs on a thread of
# its own, alongside the dithering.
order=("decoding" "dithering" "text end" "payload threads" "payload count" "clipboard open" "clipboard allocate"
  "payload conversion" "clipboard hand-over" "clipboard close" "conversion" "wall")
describe() {
  case $1 in
    decoding) echo "decoding (the decoder's thread, alongside the dithering)" ;;
    dithering) echo "dithering and the text's rows (from the picture's first rows)" ;;
    "text end") echo "the text's end, the picture released" ;;
    "payload threads") echo "the payload: cut, its threads started" ;;
    "payload count") echo "the payload: counting the UTF-16 units" ;;
    "clipboard open") echo "clipboard calls: OpenClipboard" ;;
    "clipboard allocate") echo "clipboard calls: GlobalAlloc, GlobalLock" ;;
    "payload conversion") echo "the payload: UTF-8 to UTF-16 into the block" ;;
    "clipboard hand-over") echo "clipboard calls: GlobalUnlock, EmptyClipboard, SetClipboardData" ;;
    "clipboard close") echo "clipboard calls: CloseClipboard" ;;
    conversion) echo "the conversion, settings to clipboard closed" ;;
    wall) echo "the whole run, Wine's start and end included" ;;
  esac
}
for phase in "${order[@]}"; do
  value=$(awk -F'\t' -v p="$phase" '$2 == p { print $3 }' "$work/phases" | median)
  printf '%-68s %8.2f\n' "$(describe "$phase")" "$value"
done
conversion=$(awk -F'\t' '$2 == "conversion" { print $3 }' "$work/phases" | median)
wall=$(awk -F'\t' '$2 == "wall" { print $3 }' "$work/phases" | median)
awk -v c="$conversion" -v w="$wall" 'BEGIN { printf "%-68s %8.2f\n", "outside the conversion: Wine starting and ending the program", w - c }'
