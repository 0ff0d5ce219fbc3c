#!/usr/bin/env bash
# Builds the Linux program for 64-bit ARM (aarch64-linux-gnu) against
# Debian's own arm64 libraries and tests it under qemu-aarch64:
#  - the sysroot of Debian's arm64 packages (scripts/build-arm64-sysroot.sh,
#    cached), which must not lag behind the installed amd64 packages;
#  - the `linux-arm64` preset: the program and every test program, and a
#    check that the x86-64-only files are not in it;
#  - the tests under qemu (ctest --preset linux-arm64): the unit and decoder
#    tests, the golden texts, the agreement of the loops with the plain
#    versions, the hostile pictures and the end-to-end runs with the real
#    xclip on private X displays;
#  - the arm64 program against the amd64 one on a private X display with the
#    real xclip: a picture in every format, the golden pictures, a larger
#    photo-like one and broken pictures in both modes (the TIFFs of each
#    compression scheme in one), every hostile picture in one; exit status,
#    standard output, standard error and the clipboard afterwards must be
#    the same bytes;
#  - the arm64 package (scripts/package.sh --deb-arm64), twice from two build
#    folders (the same bytes), its Depends, lintian, its manual page,
#    installed with dpkg into a copy of the sysroot (an arm64 root: its
#    Depends must be met there), and its program converting pictures there
#    under qemu to the amd64 program's texts.
# Usage: scripts/test-arm64.sh   (after scripts/install-deps.sh --arm64)
set -euo pipefail
# All in one block: bash reads it whole before running it.
{
cd "$(dirname "$0")/.."
root=$PWD
source scripts/common.sh
export LC_ALL=C.UTF-8

for tool in aarch64-linux-gnu-g++ qemu-aarch64 xclip Xvfb; do
  command -v "$tool" >/dev/null || { echo "test-arm64: $tool is missing (scripts/install-deps.sh --arm64)" >&2; exit 1; }
done

say "arm64 sysroot"
sysroot=$(scripts/build-arm64-sysroot.sh)
echo "ready after $((SECONDS - started)) s: $sysroot"
if [[ -s $sysroot/LAGGING ]]; then
  fail "the sysroot's packages are as new as the amd64 ones" "$(tr '\n' ';' <"$sysroot/LAGGING")"
else
  pass "no package of the sysroot is older than the installed amd64 one ($(wc -l <"$sysroot/PACKAGES") packages)"
fi
qemu=(qemu-aarch64 -L "$sysroot")

say "arm64 build"
# A build folder made against another sysroot would keep its paths.
if [[ -f build/linux-arm64/CMakeCache.txt && "$(cat build/linux-arm64/.sysroot 2>/dev/null)" != "$sysroot" ]]; then
  rm -rf build/linux-arm64
fi
cmake --preset linux-arm64 -DKROMADOT_ARM64_SYSROOT="$sysroot" >/dev/null
echo "$sysroot" >build/linux-arm64/.sysroot
cmake --build --preset linux-arm64
arm64=$root/build/linux-arm64/src/kromadot
kind=$(file -b "$arm64")
echo "kromadot: $kind"
if [[ $kind == *"ARM aarch64"* ]]; then pass "the program is an aarch64 ELF"; else fail "the program" "$kind"; fi
# The vector loops and the processor check of x86-64 are not in it; the
# portable loops and the table that holds them alone are.
objects=$(ninja -C build/linux-arm64 -t targets all | sed -n 's|^\(src/[^:]*\.o\):.*|\1|p')
x86_only=$(grep -E '/(dither_sse2|dither_avx2|dither_avx512|loop_table_x86_64|processor_x86_64|userdata_blocks)\.cpp\.o$' \
  <<<"$objects" || true)
if [[ -z $x86_only ]] && grep -q '/loop_table_portable\.cpp\.o$' <<<"$objects" &&
  grep -q '/processor_other\.cpp\.o$' <<<"$objects" && grep -q '/userdata_blocks_other\.cpp\.o$' <<<"$objects"; then
  pass "no x86-64-only file is compiled; the portable loops, processor_other and userdata_blocks_other are"
else
  fail "the files compiled for arm64" "x86-64-only: ${x86_only:-none}"
fi

say "arm64 tests under qemu"
if ! ctest --preset linux-arm64; then
  fail "ctest --preset linux-arm64" "test(s) failed, above"
fi

say "native helpers for the comparison"
cmake --preset default >/dev/null
cmake --build --preset default --target kromadot kromadot_sample kromadot_sample_pictures write_hostile_pictures \
  make_picture
amd64=$root/build/default/src/kromadot

new_work_folder
at_exit stop_private_display
pictures=$work/pictures
mkdir -p "$pictures"
build/default/tests/windows/kromadot_sample_pictures "$pictures" >"$work/names"
for golden in tests/output/golden/*.ppm; do
  cp "$golden" "$pictures/"
  basename "$golden" >>"$work/names"
done
# A larger picture, which the amd64 program dithers as a chain of bands on
# several threads and the arm64 one, with the portable loops, on one.
build/default/bench/make_picture photo_like 1024 768 "$pictures/photo_like.ppm"
echo photo_like.ppm >>"$work/names"
tests/output/broken_pictures.sh build/default/tests/output/kromadot_sample "$pictures"
broken=" half.png half.jpg bad_end.png "
printf '%s\n' $broken >>"$work/names"
printf 'userdata has been copied to the clipboard.\nprocess done!\n' >"$work/closing"
mkdir "$pictures/hostile"
build/default/tests/hardening/write_hostile_pictures "$pictures/hostile" | cut -f1 | sed 's|^|hostile/|' >"$work/hostile"
start_private_display "$work" || { fail "private X display" "Xvfb did not start"; end_checks "arm64 step"; }

# convert <name> <command...>: runs the command in the
# pictures folder with the clipboard holding a marker text first; its exit
# status, standard output, standard error and the clipboard afterwards go
# to $work/<name>.
convert() {
  local name=$1 status=0
  shift
  printf 'before %s' "$name" | xclip -selection clipboard -i
  (cd "$pictures" && "$@") >"$work/$name.out" 2>"$work/$name.err" || status=$?
  echo "$status" >"$work/$name.status"
  xclip -selection clipboard -o >"$work/$name.clipboard" 2>/dev/null || true
  # The marker names the run, so that it compares alike across programs.
  sed -i "s/^before $name\$/before/" "$work/$name.clipboard"
}
# same_runs <check>: the amd64 and arm64 runs left the same four files.
same_runs() {
  local part differs=
  for part in status out err clipboard; do
    cmp -s "$work/amd64.$part" "$work/arm64.$part" || differs+=" $part"
  done
  if [[ -z $differs ]]; then
    pass "$1 (status $(cat "$work/amd64.status"), $(wc -c <"$work/amd64.clipboard") bytes on the clipboard)"
  else
    fail "$1" "the$differs differ"
    for part in $differs; do
      echo "  amd64 $part: $(head -c 200 "$work/amd64.$part")"
      echo "  arm64 $part: $(head -c 200 "$work/arm64.$part")"
    done
  fi
}

say "the arm64 program against the amd64 one"
while IFS= read -r picture; do
  # The TIFFs of each compression scheme test decoding only: one method.
  modes=("" b)
  [[ $picture == sample-*.tif ]] && modes=("")
  for mode in "${modes[@]}"; do
    convert amd64 "$amd64" "$picture" $mode
    convert arm64 "${qemu[@]}" "$arm64" "$picture" $mode
    # Agreeing is not enough: the pictures that are whole must convert.
    if [[ $broken != *" $picture "* ]] && ! cmp -s "$work/closing" "$work/amd64.out"; then
      fail "$picture${mode:+ $mode}" "the amd64 program did not convert it: $(head -c 200 "$work/amd64.out")"
      continue
    fi
    same_runs "$picture${mode:+ $mode}"
  done
done <"$work/names"
# The hostile pictures fail in the load, or load and convert, whatever the
# method: error diffusion alone. One line for all that agree.
hostile_same=0
while IFS= read -r picture; do
  convert amd64 "$amd64" "$picture"
  convert arm64 "${qemu[@]}" "$arm64" "$picture"
  same_runs "$picture" >"$work/check"
  if grep -q '^ok' "$work/check"; then hostile_same=$((hostile_same + 1)); else cat "$work/check"; fi
done <"$work/hostile"
if ((hostile_same == $(wc -l <"$work/hostile"))); then
  pass "every hostile picture: the same status, texts and clipboard ($hostile_same pictures)"
fi
convert amd64 "$amd64"
convert arm64 "${qemu[@]}" "$arm64"
same_runs "the usage text"
convert amd64 "$amd64" -V
convert arm64 "${qemu[@]}" "$arm64" -V
same_runs "the version text"

say "arm64 package"
scripts/package.sh --deb-arm64
scripts/package.sh --deb-arm64 --build-dir build/package-again --dist build/package-again/dist
version=$(scripts/version.sh)
deb=dist/kromadot_${version}_arm64.deb
if cmp "$deb" "build/package-again/$deb"; then
  pass "$(basename "$deb") is the same when built again ($(sha256sum <"$deb" | cut -c1-16))"
else
  fail "$(basename "$deb") built again" "the two builds differ"
fi
info=$(dpkg-deb -I "$deb")
if grep -q '^ Architecture: arm64$' <<<"$info"; then pass "Architecture: arm64"; else fail "Architecture" "$info"; fi
depends=$(sed -n 's/^ Depends: //p' <<<"$info")
echo "Depends: $depends"
check_depends_versions "$depends"
if lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1; then
  pass "lintian: no errors or warnings$( [[ -s $work/lintian ]] && printf ' (%s)' "$(tr '\n' ';' <"$work/lintian")")"
else
  fail "lintian" "$(cat "$work/lintian")"
fi

# Installed into an arm64 root: a copy of the sysroot, whose dpkg status
# lists Debian's arm64 packages, so that dpkg checks the Depends.
armroot=$work/arm64-root
cp -a "$sysroot/." "$armroot"
dpkg --root="$armroot" --add-architecture arm64
dpkg_user=()
[[ $(id -u) -eq 0 ]] || dpkg_user=(--force-not-root)
# (dpkg looks for ldconfig and start-stop-daemon on PATH, which a user's
# PATH may lack.)
if PATH=$PATH:/usr/sbin:/sbin dpkg --root="$armroot" "${dpkg_user[@]}" --log=/dev/null -i "$deb" >"$work/dpkg" 2>&1 &&
  [[ "$(dpkg-query --admindir="$armroot/var/lib/dpkg" -W -f='${Status} ${Architecture}' kromadot)" == "install ok installed arm64" ]]; then
  pass "dpkg installs it into an arm64 root of Debian's arm64 packages, its Depends met"
else
  fail "dpkg --root -i" "$(tail -n 5 "$work/dpkg")"
fi
for f in usr/bin/kromadot usr/share/man/man1/kromadot.1.gz usr/share/doc/kromadot/copyright usr/share/doc/kromadot/changelog.gz; do
  if [[ -s $armroot/$f ]]; then pass "the package installs /$f"; else fail "the package installs /$f" "missing"; fi
done
kind=$(file -b "$armroot/usr/bin/kromadot")
echo "/usr/bin/kromadot: $kind"
if [[ $kind == *"ARM aarch64"*stripped* && $kind != *"not stripped"* ]]; then
  pass "its program is a stripped aarch64 ELF"
else
  fail "its program" "$kind"
fi
if MANWIDTH=80 man --warnings -l "$armroot/usr/share/man/man1/kromadot.1.gz" >"$work/man" 2>"$work/man-err" &&
  [[ ! -s $work/man-err ]] && grep -q "kromadot $version" "$work/man"; then
  pass "the manual page renders without warnings"
else
  fail "manual page" "$(head -c 300 "$work/man-err")"
fi
# Its program, in that root, under qemu with the root's libraries.
for picture in sample.png ties_5x2.ppm photo_like.ppm half.png; do
  for mode in "" b; do
    convert amd64 "$amd64" "$picture" $mode
    convert arm64 qemu-aarch64 -L "$armroot" "$armroot/usr/bin/kromadot" "$picture" $mode
    same_runs "the installed package's program: $picture${mode:+ $mode}"
  done
done

end_checks "arm64 step"
exit
}
