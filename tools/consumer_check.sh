#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the consumer project of tests/consumer against an installed probe header, with
# find_package (g++) and with pkg-config (clang++ when installed), and checks that it reads the
# same book moves as kestrum-book. Without PREFIX, the system's own search paths find the header.
# Usage: tools/consumer_check.sh WORK_DIR BOOK KESTRUM_BOOK [PREFIX]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=$1
book=$2
kestrum_book=$3
prefix=${4:-}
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
    expected=$("$kestrum_book" --book "$book" probe "$fen" | awk 'NR > 1 { print $2 }')
    got=$("$work/consumer-$way/book_moves" "$book" "$fen")
    [ "$got" = "$expected" ] || { echo "FAIL: consumer ($way) on $fen: $got"; exit 1; }
  done
  echo "consumer with $way: built, and its book moves are kestrum-book's: ok"
}

prefix_path=()
[ -n "$prefix" ] && prefix_path=(-DCMAKE_PREFIX_PATH="$prefix")
consumer find_package "${prefix_path[@]}" -DCMAKE_CXX_COMPILER=g++
pc_compiler=g++
command -v clang++ > /dev/null && pc_compiler=clang++
pc_path=${PKG_CONFIG_PATH:-}
[ -n "$prefix" ] && pc_path="$prefix/share/pkgconfig"
PKG_CONFIG_PATH="$pc_path" consumer pkg-config -DKESTRUM_WITH_PKG_CONFIG=ON \
  -DCMAKE_CXX_COMPILER=$pc_compiler
