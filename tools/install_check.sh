#!/usr/bin/env bash
# Checks what `cmake --install` puts in a prefix, and that it serves its users: both tools
# report their version, the man pages render without warnings, and the consumer project in
# tests/consumer builds against the prefix with find_package (g++) and with pkg-config (clang++,
# when installed) and reads the same book moves as kestrum-book. The probe header also compiles
# alone as C++17 with both compilers.
# Usage: tools/install_check.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

cmake --install "$build" --prefix "$prefix" > /dev/null
echo "install tree:"
(cd "$prefix" && find . -type f | sort | sed 's/^/  /')
for file in bin/kestrum bin/kestrum-book bin/kestrum-perft include/kestrum/book.h \
  share/cmake/kestrum/kestrumConfig.cmake share/cmake/kestrum/kestrumConfigVersion.cmake \
  share/cmake/kestrum/kestrumTargets.cmake share/pkgconfig/kestrum.pc \
  share/man/man1/kestrum.1 share/man/man1/kestrum-book.1 share/doc/kestrum/README.md; do
  [ -f "$prefix/$file" ] || { echo "FAIL: $file not installed"; exit 1; }
done

[ "$("$prefix/bin/kestrum" --version)" = "kestrum $version" ]
[ "$("$prefix/bin/kestrum-book" --version)" = "kestrum-book $version" ]
[ "$("$prefix/bin/kestrum-perft" 3 | head -1)" = 8902 ]
for page in "$prefix"/share/man/man1/*.1; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || { echo "FAIL: $page: $warnings"; exit 1; }
done
echo "versions $version, perft and man pages: ok"

for compiler in g++ clang++; do
  if command -v $compiler > /dev/null; then
    $compiler -std=c++17 -Wall -Wextra -Wpedantic -Wshadow -Werror -I "$prefix/include" \
      -o "$work/probe_fen" "$here/examples/probe_fen.cpp"
    echo "examples/probe_fen.cpp as C++17 with $compiler: ok"
  fi
done

(cd "$work" && "$prefix/bin/kestrum" < "$here/examples/engine-300.pgn" > /dev/null)
book="$work/sbook.morvane"
fens=('rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1'
  'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1')

# Configures, builds and runs the consumer; $1 names the way, the rest goes to cmake.
consumer() {
  local way=$1
  shift
  cmake -S "$here/tests/consumer" -B "$work/consumer-$way" "$@" > "$work/consumer-$way.log" ||
    { cat "$work/consumer-$way.log"; exit 1; }
  grep 'kestrum .* found with' "$work/consumer-$way.log" | sed 's/^-- /  /'
  cmake --build "$work/consumer-$way" > /dev/null
  for fen in "${fens[@]}"; do
    expected=$("$prefix/bin/kestrum-book" --book "$book" probe "$fen" | awk 'NR > 1 { print $2 }')
    got=$("$work/consumer-$way/book_moves" "$book" "$fen")
    [ "$got" = "$expected" ] || { echo "FAIL: consumer ($way) on $fen: $got"; exit 1; }
  done
  echo "consumer with $way: built, and its book moves are kestrum-book's: ok"
}
consumer find_package -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER=g++
pc_compiler=g++
command -v clang++ > /dev/null && pc_compiler=clang++
PKG_CONFIG_PATH="$prefix/share/pkgconfig" consumer pkg-config -DKESTRUM_WITH_PKG_CONFIG=ON \
  -DCMAKE_CXX_COMPILER=$pc_compiler
echo "install check passed"
