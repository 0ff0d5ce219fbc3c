#!/usr/bin/env bash
# Builds the static Windows program (MinGW-w64 cross build) and tests it
# under Wine with Wine's real clipboard:
#  - the libraries it needs (scripts/build-windows-deps.sh, cached),
#  - the `windows` preset: kromadot.exe, the unit tests, the helper programs,
#  - the unit tests under Wine, the check of the program's DLL imports and
#    that of the AVX2 and AVX-512 files' compile options,
#  - end to end (scripts/windows-end-to-end.sh, which this script sources
#    once the rest is built): the golden pictures in both modes give the texts worked
#    out by hand (tests/output/golden_rows.hpp); for sample pictures in many
#    formats and both dithering methods, and TIFFs in every compression
#    scheme the Linux libtiff writes, the clipboard text after kromadot.exe ran equals, byte for byte, the
#    text the Linux build makes for the same picture (but for the TIFFs the
#    Windows program refuses: JBIG, whose library is GPL, and ZSTD where the
#    program was linked without libzstd, as scripts/build-windows-deps.sh
#    leaves it out when no served source is as new as the Linux one); usage,
#    version, a missing picture, a failed write (its report on standard
#    error ends in LF, no CR), broken pictures (the Linux program's
#    message, the clipboard as it was) and a clipboard held by another program,
#  - in a console of its own (a pseudo-terminal), the window that waits for
#    a key after a run without the closing lines, and only then.
# Usage: scripts/test-windows.sh   (after scripts/install-deps.sh --windows)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/common.sh

say "Windows libraries"
prefix=$(scripts/build-windows-deps.sh)
echo "ready after $((SECONDS - started)) s"

say "Windows build"
# A build folder made against other libraries would keep their paths.
if [[ -f build/windows/CMakeCache.txt && "$(cat build/windows/.deps-prefix 2>/dev/null)" != "$prefix" ]]; then
  rm -rf build/windows
fi
cmake --preset windows -DKROMADOT_WINDOWS_PREFIX="$prefix" >/dev/null
echo "$prefix" >build/windows/.deps-prefix
cmake --build --preset windows
tests/windows/check_imports.sh build/windows/src/kromadot.exe
# The resources: version information and the long-path-aware manifest.
resources=$(x86_64-w64-mingw32-windres -i build/windows/src/kromadot.exe -O rc)
for want in "VALUE \"ProductVersion\", \"$(scripts/version.sh)\"" "VALUE \"ProductName\", \"kromadot\"" \
  'longPathAware xmlns=""http://schemas.microsoft.com/SMI/2016/WindowsSettings"">true</longPathAware>'; do
  grep -qF "$want" <<<"$resources" || { echo "kromadot.exe lacks the resource text: $want" >&2; exit 1; }
done

say "native helpers for the comparison"
cmake --preset default >/dev/null
cmake --build --preset default --target kromadot kromadot_sample kromadot_userdata_text kromadot_sample_pictures \
  kromadot_golden_text

new_work_folder
use_wine
start_wine_server

say "unit tests under Wine"
# Every failure counts. Once, on a loaded machine, a test program under Wine
# ended silently in the middle of a death test and could not be made to fail
# again in dozens of runs, so a program that fails runs once more, only to
# say which kind of failure it was: one that fails again is a fault; one that
# then passes met a Wine hiccup or has a fault that comes and goes, and its
# first failure stands either way.
if ! ctest --preset windows; then
  failures=$((failures + 1))
  echo
  echo "rerunning the failed test programs once, to tell a Wine hiccup from a fault:"
  if ctest --preset windows --rerun-failed; then
    echo "FAIL  the test programs above failed once and passed when rerun: a Wine hiccup or a fault that comes and goes"
  else
    echo "FAIL  the test programs above failed twice: a fault"
  fi
fi

# The end-to-end checks, with this part's build, Wine server and work folder.
source scripts/windows-end-to-end.sh

end_checks "Windows step"
