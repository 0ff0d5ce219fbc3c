#!/usr/bin/env bash
# Makes both release packages (scripts/package.sh) and tests what a user gets:
#  - the zip: README, LICENSE, components list and program are there; every
#    library the program was linked with has its licence texts in it and a
#    line in the components list, and none is under the GPL; the unpacked
#    kromadot.exe converts a sample picture under Wine to the Linux build's
#    clipboard text (the plumbing), and a golden picture in both modes to the
#    text worked out by hand (tests/output/golden_rows.hpp);
#  - the .deb: its Depends were computed (shared libraries with versions);
#    its copyright file carries kromadot's licence; lintian finds no error
#    and no warning; unpacked into a temporary root, its program converts a
#    sample picture on a private X display (Xvfb) to the same clipboard
#    text, and the golden picture to its worked-out texts; its manual page
#    renders without warnings;
#  - both again, from a second build folder: byte for byte the same files.
# Usage: scripts/test-packages.sh   (after scripts/test-windows.sh, whose
#        helper programs it uses)
set -euo pipefail
# All in one block: bash reads it whole before running it.
{
cd "$(dirname "$0")/.."
root=$PWD
source scripts/common.sh

say "packages"
# The arm64 package has a step of its own (scripts/test-arm64.sh).
scripts/package.sh --zip --deb
version=$(scripts/version.sh)
zip=dist/kromadot-$version-windows-x86_64.zip
deb=dist/kromadot_${version}_amd64.deb

# The same commit built again, in other folders: the same bytes. The
# Windows libraries are not built again (their prefix is cached by the
# versions and recipes), so this costs one more build of kromadot for each
# system.
say "packages again, from a second build folder"
scripts/package.sh --zip --deb --build-dir build/package-again --dist build/package-again/dist
for f in "$zip" "$deb"; do
  if cmp "$f" "build/package-again/$f"; then
    pass "$(basename "$f") is the same when built again"
  else
    fail "$(basename "$f") built again" "the two builds differ"
  fi
done

say "helpers"
cmake --preset default >/dev/null
cmake --build --preset default --target kromadot_userdata_text kromadot_sample_pictures kromadot_golden_text
cmake --build --preset windows --target kromadot_clipboard_text

new_work_folder
at_exit stop_private_display
use_wine

pictures=$work/pictures
build/default/tests/windows/kromadot_sample_pictures "$pictures" >/dev/null
build/default/tests/windows/kromadot_userdata_text "$pictures/sample.png" >"$work/expected"
printf 'userdata has been copied to the clipboard.\nprocess done!\n' >"$work/closing"
# A golden picture, whose texts in both modes were worked out by hand: the
# Linux build's text above shows the plumbing, these the text itself.
golden=ties_5x2.ppm
cp "tests/output/golden/$golden" "$pictures/"
build/default/tests/output/kromadot_golden_text "$golden" >"$work/golden"
build/default/tests/output/kromadot_golden_text "$golden" b >"$work/golden-b"

# check_conversion <name> <status> <stdout file> <clipboard file> [<expected file> <whose text>]
check_conversion() {
  if (($2 != 0)); then
    fail "$1" "exit status $2"
  elif ! cmp -s "$work/closing" "$3"; then
    fail "$1" "closing lines: $(head -c 300 "$3")"
  elif ! cmp -s "${5:-$work/expected}" "$4"; then
    local whose="the Linux build's"
    (($# > 5)) && whose=$6
    fail "$1" "the clipboard text differs from $whose ($(head -c 100 "$4"))"
  else
    pass "$1"
  fi
}

say "Windows zip"
mkdir "$work/zip"
unzip -q "$zip" -d "$work/zip"
top=$work/zip/kromadot-$version-windows-x86_64
for f in kromadot.exe README.txt LICENSE.txt COMPONENTS.txt components.spdx.json; do
  if [[ -s $top/$f ]]; then pass "zip holds $f"; else fail "zip holds $f" "missing"; fi
done
if grep -q "kromadot $version for Windows" "$top/README.txt" && grep -q $'\r$' "$top/README.txt"; then
  pass "README.txt names the version, with CR LF line ends"
else
  fail "README.txt" "no version line or no CR LF line ends"
fi

# Every archive the program was linked with, and the licence folder that
# covers it. The names come from the real link command, so a library added
# later without its licence fails here.
declare -A licence_of=(
  [spng]=libspng [jpeg]=libjpeg-turbo [gif]=giflib [webp]=libwebp [webpdemux]=libwebp
  [sharpyuv]=libwebp [webpmux]=libwebp [tiff]=libtiff [lzma]=liblzma [zstd]=libzstd
  [Lerc]=lerc [deflate]=libdeflate [z]=zlib
  [OpenEXR-3_1]=openexr [OpenEXRCore-3_1]=openexr [OpenEXRUtil-3_1]=openexr [Iex-3_1]=openexr
  [IlmThread-3_1]=openexr [Imath-3_1]=imath
  [stdc++]=gcc-runtime [gcc]=gcc-runtime [gcc_eh]=gcc-runtime
  [mingw32]=mingw-w64-runtime [mingwex]=mingw-w64-runtime [moldname]=mingw-w64-runtime
  [pthread]=mingw-w64-runtime [winpthread]=mingw-w64-runtime [msvcrt]=mingw-w64-runtime [m]=mingw-w64-runtime
)
# Import libraries of Windows' own DLLs: nothing of them is in the program.
system_libraries=" kernel32 user32 gdi32 winspool shell32 ole32 oleaut32 uuid comdlg32 advapi32 "
link_command=$(ninja -C build/windows -t commands src/kromadot.exe | tail -n 1)
libraries=$(
  for word in $link_command; do
    case $word in
      -Wl,*) ;;  # linker options (the import library CMake names)
      -l*) echo "${word#-l}" ;;
      *.a) basename "$word" .a | sed 's/^lib//' ;;
    esac
  done | sort -u
)
# GCC's driver adds the runtime archives itself; they are not on the line.
libraries+=$'\nstdc++\ngcc\ngcc_eh\nmingw32\nmingwex\nmoldname\nmsvcrt\nwinpthread'
needed=()
while read -r library; do
  [[ -z $library || $library == kromadot_core ]] && continue
  [[ $system_libraries == *" $library "* ]] && continue
  if [[ -z ${licence_of[$library]:-} ]]; then
    fail "licence of lib$library" "the program links it, and no licence folder is known for it"
    continue
  fi
  needed+=("${licence_of[$library]}")
done <<<"$libraries"
# The header-only libraries compiled into the program.
needed+=(tomlplusplus qoi)
for name in $(printf '%s\n' "${needed[@]}" | sort -u); do
  if [[ -s $top/licenses/$name/copyright ]]; then
    pass "licence of $name is in the zip"
  else
    fail "licence of $name" "no licenses/$name/copyright in the zip"
  fi
  if grep -q "^$name " "$top/COMPONENTS.txt" && grep -q "\"name\": \"$name\"" "$top/components.spdx.json"; then
    pass "$name is in both components lists"
  else
    fail "components list" "$name is missing from COMPONENTS.txt or components.spdx.json"
  fi
done
# The licences as a licence scanner reads them: valid SPDX expressions,
# every LicenseRef- defined, none unknown (NOASSERTION), the plain-text list
# agreeing; and none that puts the program under the GPL (a GPL library
# linked statically would make the whole program GPL; GCC's runtime comes
# with its exception, libzstd offers BSD-3-Clause beside the GPL).
if NODE_PATH=/usr/share/nodejs node scripts/check-spdx-licences.js "$top/components.spdx.json" \
  <(tr -d '\r' <"$top/COMPONENTS.txt") >"$work/licences" 2>&1; then
  sed 's/^ok    /      /' "$work/licences"
  pass "the components' licences: valid SPDX expressions, every LicenseRef- defined, none unknown, none GPL"
else
  cat "$work/licences"
  fail "the components' licences" "$(grep -c '^FAIL' "$work/licences") problem(s), above"
fi
if [[ -e $top/licenses/jbigkit ]]; then
  fail "no GPL library in the program" "licenses/jbigkit is in the zip"
else
  pass "no GPL library in the program (jbigkit is not in it)"
fi
if grep -q "Permission is hereby granted" "$top/LICENSE.txt"; then pass "LICENSE.txt is the MIT licence"; else fail "LICENSE.txt" "not the MIT licence"; fi
if python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); assert d["spdxVersion"] == "SPDX-2.3" and len(d["packages"]) > 10' \
  "$top/components.spdx.json" 2>"$work/spdx-err"; then
  pass "components.spdx.json is an SPDX 2.3 document"
else
  fail "components.spdx.json" "$(tail -n 1 "$work/spdx-err")"
fi

# The unpacked program, run where a user would run it.
start_wine_server
status=0
(cd "$pictures" && wine "$top/kromadot.exe" sample.png) >"$work/out" 2>"$work/err" || status=$?
wine "$root/build/windows/tests/windows/kromadot_clipboard_text.exe" >"$work/clipboard" 2>/dev/null || true
check_conversion "zip: kromadot.exe gives the Linux build's text for sample.png under Wine" "$status" "$work/out" \
  "$work/clipboard"
for mode in "" b; do
  status=0
  (cd "$pictures" && wine "$top/kromadot.exe" "$golden" $mode) >"$work/out" 2>"$work/err" || status=$?
  wine "$root/build/windows/tests/windows/kromadot_clipboard_text.exe" >"$work/clipboard" 2>/dev/null || true
  check_conversion "zip: kromadot.exe gives the worked-out text for $golden${mode:+ $mode} under Wine" "$status" \
    "$work/out" "$work/clipboard" "$work/golden${mode:+-$mode}" "the worked-out text"
done
wine_server -k 2>/dev/null || true

say "Debian package"
info=$(dpkg-deb -I "$deb")
depends=$(sed -n 's/^ Depends: //p' <<<"$info")
check_depends_versions "$depends"
if grep -q '^ Recommends: xclip | xsel | wl-clipboard$' <<<"$info"; then
  pass "Recommends the clipboard helpers"
else
  fail "Recommends" "$(grep Recommends <<<"$info" || echo none)"
fi

debroot=$work/debroot
dpkg-deb -x "$deb" "$debroot"
for f in usr/bin/kromadot usr/share/man/man1/kromadot.1.gz usr/share/doc/kromadot/copyright usr/share/doc/kromadot/changelog.gz; do
  if [[ -s $debroot/$f ]]; then pass ".deb holds /$f"; else fail ".deb holds /$f" "missing"; fi
done
if grep -q "Permission is hereby granted" "$debroot/usr/share/doc/kromadot/copyright"; then
  pass ".deb copyright file carries the MIT licence"
else
  fail ".deb copyright file" "no MIT licence text"
fi
if lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1; then
  pass "lintian: no errors or warnings$( [[ -s $work/lintian ]] && printf ' (%s)' "$(tr '\n' ';' <"$work/lintian")")"
else
  fail "lintian" "$(cat "$work/lintian")"
fi
if MANWIDTH=80 man --warnings -l "$debroot/usr/share/man/man1/kromadot.1.gz" >"$work/man" 2>"$work/man-err" &&
  [[ ! -s $work/man-err ]] && grep -q '^EXIT STATUS' "$work/man" && grep -q "kromadot $version" "$work/man"; then
  pass "the manual page renders without warnings"
else
  fail "manual page" "$(head -c 300 "$work/man-err")"
fi

# A private X display that lives only as long as this script.
if ! start_private_display "$work"; then
  fail "private X display" "Xvfb did not start"
else
  status=0
  (cd "$pictures" && "$debroot/usr/bin/kromadot" sample.png) >"$work/out" 2>"$work/err" || status=$?
  xclip -selection clipboard -o >"$work/clipboard" 2>/dev/null || true
  check_conversion ".deb: the program gives the Linux build's text for sample.png on an X display" "$status" \
    "$work/out" "$work/clipboard"
  for mode in "" b; do
    status=0
    (cd "$pictures" && "$debroot/usr/bin/kromadot" "$golden" $mode) >"$work/out" 2>"$work/err" || status=$?
    xclip -selection clipboard -o >"$work/clipboard" 2>/dev/null || true
    check_conversion ".deb: the program gives the worked-out text for $golden${mode:+ $mode} on an X display" \
      "$status" "$work/out" "$work/clipboard" "$work/golden${mode:+-$mode}" "the worked-out text"
  done
fi

end_checks "package step"
exit
}
