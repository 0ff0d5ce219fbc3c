#!/usr/bin/env bash
# Keeps the documents true where a machine can check them. In README.md and
# doc/*.md:
#   - every relative link leads to a file or folder of the tree, and a link
#     with #anchor to a heading of its target (anchors as the repository host
#     makes them: lower case, punctuation dropped, spaces as hyphens);
#   - every path named under scripts/, bench/, src/, tests/, fuzz/, doc/,
#     packaging/ or cmake/ exists (a path with a placeholder such as
#     decode_<format>.cpp is taken up to the placeholder and not checked);
#   - every preset named (`cmake --preset X`, "the `X` preset") is one of
#     CMakePresets.json.
# Each fault is printed as file:line: what; the exit status is 1 if any.
# Usage: tests/docs/check_docs.sh [source tree, default: this script's tree]
set -uo pipefail
root=${1:-"$(cd "$(dirname "$0")/../.." && pwd)"}
cd "$root" || exit 2
export LC_ALL=C.UTF-8

documents=(README.md doc/*.md)
faults=0
fault() {
  printf '%s\n' "$*" >&2
  faults=$((faults + 1))
}

# The lines of a document outside fenced code blocks, as "number<TAB>text".
prose() {
  awk '/^(```|~~~)/ { fenced = !fenced; next } !fenced { printf "%d\t%s\n", NR, $0 }' "$1"
}

# The anchors of a document's headings, one a line.
anchors() {
  prose "$1" | cut -f2- | grep -E '^#{1,6} ' | sed -E 's/^#+ +//; s/ +#* *$//' |
    tr '[:upper:]' '[:lower:]' | sed -E 's/[^[:alnum:] _-]//g; s/ /-/g'
}

presets=$(grep -oE '"name": *"[^"]+"' CMakePresets.json | sed -E 's/.*"([^"]+)"$/\1/' | sort -u)

for doc in "${documents[@]}"; do
  [[ -f $doc ]] || continue
  dir=$(dirname "$doc")

  # Links: [text](target), outside code blocks and code spans.
  while IFS=$'\t' read -r line target; do
    target=${target%% *}  # a title after the target
    case $target in
      http://* | https://* | mailto:*) continue ;;
    esac
    path=${target%%#*}
    anchor=
    [[ $target == *#* ]] && anchor=${target#*#}
    file=$doc
    if [[ -n $path ]]; then
      file=$dir/$path
      if [[ ! -e $file ]]; then
        fault "$doc:$line: link to $target: no such file"
        continue
      fi
    fi
    if [[ -n $anchor ]]; then
      if [[ ! -f $file || $file != *.md ]]; then
        fault "$doc:$line: link to $target: an anchor in a file that is not a document"
      elif ! anchors "$file" | grep -qxF -- "$anchor"; then
        fault "$doc:$line: link to $target: no heading with that anchor"
      fi
    fi
  done < <(prose "$doc" | awk '{
      line = $1
      text = substr($0, length(line) + 2)
      gsub(/`[^`]*`/, "", text)
      while (match(text, /\]\([^)]+\)/)) {
        printf "%s\t%s\n", line, substr(text, RSTART + 2, RLENGTH - 3)
        text = substr(text, RSTART + RLENGTH)
      }
    }')

  # Paths in the tree, anywhere in the document (code blocks included). A
  # path is preceded by neither a letter nor a slash (so build/default/bench/
  # and /usr/share/doc/ are not taken), and ends at a letter or digit.
  while IFS=: read -r line match; do
    [[ -z $match ]] && continue
    # A placeholder or pattern follows: decode_<format>.cpp, doc/*.md.
    [[ $match == *'<' || $match == *'*' ]] && continue
    path=$(sed -E 's/^[^a-z]*//' <<<"$match")
    [[ -e $path ]] || fault "$doc:$line: $path: no such file or folder"
  done < <(grep -noE '(^|[^A-Za-z0-9_./~$-])(scripts|bench|src|tests|fuzz|doc|packaging|cmake)/([A-Za-z0-9_.+-]+/)*[A-Za-z0-9_.+-]*[A-Za-z0-9_][<*]?' "$doc")

  # Presets: `--preset NAME` and "`NAME` preset(s)".
  while IFS=: read -r line match; do
    name=$(sed -E 's/^--preset[ =]+//; s/^`([^`]+)` +presets?$/\1/' <<<"$match")
    [[ $name =~ ^[A-Z]+$ ]] && continue  # a placeholder: --preset NAME
    grep -qxF -- "$name" <<<"$presets" || fault "$doc:$line: preset $name: not in CMakePresets.json"
  done < <(grep -noE -- '--preset[ =]+[A-Za-z0-9_-]+|`[A-Za-z0-9_-]+` +presets?\b' "$doc")
done

if ((faults > 0)); then
  echo "$faults fault(s) in the documents" >&2
  exit 1
fi
