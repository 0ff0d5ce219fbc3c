#!/usr/bin/env bash
# Measures how long the tool takes, and how much memory it needs at its peak,
# on every hostile picture of tests/hardening (empty and cut files, sizes
# that promise gigabytes, compression bombs, overflowing numbers): first the
# load alone, which must end within a second and stay within the 512 MiB
# allowance, then the whole tool, which goes on to reduce what loaded.
# A load that fails ends the run with exit status 0 and its message; one that
# succeeds goes on to the clipboard, which is kept out of reach (no DISPLAY),
# so that run ends there with status 101 after the picture was decoded.
# Usage: scripts/measure-hostile.sh [build preset, default "default"]
# This is a measurement tool, not a test: it prints a table and checks nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-default}
scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target kromadot write_hostile_pictures load_only >/dev/null
build=build/$preset

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tests/hardening/write_hostile_pictures" "$work/files" >"$work/list"

# Runs a command under /usr/bin/time; sets seconds, cpu, mib and status.
measure() {
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >"$work/out" 2>&1 && status=0 || status=$?
  read -r seconds user system kib < <(tail -n 1 "$work/time")
  cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
  mib=$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')
}

printf '%-18s | %-29s | %-27s |\n' "" "the load alone" "the whole tool"
printf '%-18s | %7s %7s %9s %3s | %4s %7s %7s %9s | %s\n' "file" "wall s" "cpu s" "peak MiB" "ok" \
  "exit" "wall s" "cpu s" "peak MiB" "first line of the tool's output"
while IFS=$'\t' read -r file expected name; do
  measure "$build/tests/hardening/load_only" "$work/files/$file"
  load="$(printf '%7s %7s %9s' "$seconds" "$cpu" "$mib")"
  # The load's outcome is the expected one.
  [[ "$(head -n 1 "$work/out")" == "$expected" ]] && same=yes || same=NO
  measure env -u DISPLAY -u WAYLAND_DISPLAY "$build/src/kromadot" "$work/files/$file"
  line=$(head -c 200 "$work/out" | head -n 1 | sed "s|$work/files/||" | cut -c1-70)
  printf '%-18s | %s %3s | %4s %7s %7s %9s | %s\n' "$file" "$load" "$same" "$status" "$seconds" "$cpu" "$mib" "$line"
done <"$work/list"
