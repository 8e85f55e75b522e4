#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages kestrum and kestrum-dev in a build folder of their own (installed in
# /usr, with Debian's hardening flags from dpkg-buildflags), runs lintian on them (no error, no
# warning), shows their control fields and contents, then installs each one alone with dpkg and
# uses it: kestrum-dev by building the consumer projects, kestrum by building a book. Removes
# them again. Needs root (or sudo) for dpkg, dpkg-dev, lintian, and hardening-check (devscripts)
# to show the hardening when it is installed.
# Usage: tools/deb_check.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
build=$(realpath "$1")
arch=$(dpkg --print-architecture)
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
installed() { dpkg-query -W -f='${Status}' "$1" 2> /dev/null | grep -q 'install ok installed'; }
for package in kestrum kestrum-dev; do
  if installed $package; then
    echo "FAIL: the package $package is installed already; not replacing it"
    exit 1
  fi
done

# Debian's flags, all hardening features on (bindnow beside the defaults). CMake reads no
# CPPFLAGS, so they join the compiler flags, as debhelper does.
eval "$(cd "$here" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DKESTRUM_DEB_PACKAGE=ON -DKESTRUM_TESTS=OFF -DCMAKE_CXX_FLAGS="$CXXFLAGS $CPPFLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" > /dev/null
cmake --build "$build" > /dev/null
version=$(sed -n "s/^CMAKE_PROJECT_VERSION:STATIC=//p" "$build/CMakeCache.txt")
tools_deb="$build/kestrum_${version}_${arch}.deb"
dev_deb="$build/kestrum-dev_${version}_all.deb"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB > /dev/null)

# lintian prints E: and W: lines for errors and warnings; info and pedantic tags pass.
lintian_out=$(lintian --display-info "$tools_deb" "$dev_deb" 2>&1 | grep -v '^running with root' || true)
[ -z "$lintian_out" ] || echo "$lintian_out"
if grep -q '^[EW]:' <<< "$lintian_out"; then
  echo "FAIL: lintian reports errors or warnings"
  exit 1
fi
echo "lintian: no error, no warning"

field() { dpkg-deb -f "$1" "$2"; }
for deb in "$tools_deb" "$dev_deb"; do
  dpkg-deb -I "$deb"
  dpkg-deb -c "$deb"
  [ "$(field "$deb" Version)" = "$version" ]
  [ -n "$(field "$deb" Description)" ]
done
zcat "$build/debian/changelog.gz" | head -1 | grep -q "^kestrum ($version)" ||
  { echo "FAIL: the changelog's last entry is not version $version"; exit 1; }
[ "$(field "$tools_deb" Package)" = kestrum ]
[ "$(field "$tools_deb" Architecture)" = "$arch" ]
field "$tools_deb" Depends | grep -q 'libc6 (>= ' || { echo "FAIL: no computed dependencies"; exit 1; }
[ "$(field "$dev_deb" Package)" = kestrum-dev ]
[ "$(field "$dev_deb" Architecture)" = all ]
[ -z "$(field "$dev_deb" Depends)" ] || { echo "FAIL: kestrum-dev depends on something"; exit 1; }
# Each file in the package it belongs to, and nowhere else.
contents() { dpkg-deb -c "$1" | awk '{ print $6 }'; }
tools_files=(./usr/bin/kestrum ./usr/bin/kestrum-book ./usr/bin/kestrum-perft
  ./usr/lib/kestrum/kestrum-explorer
  ./usr/share/man/man1/kestrum.1.gz ./usr/share/man/man1/kestrum-book.1.gz
  ./usr/share/man/man1/kestrum-perft.1.gz ./usr/share/doc/kestrum/README.md
  ./usr/share/doc/kestrum/copyright ./usr/share/doc/kestrum/changelog.gz
  ./usr/share/kestrum/openings/a.tsv ./usr/share/kestrum/openings/e.tsv)
dev_files=(./usr/include/kestrum/book.h ./usr/share/cmake/kestrum/kestrumConfig.cmake
  ./usr/share/pkgconfig/kestrum.pc ./usr/share/doc/kestrum-dev/examples/probe_fen.cpp
  ./usr/share/doc/kestrum-dev/examples/read_book.py ./usr/share/doc/kestrum-dev/copyright
  ./usr/share/doc/kestrum-dev/changelog.gz)
for file in "${tools_files[@]}"; do
  grep -qx -- "$file" <<< "$(contents "$tools_deb")" || { echo "FAIL: $file not in kestrum"; exit 1; }
done
for file in "${dev_files[@]}"; do
  grep -qx -- "$file" <<< "$(contents "$dev_deb")" || { echo "FAIL: $file not in kestrum-dev"; exit 1; }
done
if contents "$tools_deb" | grep -E '^./usr/(include|share/cmake|share/pkgconfig)/'; then
  echo "FAIL: kestrum holds the files of kestrum-dev"
  exit 1
fi
if contents "$dev_deb" | grep -E '^./usr/(bin|share/man)/'; then
  echo "FAIL: kestrum-dev holds the files of kestrum"
  exit 1
fi

work=$(mktemp -d)
cleanup() {
  for package in kestrum kestrum-dev; do
    installed $package && $sudo dpkg -r $package > /dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
# The book both checks read, made by the tools of this build.
(cd "$work" && "$build/src/book/kestrum" < "$here/examples/engine-300.pgn" > /dev/null)

echo "== kestrum-dev alone"
$sudo dpkg -i "$dev_deb" > /dev/null
[ "$(pkg-config --modversion kestrum)" = "$version" ]
"$here/tools/consumer_check.sh" "$work" "$work/sbook.morvane" "$build/src/inspect/kestrum-book"
python3 /usr/share/doc/kestrum-dev/examples/read_book.py "$work/sbook.morvane" \
  'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1' > /dev/null
$sudo dpkg -r kestrum-dev > /dev/null
[ ! -e /usr/include/kestrum/book.h ] || { echo "FAIL: dpkg -r left the header"; exit 1; }

echo "== kestrum alone"
$sudo dpkg -i "$tools_deb" > /dev/null
for tool in kestrum kestrum-book kestrum-perft; do
  [ "$(/usr/bin/$tool --version)" = "$tool $version" ] || { echo "FAIL: $tool --version"; exit 1; }
done
man -w kestrum kestrum-book kestrum-perft > /dev/null
mkdir "$work/installed"
(cd "$work/installed" && /usr/bin/kestrum < "$here/examples/engine-300.pgn" > /dev/null)
cmp "$work/sbook.morvane" "$work/installed/sbook.morvane"
/usr/bin/kestrum-book --book "$work/installed/sbook.morvane" probe
/usr/bin/kestrum --pgn --explorer "$work/installed/explorer" "$here/examples/engine-300.pgn" |
  grep '^explorer .*: added 300 games' > /dev/null || { echo "FAIL: kestrum --explorer"; exit 1; }
[ "$(/usr/bin/kestrum-perft 3 | head -1)" = 8902 ]
# The features Debian's flags ask for must all be there; hardening-check also reports two that
# this Debian's default flags do not ask for (stack clash protection, control flow integrity).
if command -v hardening-check > /dev/null; then
  hardening=$(hardening-check /usr/bin/kestrum /usr/bin/kestrum-book /usr/bin/kestrum-perft \
    /usr/lib/kestrum/kestrum-explorer || true)
  echo "$hardening"
  if grep -E '^ (Position Independent|Stack protected|Fortify|Read-only|Immediate).*: no' \
    <<< "$hardening"; then
    echo "FAIL: a hardening feature is missing"
    exit 1
  fi
fi
$sudo dpkg -r kestrum > /dev/null
[ ! -e /usr/bin/kestrum ] || { echo "FAIL: dpkg -r left the tools"; exit 1; }
echo "deb check passed: $(basename "$tools_deb") $(basename "$dev_deb")"
