#!/usr/bin/env bash
# Whole-process benchmark: kromadot on 12- and 48-megapixel pictures (JPEG
# quality 90 and PNG, error diffusion), clipboard hand-over included, on a
# private X display, against decoding alone. Three kinds of picture, as
# photos are made of smooth areas and grain: "noise" (coarse noise over a
# gradient, the sample picture; JPEG and PNG), "smooth" (a plasma-like field,
# with areas outside every mix of the palette's colours) and "grainy" (the
# same with Gaussian grain of sigma 6), the last two as JPEG only; they come
# from build/default/bench/make_picture. The floor:
#   JPEG: djpeg -outfile /dev/null (libjpeg-turbo's own command-line decoder)
#   PNG:  build/default/bench/decode_only (the tool's PNG decoder, nothing else)
# and, when Python's imaging library is installed, its pipeline doing the same
# job (convert to RGB, quantize to the palette with Floyd-Steinberg, hex text),
# and build/default/bench/kromadot_one_thread, the tool with its decoder on
# the same thread (the picture loaded whole before it is dithered): what the
# decoder's own thread buys.
# Prints the median wall time and peak resident memory of each, its time
# relative to decoding alone and to the peer pipeline, and its peak bytes per
# pixel.
# Usage: bench/whole-run.sh [--hyperfine] [--against OTHER] [--cores LIST]... [runs per command, default 5]
# With --hyperfine the same commands on the same pictures are timed by
# hyperfine instead (a warm-up run, mean and spread, outlier warnings and
# each command's speed relative to decoding alone); it reports no memory.
# With --against OTHER, OTHER (another build of kromadot, e.g. one made
# before a change) is timed too, alternating with this one, and the texts
# both put on the clipboard for each picture are compared byte for byte.
# With --cores LIST (taskset's CPU list, e.g. 0-3 or 0,1) every command,
# decoding alone and the peer pipeline included, runs under taskset -c LIST:
# the figures for a machine with that many cores. The option may be given
# more than once, "all" meaning every core; each LIST then gets its own
# table, on the same pictures, in the order given.
# A measurement, not a test: it checks nothing. Other work on the machine
# shows in the figures; run it on a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."
use_hyperfine=0
against=
core_lists=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --hyperfine) use_hyperfine=1; shift;;
    --against) against=$(realpath "$2"); shift 2;;
    --cores) core_lists+=("$2"); shift 2;;
    *) break;;
  esac
done
runs=${1:-5}
((${#core_lists[@]})) || core_lists=(all)
for cores in "${core_lists[@]}"; do
  [[ $cores == all ]] || taskset -c "$cores" true || { echo "--cores $cores: not a CPU list taskset takes" >&2; exit 2; }
done

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kromadot kromadot_sample decode_only make_picture kromadot_one_thread >/dev/null
build=$PWD/build/default

source scripts/common.sh
new_work_folder
at_exit stop_private_display
start_private_display "$work"

# The peer pipeline, if Python's imaging library is there (Debian python3-pil).
python=/usr/bin/python3
peer=0
if [[ -x $python ]] && $python -c 'import PIL' 2>/dev/null; then
  peer=1
  cat >"$work/peer.py" <<'PY'
import sys
from PIL import Image
palette = [0,0,0, 29,43,83, 126,37,83, 0,135,81, 171,82,54, 95,87,79, 194,195,199, 255,241,232,
           255,0,77, 255,163,0, 255,236,39, 0,228,54, 41,173,255, 131,118,156, 255,119,168, 255,204,170,
           28,94,172, 0,165,161, 117,78,151, 18,83,89, 116,47,41, 73,45,56, 162,136,121, 255,172,197,
           195,0,76, 235,107,0, 144,236,66, 0,178,81, 100,223,246, 189,154,223, 228,13,171, 255,133,109]
pal = Image.new('P', (1, 1))
pal.putpalette(palette + [0, 0, 0] * (256 - 32))
picture = Image.open(sys.argv[1]).convert('RGB')
reduced = picture.quantize(palette=pal, dither=Image.Dither.FLOYDSTEINBERG)
text = 'userdata("u8", %d, %d, "%s")' % (reduced.width, reduced.height, reduced.tobytes().hex())
sys.stdout.write(str(len(text)) + '\n')
PY
fi

# median of the numbers on standard input
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# measure NAME COMMAND...: appends "seconds kilobytes" lines to $work/NAME
measure() {
  local name=$1; shift
  local start end
  start=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$work/$name.mem" "${on_cores[@]}" "$@" >/dev/null 2>"$work/$name.err" || {
    echo "failed: $*" >&2; cat "$work/$name.err" >&2; exit 1; }
  end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }') $(tail -n 1 "$work/$name.mem")" >>"$work/$name"
}

# hyperfine_picture LABEL FORMAT PICTURE: the commands of one picture through
# hyperfine, whose summary gives each one's time relative to the fastest
# (decoding alone, normally).
hyperfine_picture() {
  local label=$1 format=$2 picture=$3
  local floor_name floor_command
  if [[ $format == jpg ]]; then
    floor_name="djpeg (decode)"
    floor_command=$(printf '%q ' "${on_cores[@]}" djpeg -outfile /dev/null "$picture")
  else
    floor_name="decode_only (decode)"
    floor_command=$(printf '%q ' "${on_cores[@]}" "$build/bench/decode_only" "$picture")
  fi
  local args=(--warmup 1 --runs "$runs"
              -n "$label.$format $floor_name" "$floor_command"
              -n "$label.$format kromadot" "$(printf '%q ' "${on_cores[@]}" "$build/src/kromadot" "$picture")"
              -n "$label.$format kromadot, one thread"
              "$(printf '%q ' "${on_cores[@]}" "$build/bench/kromadot_one_thread" "$picture")")
  if [[ -n $against ]]; then
    args+=(-n "$label.$format kromadot (against)" "$(printf '%q ' "${on_cores[@]}" "$against" "$picture")")
  fi
  if ((peer)); then
    args+=(-n "$label.$format imaging library pipeline"
           "$(printf '%q ' "${on_cores[@]}" $python "$work/peer.py" "$picture")")
  fi
  hyperfine "${args[@]}"
}

# compare_texts PICTURE: converts it with both builds and compares the two
# texts they put on the clipboard.
compare_texts() {
  local picture=$1
  "$build/src/kromadot" "$picture" >/dev/null
  xclip -selection clipboard -o >"$work/text.this"
  "$against" "$picture" >/dev/null
  xclip -selection clipboard -o >"$work/text.against"
  if cmp -s "$work/text.this" "$work/text.against"; then
    echo "  texts identical ($(stat -c %s "$work/text.this") bytes, sha256 $(sha256sum <"$work/text.this" | cut -c1-16)...)"
  else
    echo "  TEXTS DIFFER: $(cmp "$work/text.this" "$work/text.against" 2>&1 | head -n 1)"
  fi
  rm -f "$work/text.this" "$work/text.against"
}

# The pictures, made once for every list of cores.
for size in "4000 3000 12mp" "8000 6000 48mp"; do
  read -r width height label <<<"$size"
  "$build/tests/output/kromadot_sample" "$work/noise-$label.ppm" "$width" "$height"
  "$build/tests/output/kromadot_sample" "$work/noise-$label.png" "$width" "$height"
  cjpeg -quality 90 -outfile "$work/noise-$label.jpg" "$work/noise-$label.ppm"
  rm "$work/noise-$label.ppm"
  for kind in smooth grainy; do
    "$build/bench/make_picture" "$kind" "$width" "$height" "$work/$kind-$label.ppm"
    cjpeg -quality 90 -outfile "$work/$kind-$label.jpg" "$work/$kind-$label.ppm"
    rm "$work/$kind-$label.ppm"
  done
done

for cores in "${core_lists[@]}"; do
  on_cores=()
  if [[ $cores != all ]]; then
    on_cores=(taskset -c "$cores")
    echo "on cores $cores (taskset -c $cores)"
  elif ((${#core_lists[@]} > 1)); then
    echo "on all cores"
  fi
  if ((!use_hyperfine)); then
    printf '%-44s %10s %10s %8s %10s %10s\n' "picture / command" "seconds" "peak MB" "/decode" "/peer" "bytes/px"
  fi
  for size in "4000 3000 12mp" "8000 6000 48mp"; do
    read -r width height label <<<"$size"
    pixels=$((width * height))
    for name in noise-$label.jpg noise-$label.png smooth-$label.jpg grainy-$label.jpg; do
      picture=$work/$name
      format=${name##*.}
      run=$name.$cores  # the file names of this picture's figures on these cores
      if ((use_hyperfine)); then
        hyperfine_picture "${name%.*}" "$format" "$picture"
        [[ -z $against ]] || compare_texts "$picture"
        continue
      fi
      # In turn, so that drift hits all alike, each round starting one command
      # further on. The peer pipeline runs after the others: it leaves hundreds
      # of megabytes for the kernel to take back, and the run right after it is
      # slower by up to a third; a run that is not counted comes first for the
      # same reason (the previous picture's peer).
      floor_command=(djpeg -outfile /dev/null "$picture")
      [[ $format == jpg ]] || floor_command=("$build/bench/decode_only" "$picture")
      "${on_cores[@]}" "${floor_command[@]}" >/dev/null
      who_runs=(kromadot one)
      [[ -z $against ]] || who_runs+=(against)
      who_runs+=(floor)
      for ((r = 0; r < runs; r++)); do
        for ((i = 0; i < ${#who_runs[@]}; i++)); do
          case ${who_runs[(i + r) % ${#who_runs[@]}]} in
            kromadot) measure "$run-kromadot" "$build/src/kromadot" "$picture";;
            one) measure "$run-one" "$build/bench/kromadot_one_thread" "$picture";;
            against) measure "$run-against" "$against" "$picture";;
            floor) measure "$run-floor" "${floor_command[@]}";;
          esac
        done
      done
      if ((peer)); then
        for ((r = 0; r < runs; r++)); do measure "$run-peer" $python "$work/peer.py" "$picture"; done
      fi
      floor=$(cut -d' ' -f1 "$work/$run-floor" | median)
      peer_time=
      if ((peer)); then peer_time=$(cut -d' ' -f1 "$work/$run-peer" | median); fi
      for who in kromadot one against floor peer; do
        [[ -f "$work/$run-$who" ]] || continue
        t=$(cut -d' ' -f1 "$work/$run-$who" | median)
        kb=$(cut -d' ' -f2 "$work/$run-$who" | median)
        per_pixel=$(awk -v k="$kb" -v p="$pixels" 'BEGIN { printf "%.1f", k * 1024 / p }')
        ratio=$(awk -v a="$t" -v b="$floor" 'BEGIN { printf "%.2f", a / b }')
        peer_ratio=-
        if [[ -n $peer_time ]]; then peer_ratio=$(awk -v a="$t" -v b="$peer_time" 'BEGIN { printf "%.2f", a / b }'); fi
        case $who in
          kromadot) what="kromadot";;
          one) what="kromadot, one thread";;
          against) what="kromadot (against)";;
          floor) what=$([[ $format == jpg ]] && echo "djpeg (decode)" || echo "decode_only (decode)");;
          peer) what="imaging library pipeline";;
        esac
        printf '%-44s %10s %10s %8s %10s %10s\n' "$name $what" "$t" "$((kb / 1024))" "${ratio}x" "${peer_ratio}x" "$per_pixel"
      done
      [[ -z $against ]] || compare_texts "$picture"
    done
  done
done
