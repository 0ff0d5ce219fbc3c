#!/usr/bin/env bash
# A fuzzing campaign inside the picture libraries: the decoders' fuzz targets
# linked with the libraries of scripts/build-fuzz-deps.sh (instrumented for
# coverage guidance, AddressSanitizer, UndefinedBehaviorSanitizer and
# source-based coverage; the `fuzz-libs` preset), each run for SECONDS.
# Then every corpus is replayed once and llvm-cov reports, per library, the
# share of its decoding code reached (its source files linked into the
# targets, less the ones that only write) and the executions.
#
# Usage: scripts/fuzz-campaign.sh [--jobs N] SECONDS [format ...]
#   formats: png jpeg gif webp tiff exr (default: all)
#   SECONDS 0 only measures the corpora the last runs left
#   --jobs N  run N targets at a time (default 1)
#
# Each target starts from the generated seeds and the pictures of the
# libraries' own test folders. Work goes to build/fuzz-campaign/guided/:
# corpora, logs, artifacts/ (findings; the script then fails) and report.txt.
# Run it under `nice -n 19` on a shared machine. KROMADOT_FUZZ_SEED fixes
# libFuzzer's random seed, as for scripts/fuzz.sh (default 0: a new one).
#
# Memory: the targets decode with the program's own allowance (512 MiB), so a
# single allocation above it (-malloc_limit_mb) is a finding; the resident
# limit leaves room for AddressSanitizer's shadow and quarantine.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=1
while [[ ${1:-} == --* ]]; do
  case $1 in
    --jobs) jobs=$2; shift 2 ;;
    *) echo "fuzz-campaign: unknown option $1" >&2; exit 2 ;;
  esac
done
seconds=${1:?usage: scripts/fuzz-campaign.sh [--jobs N] SECONDS [format ...]}
shift
formats=("$@")
((${#formats[@]})) || formats=(png jpeg gif webp tiff exr)
formats_to_fuzz=("${formats[@]}")

scripts/install-deps.sh
prefix=$(scripts/build-fuzz-deps.sh)
cmake --preset fuzz-libs >/dev/null
cmake --build --preset fuzz-libs --target make_seeds "${formats[@]/#/fuzz_}"
measure_dir=build/fuzz-libs/fuzz
fuzz_dir=$measure_dir

out=build/fuzz-campaign/guided
rm -rf "$out/seeds" "$out/profiles"
mkdir -p "$out/corpus" "$out/artifacts" "$out/seeds" "$out/profiles"
LLVM_PROFILE_FILE=/dev/null "$measure_dir/make_seeds" "$out/seeds"
# Without its seeds a target would fuzz from nothing and report far less
# than it should: a missing or empty seed folder, generated or the library's
# own, ends the campaign.
for f in "${formats[@]}"; do
  if ! compgen -G "$out/seeds/fuzz_$f/*" >/dev/null; then
    echo "fuzz-campaign: make_seeds wrote no seeds for fuzz_$f ($out/seeds/fuzz_$f)" >&2
    exit 1
  fi
  if ! compgen -G "$prefix/share/seeds/$f/*" >/dev/null; then
    echo "fuzz-campaign: the library's test pictures for $f are missing ($prefix/share/seeds/$f; scripts/build-fuzz-deps.sh puts them there)" >&2
    exit 1
  fi
  cp "$prefix/share/seeds/$f"/* "$out/seeds/fuzz_$f/"
done

fuzz_options=(-seed="${KROMADOT_FUZZ_SEED:-0}" -timeout=60 -rss_limit_mb=2560 -malloc_limit_mb=513
  -max_len=1048576 -print_final_stats=1)

# fuzz_one <format>: the campaign of one target; its executions go to <t>.execs.
fuzz_one() {
  local t=fuzz_$1 status=0
  mkdir -p "$out/corpus/$t"
  # /usr/bin/time records the processor time the target really had, which on
  # a shared machine is less than its wall-clock time.
  LLVM_PROFILE_FILE=/dev/null /usr/bin/time -f '%U %S' -o "$out/$t.cpu" \
    "$fuzz_dir/$t" -max_total_time="$seconds" "${fuzz_options[@]}" \
    -artifact_prefix="$out/artifacts/$t-" "$out/corpus/$t" "$out/seeds/$t" >"$out/$t.log" 2>&1 || status=$?
  # The final count, or after a finding the last one libFuzzer printed.
  { sed -n 's/^stat::number_of_executed_units: *//p' "$out/$t.log"
    sed -n 's/^#\([0-9][0-9]*\).*/\1/p' "$out/$t.log" | tail -n1; } | sed -n 1p >"$out/$t.execs"
  if ((status)); then
    echo "FINDING in $t: see $out/$t.log and $out/artifacts/" >&2
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$out/$t.log" | head -5 >&2 || true
  fi
  return $status
}

start=$SECONDS
status=0
running=0
((seconds > 0)) || formats_to_fuzz=()
for f in "${formats_to_fuzz[@]}"; do
  echo "--- fuzz_$f (${seconds}s)"
  fuzz_one "$f" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while ((running > 0)); do
  wait -n || status=1
  running=$((running - 1))
done
fuzz_seconds=$((SECONDS - start))

# Coverage: each corpus, and the seeds alone, replayed once through the
# instrumented target. An input that fails there is a finding like any: the
# other replays and the report still run, and the script then fails.
replay() {  # replay <profile name> <target> <dirs...>
  local name=$1 t=$2
  shift 2
  if ! LLVM_PROFILE_FILE="$out/profiles/$name.profraw" "$measure_dir/$t" -runs=0 "${fuzz_options[@]}" \
    -artifact_prefix="$out/artifacts/replay-$t-" "$@" >"$out/profiles/$name.log" 2>&1; then
    echo "FINDING in $t while replaying for coverage ($name): see $out/profiles/$name.log and $out/artifacts/" >&2
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$out/profiles/$name.log" | head -5 >&2 || true
    status=1
  fi
}
objects=()
for f in "${formats[@]}"; do
  replay "seeds-$f" "fuzz_$f" "$out/seeds/fuzz_$f"
  replay "corpus-$f" "fuzz_$f" "$out/corpus/fuzz_$f" "$out/seeds/fuzz_$f"
  objects+=(-object "$measure_dir/fuzz_$f")
done
llvm-profdata merge -sparse -o "$out/profiles/seeds.profdata" "$out"/profiles/seeds-*.profraw
llvm-profdata merge -sparse -o "$out/profiles/corpus.profdata" "$out"/profiles/corpus-*.profraw

# The decoding code of each library: its source files linked into the
# targets, less those that only write or encode; regions and lines reached.
write_only='(tif_dirwrite|tif_write|tif_print|egif_lib|quantize|/jc[a-z0-9]*\.c|/deflate\.c|/trees\.c|/compress\.c|gzwrite|/enc/|_enc\.c|/mux/|/compress/|encoder|encode)'
summary() {  # summary <profdata>: JSON per file
  llvm-cov export -summary-only "${objects[@]:1}" -instr-profile="$1" -ignore-filename-regex="$write_only"
}
summary "$out/profiles/seeds.profdata" >"$out/profiles/seeds.json"
summary "$out/profiles/corpus.profdata" >"$out/profiles/corpus.json"
for f in "${formats[@]}"; do
  # After a finding /usr/bin/time puts "Command exited with non-zero status"
  # before its figures, so only the last line is read.
  cpu=$(tail -n1 "$out/fuzz_$f.cpu" 2>/dev/null | awk '{printf "%d", $1 + $2}' || true)
  echo "$f $(cat "$out/fuzz_$f.execs" 2>/dev/null || echo -) ${cpu:--}"
done >"$out/executions.txt"
{
  printf '%s s per target, %d at a time, %d s of fuzzing in all\n' "$seconds" "$jobs" "$fuzz_seconds"
  python3 - "$prefix/SOURCES" "$out/executions.txt" "$out/profiles/seeds.json" "$out/profiles/corpus.json" <<'EOF'
import json, os, sys
sources = [line.split(maxsplit=1) for line in open(sys.argv[1]).read().splitlines()]
runs = {line.split()[0]: (line.split() + ["-", "-"])[1:3] for line in open(sys.argv[2]).read().splitlines()}
target = {"libspng": "png", "libjpeg-turbo": "jpeg", "giflib": "gif", "libwebp": "webp", "tiff": "tiff", "openexr": "exr"}
# A file belongs to a library when its path passes through the library's
# unpacked source folder (by name: "tiff-4.5.0", wherever it was unpacked).
def per_library(path):
    totals = {}
    for f in json.load(open(path))["data"][0]["files"]:
        name = os.path.normpath(f["filename"])
        for lib, folder in sources:
            if os.sep + os.path.basename(os.path.normpath(folder)) + os.sep in name:
                t = totals.setdefault(lib, [0, 0, 0, 0])
                s = f["summary"]
                t[0] += s["regions"]["covered"]; t[1] += s["regions"]["count"]
                t[2] += s["lines"]["covered"]; t[3] += s["lines"]["count"]
    return totals
seeds, after = per_library(sys.argv[3]), per_library(sys.argv[4])
pct = lambda a, b: f"{100 * a / b:.1f}%" if b else "-"
print(f"{'library':14} {'target':9} {'executions':>11} {'CPU s':>6} {'seeds':>7} {'regions reached':>16} {'lines reached':>16}")
for lib, _ in sources:
    if lib not in after:
        continue
    s, a = seeds.get(lib, [0, 0, 0, 0]), after[lib]
    t = target.get(lib, "(others)")
    e, cpu = runs.get(t, ["-", "-"])
    print(f"{lib:14} {t:9} {e:>11} {cpu:>6} {pct(s[0], s[1]):>7} {pct(a[0], a[1]):>7} of {a[1]:<6} "
          f"{pct(a[2], a[3]):>7} of {a[3]:<6}")
EOF
} | tee "$out/report.txt"
exit $status
