#!/usr/bin/env bash
# Makes the two release packages in dist/:
#   kromadot-<version>-windows-x86_64.zip   the static kromadot.exe, a README
#                                           for Windows users and the licence
#                                           texts of every library in it
#   kromadot_<version>_amd64.deb            the Linux program, its manual page
#                                           and copyright file; dependencies
#                                           computed by dpkg-shlibdeps
# The version is the one project() in CMakeLists.txt gives.
#
# Usage: scripts/package.sh [--deb | --zip]   (both without an argument)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

make_zip=1 make_deb=1
case "${1:-}" in
  "") ;;
  --deb) make_zip=0 ;;
  --zip) make_deb=0 ;;
  *) echo "usage: scripts/package.sh [--deb | --zip]" >&2; exit 2 ;;
esac

version=$(scripts/version.sh)
dist=$root/dist
mkdir -p "$dist"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
say() { printf 'package: %s\n' "$*" >&2; }

scripts/install-deps.sh $( ((make_zip)) && echo --windows)

# --- Windows zip ---------------------------------------------------------------
if ((make_zip)); then
  prefix=$(scripts/build-windows-deps.sh)
  # The `windows` preset's release build, which scripts/test-windows.sh tests.
  build=build/windows
  # A build folder made against other libraries would keep their paths.
  if [[ -f $build/CMakeCache.txt && "$(cat $build/.deps-prefix 2>/dev/null)" != "$prefix" ]]; then
    rm -rf "$build"
  fi
  cmake --preset windows -DKROMADOT_WINDOWS_PREFIX="$prefix" >/dev/null
  echo "$prefix" >"$build/.deps-prefix"
  cmake --build --preset windows --target kromadot
  tests/windows/check_imports.sh "$build/src/kromadot.exe"

  name=kromadot-$version-windows-x86_64
  stage=$work/$name
  mkdir -p "$stage"
  cp "$build/src/kromadot.exe" "$stage/"
  # Notepad of older Windows versions wants CR LF line ends.
  sed -e "s/@VERSION@/$version/" -e 's/$/\r/' packaging/README-windows.txt >"$stage/README.txt"
  cp -r "$prefix/share/licenses" "$stage/licenses"
  rm -f "$dist/$name.zip"
  (cd "$work" && zip -q -X -r "$dist/$name.zip" "$name")
  say "wrote dist/$name.zip"
fi

# --- Debian package --------------------------------------------------------------
if ((make_deb)); then
  build=build/package-linux
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DKROMADOT_TESTS=OFF -DKROMADOT_BENCH=OFF >/dev/null
  cmake --build "$build" --target kromadot

  pkg=$work/deb
  DESTDIR=$pkg cmake --install "$build" --strip >/dev/null
  chmod 0755 "$pkg"
  gzip -9n "$pkg/usr/share/man/man1/kromadot.1"
  doc=$pkg/usr/share/doc/kromadot
  mkdir -p "$doc"
  {
    cat packaging/debian-copyright
    for package in libtomlplusplus-dev libqoi-dev; do
      printf '\n\n--- %s: /usr/share/doc/%s/copyright ---\n\n' "$package" "$package"
      cat "/usr/share/doc/$package/copyright"
    done
  } >"$doc/copyright"

  # dpkg-shlibdeps reads the package names from a debian/control file.
  mkdir -p "$work/src/debian"
  printf 'Source: kromadot\n\nPackage: kromadot\nArchitecture: amd64\n' >"$work/src/debian/control"
  depends=$(cd "$work/src" && dpkg-shlibdeps -O "$pkg/usr/bin/kromadot" 2>"$work/shlibdeps.err" |
    sed -n 's/^shlibs:Depends=//p') || { cat "$work/shlibdeps.err" >&2; exit 1; }
  [[ -n $depends ]] || { say "dpkg-shlibdeps found no dependencies"; cat "$work/shlibdeps.err" >&2; exit 1; }

  mkdir -p "$pkg/DEBIAN"
  cat >"$pkg/DEBIAN/control" <<EOF
Package: kromadot
Version: $version
Architecture: amd64
Maintainer: kromadot developers <kromadot@localhost>
Installed-Size: $(du -sk --exclude=DEBIAN "$pkg" | cut -f1)
Depends: $depends
Recommends: xclip | xsel | wl-clipboard
Section: graphics
Priority: optional
Description: turn a picture into a 32-colour userdata line on the clipboard
 kromadot reduces one picture to a fixed palette of 32 colours (error
 diffusion, or Bayer dithering with the mode word "b"), writes every pixel's
 palette index as hex digits into one userdata line and puts it on the
 desktop's clipboard through wl-copy (Wayland) or xclip/xsel (X11).
EOF
  deb=kromadot_${version}_amd64.deb
  rm -f "$dist/$deb"
  dpkg-deb --root-owner-group -Zxz --build "$pkg" "$dist/$deb" >/dev/null
  say "wrote dist/$deb"
fi
