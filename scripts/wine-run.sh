#!/bin/sh
# Runs one Windows program under Wine in a private prefix, creating the
# prefix on first use. CMake uses it as the emulator of the `windows` preset.
# Usage: scripts/wine-run.sh <prefix folder> <program.exe> [arguments...]
set -eu
if [ $# -lt 2 ]; then
  echo "usage: $0 <prefix folder> <program.exe> [arguments...]" >&2
  exit 2
fi
WINEPREFIX=$(mkdir -p "$1" && cd "$1" && pwd)
shift
export WINEPREFIX
export WINEDEBUG=-all
# Wine takes arguments and file names in the locale's character set.
export LC_ALL=C.UTF-8
wine=${KROMADOT_WINE:-/usr/lib/wine/wine64}

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # The first start builds the prefix and chatters on stderr; do it once,
  # quietly, and without offering to install the .NET and HTML runtimes.
  flock "$WINEPREFIX/.init-lock" sh -c '
    [ -f "$WINEPREFIX/system.reg" ] ||
      WINEDLLOVERRIDES="mscoree,mshtml=" "$1" wineboot.exe --init >/dev/null 2>&1
    ' sh "$wine"
fi
exec "$wine" "$@"
