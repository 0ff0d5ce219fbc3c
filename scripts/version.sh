#!/usr/bin/env bash
# Prints the project's version, as project() in the top CMakeLists.txt has
# it; the scripts take it from here rather than writing it again.
set -euo pipefail
version=$(sed -En 's/^project\(kromadot VERSION ([0-9][0-9.]*)([ )].*)?$/\1/p' "$(dirname "$0")/../CMakeLists.txt")
[[ -n $version ]] || { echo "version.sh: no project(kromadot VERSION ...) in CMakeLists.txt" >&2; exit 1; }
echo "$version"
