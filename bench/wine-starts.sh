#!/usr/bin/env bash
# Starts a Windows program that does nothing under Wine many times, a few at
# a time, on a private X display, and counts the starts that failed: a
# check that Wine itself starts every time (scripts/wine-run.sh says why it
# might not). The program is built here with MinGW-w64; the starts share one
# persistent Wine server in a prefix of their own.
# Usage: bench/wine-starts.sh [starts, default 40000] [at a time, default 5] [wrapper]
# where the wrapper, scripts/wine-run.sh by default, is called as
# `<wrapper> <prefix> <program.exe>`: an older copy of it
# (`git show <commit>:scripts/wine-run.sh >old.sh; chmod +x old.sh`) shows
# how that one fared. Prints the starts, the failures, their exit statuses
# and the distinct lines they wrote on standard error; exits 1 when any
# start failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
starts=${1:-40000}
parallel=${2:-5}
wrapper=$(realpath "${3:-scripts/wine-run.sh}")
source scripts/common.sh

new_work_folder
at_exit stop_private_display
start_private_display "$work"
export WINEPREFIX=$work/wineprefix
at_exit 'wine_server -k 2>/dev/null || true'

printf 'int main(void) { return 0; }\n' >"$work/nothing.c"
x86_64-w64-mingw32-gcc -O2 -s -o "$work/nothing.exe" "$work/nothing.c"
# The prefix, then one server for all starts, whose background services
# are started before the count.
start_wine_server

# worker K: starts K, K + parallel, ...; one line per failure in fail.K.
worker() {
  local k=$1 i status
  for ((i = k; i < starts; i += parallel)); do
    status=0
    "$wrapper" "$WINEPREFIX" "$work/nothing.exe" </dev/null >/dev/null 2>"$work/err.$k" || status=$?
    if ((status != 0)); then
      echo "$status" >>"$work/fail.$k"
      cat "$work/err.$k" >>"$work/fail-err.$k"
    fi
  done
}
echo "display $DISPLAY; $starts starts of nothing.exe, $parallel at a time, through $wrapper"
begin=$EPOCHREALTIME
workers=()
for ((k = 0; k < parallel; k++)); do
  worker "$k" &
  workers+=($!)
done
wait "${workers[@]}"
seconds=$(awk -v a="$begin" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')
shopt -s nullglob
failures=("$work"/fail.[0-9]*)
failed=0
((${#failures[@]} == 0)) || failed=$(cat "${failures[@]}" | wc -l)
echo "$starts starts in $seconds s ($(awk -v n="$starts" -v s="$seconds" 'BEGIN { printf "%.1f", n / (s > 0 ? s : 1) }') a second): $failed failed"
if ((failed > 0)); then
  echo "exit statuses of the failed starts:"
  sort "${failures[@]}" | uniq -c
  echo "what they wrote on standard error:"
  cat "$work"/fail-err.* /dev/null | sort | uniq -c
  exit 1
fi
