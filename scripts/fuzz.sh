#!/usr/bin/env bash
# Builds the fuzz targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs each for a bounded time. Seeds are generated from the test fixtures.
# Usage: scripts/fuzz.sh [seconds per target, default 20] [target ...]
# The corpora grow under build/fuzz/corpus/<target> between runs; a finding is
# written to build/fuzz/artifacts/ and makes the script fail. So does a single
# allocation above 512 MiB, the whole allowance of a load, which the fuzz
# targets decode with.
# KROMADOT_FUZZ_SEED fixes libFuzzer's random seed (default 0: a new one each
# run). The test suite fixes it, so that from a clean clone its brief run
# tries the same inputs in the same order wherever it runs.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
seed=${KROMADOT_FUZZ_SEED:-0}
shift || true

scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

fuzz_dir=build/fuzz
mkdir -p "$fuzz_dir/corpus" "$fuzz_dir/artifacts" "$fuzz_dir/seeds"
"$fuzz_dir/fuzz/make_seeds" "$fuzz_dir/seeds"

if (($# == 0)); then
  mapfile -t targets < <(find "$fuzz_dir/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x -printf '%f\n' | sort)
else
  targets=("$@")
fi

status=0
for t in "${targets[@]}"; do
  corpus="$fuzz_dir/corpus/$t"
  mkdir -p "$corpus"
  seeds="$fuzz_dir/seeds/$t"
  # Every target has seeds: without them it would fuzz from nothing.
  if ! compgen -G "$seeds/*" >/dev/null; then
    echo "fuzz: make_seeds wrote no seeds for $t ($seeds)" >&2
    status=1
    continue
  fi
  echo "--- $t (${seconds}s)"
  if ! "$fuzz_dir/fuzz/$t" -max_total_time="$seconds" -seed="$seed" -timeout=10 -rss_limit_mb=2560 \
      -malloc_limit_mb=513 -max_len=65536 \
      -artifact_prefix="$fuzz_dir/artifacts/$t-" -print_final_stats=1 "$corpus" "$seeds" \
      >"$fuzz_dir/$t.log" 2>&1; then
    echo "FINDING in $t: see $fuzz_dir/$t.log and $fuzz_dir/artifacts/" >&2
    tail -30 "$fuzz_dir/$t.log" >&2
    status=1
  fi
  grep -E '^stat::number_of_executed_units' "$fuzz_dir/$t.log" | sed "s/^/    /" || true
done
exit $status
