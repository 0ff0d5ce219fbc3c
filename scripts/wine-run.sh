#!/bin/sh
# Starts Wine for the project: one Windows program in a private prefix,
# creating the prefix on first use, or (with --server) Wine's server for that
# prefix. CMake uses it as the emulator of the `windows` preset, and every
# script that starts Wine or its server goes through it.
# Usage: scripts/wine-run.sh <prefix folder> <program.exe> [arguments...]
#        scripts/wine-run.sh --server <prefix folder> <wineserver options: -p, -k, -w...>
#
# Debian's wine64 has no preloader, so nothing keeps the fixed addresses a
# Windows process needs (the shared user data page at 0x7ffe0000) free
# before the kernel lays out the process, and now and then (about one start
# in 7,700 with a display set) the randomised heap covers them and Wine
# cannot start. Wine and everything it starts therefore run without
# address-space randomisation (`setarch -R`, inherited by the children and
# by a server Wine starts itself), where the layout leaves those addresses
# free. Wine's own messages stay off but for the errors of its memory
# set-up: should Wine ever fail to start, it says so on standard error
# ("err:virtual:... wine: failed to map the shared user data: ...") instead
# of ending with status 1 and nothing else.
set -eu
server=false
if [ "${1:-}" = --server ]; then
  server=true
  shift
fi
if [ $# -lt 2 ]; then
  echo "usage: $0 <prefix folder> <program.exe> [arguments...]" >&2
  echo "       $0 --server <prefix folder> <wineserver options...>" >&2
  exit 2
fi
WINEPREFIX=$(mkdir -p "$1" && cd "$1" && pwd)
shift
export WINEPREFIX
export WINEDEBUG=-all,err+virtual
# Wine takes arguments and file names in the locale's character set.
export LC_ALL=C.UTF-8
wine=${KROMADOT_WINE:-/usr/lib/wine/wine64}
no_randomisation="setarch $(uname -m) -R"

if $server; then
  exec $no_randomisation "${KROMADOT_WINESERVER:-/usr/lib/wine/wineserver}" "$@"
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # The first start builds the prefix and chatters on stderr; do it once,
  # quietly, and without offering to install the .NET and HTML runtimes.
  # The lock is not handed down (-o): Wine's background services, started
  # here, outlive the build, and with a persistent server would hold it for
  # as long as the server lives, every later start waiting for it.
  flock -o "$WINEPREFIX/.init-lock" sh -c '
    [ -f "$WINEPREFIX/system.reg" ] ||
      WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" $1 "$2" wineboot.exe --init >/dev/null 2>&1
    ' sh "$no_randomisation" "$wine"
fi
exec $no_randomisation "$wine" "$@"
