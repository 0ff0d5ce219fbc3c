#!/usr/bin/env bash
# The tool's main job in one command: installs what is missing, builds, and
# converts the picture given on the command line (append "b" for Bayer).
# Usage: scripts/run.sh <picture> [b]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kromadot >/dev/null
if (($# == 0)); then
  echo "usage: scripts/run.sh <picture> [b]" >&2
  exit 2
fi
exec build/default/src/kromadot "$@"
