#!/usr/bin/env bash
# The tool's main job in one command: installs what is missing, builds, and
# converts the picture given on the command line (append "b" for Bayer
# dithering), then shows what landed on the clipboard. With no picture it
# converts a sample picture that it generates. On a machine without a
# desktop it runs the tool on a private, invisible X display (Xvfb) and
# stops that display afterwards.
# Usage: scripts/run.sh [<picture> [b]]
set -euo pipefail
caller_dir=$PWD  # picture paths are relative to where we were called from
cd "$(dirname "$0")/.."
repo=$PWD

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kromadot kromadot_sample >/dev/null

build=$repo/build/default
source scripts/common.sh
new_work_folder
at_exit stop_private_display

args=("$@")
if ((${#args[@]} == 0)); then
  "$build/tests/output/kromadot_sample" "$work/sample.png"
  echo "no picture given: converting a generated sample, $work/sample.png (96 x 64)"
  args=("$work/sample.png")
fi

if [[ -z "${WAYLAND_DISPLAY:-}" && -z "${DISPLAY:-}" ]]; then
  start_private_display "$work" || exit 1
  echo "no desktop found: using a private X display $DISPLAY for this run"
fi

status=0
(cd "$caller_dir" && "$build/src/kromadot" "${args[@]}") >"$work/output" || status=$?
cat "$work/output"

# Only a finished conversion put anything there.
if ((status == 0)) && grep -qx "process done!" "$work/output"; then
  if [[ -n "${WAYLAND_DISPLAY:-}" ]] && command -v wl-paste >/dev/null; then
    wl-paste --no-newline >"$work/clipboard" 2>/dev/null || true
  else
    xclip -o -selection clipboard >"$work/clipboard" 2>/dev/null || true
  fi
  echo "on the clipboard: $(wc -c <"$work/clipboard") characters, beginning with"
  echo "  $(head -c 72 "$work/clipboard")..."
fi
exit "$status"
