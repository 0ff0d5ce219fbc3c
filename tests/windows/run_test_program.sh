#!/usr/bin/env bash
# Runs one test program of a cross build (the Windows one under Wine, the
# arm64 one under qemu) for ctest. A cross build hands ctest each program as
# one test, so a test that GoogleTest skipped inside it would count as
# passed: when the program passes but skipped a test, this names the skipped
# tests and ends with 77, which ctest reports as a skip. A program that
# fails keeps its own status.
# Usage: run_test_program.sh <emulator and its arguments...> <program.exe> [arguments...]
set -uo pipefail
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
((status == 0)) || exit "$status"
# GoogleTest's summary: "[  SKIPPED ] 1 test, listed below:", then one line a test.
if grep -q '^\[  SKIPPED \] [0-9]* tests\?, listed below' "$log"; then
  echo "every test that ran passed, but these were skipped:"
  sed -n 's/^\[  SKIPPED \] \([A-Za-z_][^ ]*\)\r\{0,1\}$/  \1/p' "$log"
  exit 77
fi
exit 0
