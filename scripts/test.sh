#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds and runs every test.
# Usage: scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

step() { printf '\n=== %s ===\n' "$*"; }

step "native build and tests"
cmake --preset default >/dev/null
cmake --build --preset default
ctest --preset default

step "AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize

step "ThreadSanitizer: the decoder's thread, the feed and a few whole runs"
cmake --preset tsan >/dev/null
cmake --build --preset tsan
ctest --preset tsan

# The brief fuzz runs below start from a fixed seed: from a clean clone they
# try the same inputs wherever the suite runs, so what passes here passes in
# CI. Exploring with new seeds is for the longer runs of the two scripts.
export KROMADOT_FUZZ_SEED=${KROMADOT_FUZZ_SEED:-1}

step "fuzz targets, briefly (scripts/fuzz.sh SECONDS runs them longer)"
scripts/fuzz.sh "${KROMADOT_FUZZ_SECONDS:-20}"

step "fuzzing inside the instrumented libraries, briefly (scripts/fuzz-campaign.sh SECONDS runs longer)"
scripts/fuzz-campaign.sh "${KROMADOT_CAMPAIGN_SECONDS:-10}"

step "Windows cross build and tests under Wine"
scripts/install-deps.sh --windows
scripts/test-windows.sh

step "release packages: the Windows zip and the Debian package"
scripts/test-packages.sh

step "Linux on arm64: cross build, tests under qemu, the arm64 package"
scripts/install-deps.sh --arm64
scripts/test-arm64.sh
