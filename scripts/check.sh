#!/usr/bin/env bash
# The quick check while changing code: installs nothing, and builds and runs
# the native tests and the sanitizer build's tests (which include the
# documents' checks and the fuzz seeds' writer). On a machine that lacks a
# package, scripts/install-deps.sh installs it; scripts/test.sh runs
# everything.
# Usage: scripts/check.sh            (KROMADOT_JOBS=N: N jobs, default all cores)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${KROMADOT_JOBS:-$(nproc)}
started=$SECONDS
step() { printf '\n=== %s (at %d s) ===\n' "$*" $((SECONDS - started)); }

for preset in default sanitize; do
  step "$preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  step "$preset: tests"
  ctest --preset "$preset" -j "$jobs"
done
step "passed"
