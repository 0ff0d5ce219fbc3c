#!/usr/bin/env bash
# Writes, into FOLDER, a 320×240 pattern as picture.png and picture.jpg, and
# from them the broken pictures the end-to-end checks convert: half.png and
# half.jpg (cut in half, so decoding fails in the middle of the rows) and
# bad_end.png (the last byte changed: the CRC of IEND, read after the last
# row, is wrong).
# Usage: broken_pictures.sh <kromadot_sample> <folder>
set -euo pipefail
sample=$1
dir=$2
"$sample" "$dir/picture.png" 320 240 >/dev/null
"$sample" "$dir/picture.ppm" 320 240 >/dev/null
cjpeg -quality 90 "$dir/picture.ppm" >"$dir/picture.jpg"
rm "$dir/picture.ppm"
for picture in picture.png picture.jpg; do
  head -c $(($(stat -c %s "$dir/$picture") / 2)) "$dir/$picture" >"$dir/half.${picture##*.}"
done
cp "$dir/picture.png" "$dir/bad_end.png"
last=$(tail -c 1 "$dir/bad_end.png" | od -An -tu1 | tr -d ' ')
printf "\\$(printf '%03o' $((last ^ 0x40)))" |
  dd of="$dir/bad_end.png" bs=1 seek=$(($(stat -c %s "$dir/bad_end.png") - 1)) conv=notrunc status=none
