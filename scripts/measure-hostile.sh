#!/usr/bin/env bash
# Measures how long the tool takes, and how much memory it needs at its peak,
# on every hostile picture of tests/hardening (empty and cut files, sizes
# that promise gigabytes, compression bombs, overflowing numbers). Each run
# must end within a second and stay near the 512 MiB allowance.
# A load that fails ends the run with exit status 0 and its message; one that
# succeeds goes on to the clipboard, which is kept out of reach (no DISPLAY),
# so that run ends there with status 101 after the picture was decoded.
# Usage: scripts/measure-hostile.sh [build preset, default "default"]
# This is a measurement tool, not a test: it prints a table and checks nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-default}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target kromadot write_hostile_pictures >/dev/null
build=build/$preset

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tests/hardening/write_hostile_pictures" "$work/files" >"$work/list"

printf '%-48s %5s %8s %10s  %s\n' "file" "exit" "seconds" "peak MiB" "first line of output"
while IFS=$'\t' read -r file expected name; do
  env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/time -f '%e %M' -o "$work/time" \
    "$build/src/kromadot" "$work/files/$file" >"$work/out" 2>&1 && status=0 || status=$?
  read -r seconds kib < <(tail -n 1 "$work/time")
  line=$(head -c 200 "$work/out" | head -n 1 | sed "s|$work/files/||")
  printf '%-48s %5s %8s %10.1f  %s\n' "$file" "$status" "$seconds" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" "$line"
done <"$work/list"
