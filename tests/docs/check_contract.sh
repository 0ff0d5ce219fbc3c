#!/usr/bin/env bash
# Keeps doc/contract.md and the tree in step, both ways:
#   - every test it names (Suite.Test in backquotes, or Suite.Test/case for
#     one case of a table) is a test of the tree: a TEST, TEST_P or TEST_F under
#     tests/, or a ctest test added by name in a CMakeLists.txt; a case's
#     name must stand as a string ("case…") in a file of that test's folder;
#   - every comment "doc/contract.md, '<entry>'" (or "'<entry>' and
#     '<entry>'") in src/ names its headings.
# Each fault is printed as what; the exit status is 1 if any.
# Usage: tests/docs/check_contract.sh [source tree, default: this script's tree]
set -uo pipefail
root=${1:-"$(cd "$(dirname "$0")/../.." && pwd)"}
cd "$root" || exit 2
export LC_ALL=C.UTF-8
contract=doc/contract.md
faults=0
fault() {
  printf '%s\n' "$*" >&2
  faults=$((faults + 1))
}

names=$(grep -oE '`[A-Z][A-Za-z0-9]*\.[A-Z][A-Za-z0-9]*(/[A-Za-z0-9_]+)?`' "$contract" | tr -d '`' | sort -u)
[[ -n $names ]] || fault "$contract names no test"
for name in $names; do
  test=${name%%/*}
  suite=${test%%.*}
  body=${test#*.}
  files=$(grep -rlE "^TEST(_P|_F)?\(${suite}, *${body}\)" tests --include='*.cpp')
  if [[ -z $files ]]; then
    if ! grep -rqE "add_test\(NAME ${suite}\.${body}( |\)|$)" --include=CMakeLists.txt tests; then
      fault "$contract: $test: no such test"
    fi
    continue
  fi
  if [[ $name == */* ]]; then
    case_name=${name#*/}
    found=
    for file in $files; do
      grep -rqE "\"${case_name}([^A-Za-z0-9_]|$)" "$(dirname "$file")" && found=1
    done
    [[ -n $found ]] || fault "$contract: $name: $test has no case $case_name"
  fi
done

headings=$(grep -E '^## ' "$contract" | sed -E 's/^## +//')
while IFS=: read -r file line text; do
  # Every quoted entry after the document's name: 'A', or 'A' and 'B'.
  while IFS= read -r entry; do
    grep -qxF -- "$entry" <<<"$headings" || fault "$file:$line: doc/contract.md has no entry '$entry'"
  done < <(sed -E "s/.*doc\/contract\.md, //" <<<"$text" | grep -oE "'[^']+'" | tr -d "'")
done < <(grep -rnE "doc/contract\.md, '" src)

if ((faults > 0)); then
  echo "$faults fault(s) between doc/contract.md and the tests" >&2
  exit 1
fi
