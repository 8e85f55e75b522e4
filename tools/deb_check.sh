#!/usr/bin/env bash
# Builds the Debian package with cpack in a build folder, shows and checks its control fields and
# contents, installs it with dpkg, runs the installed tools and removes the package again.
# Needs root (or sudo) for dpkg, and dpkg-dev for dpkg-shlibdeps.
# Usage: tools/deb_check.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb="$build/kestrum_${version}_${arch}.deb"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if dpkg-query -W -f='${Status}' kestrum 2> /dev/null | grep -q 'install ok installed'; then
  echo "FAIL: a kestrum package is installed already; not replacing it"
  exit 1
fi

rm -f "$deb"
(cd "$build" && cpack -G DEB > /dev/null)
dpkg-deb -I "$deb"
dpkg-deb -c "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kestrum ]
[ "$(field Version)" = "$version" ]
[ "$(field Architecture)" = "$arch" ]
field Depends | grep -q 'libc6 (>= ' || { echo "FAIL: no computed dependencies"; exit 1; }
[ -n "$(field Description)" ]
contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for file in ./usr/bin/kestrum ./usr/bin/kestrum-book ./usr/bin/kestrum-perft \
  ./usr/include/kestrum/book.h ./usr/share/cmake/kestrum/kestrumConfig.cmake \
  ./usr/share/pkgconfig/kestrum.pc ./usr/share/man/man1/kestrum.1 \
  ./usr/share/man/man1/kestrum-book.1 ./usr/share/doc/kestrum/README.md; do
  grep -qx -- "$file" <<< "$contents" || { echo "FAIL: $file not in the package"; exit 1; }
done

$sudo dpkg -i "$deb"
status=0
[ "$(/usr/bin/kestrum --version)" = "kestrum $version" ] || status=1
[ "$(/usr/bin/kestrum-book --version)" = "kestrum-book $version" ] || status=1
/usr/bin/kestrum --version
man -w kestrum kestrum-book > /dev/null || status=1
[ "$(pkg-config --modversion kestrum)" = "$version" ] || status=1
$sudo dpkg -r kestrum
[ ! -e /usr/bin/kestrum ] || status=1
[ "$status" -eq 0 ] || { echo "FAIL: the installed package"; exit 1; }
echo "deb check passed: $(basename "$deb")"
