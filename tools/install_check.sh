#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks what `cmake --install` puts in a prefix, and that it serves its users: the tools
# report their version, the man pages render without warnings and name the prefix's files, and
# the consumer project in tests/consumer builds against the prefix (tools/consumer_check.sh).
# The probe header's example also compiles alone as C++17 with both compilers.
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
for file in bin/kestrum bin/kestrum-book bin/kestrum-perft lib/kestrum/kestrum-explorer \
  include/kestrum/book.h \
  share/cmake/kestrum/kestrumConfig.cmake share/cmake/kestrum/kestrumConfigVersion.cmake \
  share/cmake/kestrum/kestrumTargets.cmake share/pkgconfig/kestrum.pc \
  share/man/man1/kestrum.1.gz share/man/man1/kestrum-book.1.gz share/man/man1/kestrum-perft.1.gz \
  share/doc/kestrum/README.md share/doc/kestrum/LICENSE share/doc/kestrum/examples/probe_fen.cpp \
  share/doc/kestrum/examples/read_book.py share/kestrum/openings/a.tsv \
  share/kestrum/openings/e.tsv share/kestrum/openings/COPYING.txt; do
  [ -f "$prefix/$file" ] || { echo "FAIL: $file not installed"; exit 1; }
done

[ "$("$prefix/bin/kestrum" --version)" = "kestrum $version" ]
[ "$("$prefix/bin/kestrum-book" --version)" = "kestrum-book $version" ]
[ "$("$prefix/bin/kestrum-perft" --version)" = "kestrum-perft $version" ]
[ "$("$prefix/bin/kestrum-perft" 3 | head -1)" = 8902 ]
for page in "$prefix"/share/man/man1/*.1.gz; do
  warnings=$(zcat "$page" | groff -man -ww -z 2>&1)
  [ -z "$warnings" ] || { echo "FAIL: $page: $warnings"; exit 1; }
done
# The pages name this prefix's README, header and examples, not a fixed /usr, and no placeholder.
if zcat "$prefix"/share/man/man1/*.1.gz | grep -E '@[A-Z_]+@|/usr/(share/doc|include)'; then
  echo "FAIL: a man page names a file outside the prefix"
  exit 1
fi
# grep reads the whole page: grep -q may stop before zcat has written it all, and pipefail then
# reports zcat's broken pipe.
zcat "$prefix/share/man/man1/kestrum.1.gz" | grep "$prefix/share/doc/kestrum" > /dev/null ||
  { echo "FAIL: kestrum(1) does not name the prefix's documentation"; exit 1; }
echo "versions $version, perft and man pages: ok"

for compiler in g++ clang++; do
  if command -v $compiler > /dev/null; then
    $compiler -std=c++17 -Wall -Wextra -Wpedantic -Wshadow -Werror -I "$prefix/include" \
      -o "$work/probe_fen" "$here/examples/probe_fen.cpp"
    echo "examples/probe_fen.cpp as C++17 with $compiler: ok"
  fi
done

(cd "$work" && "$prefix/bin/kestrum" < "$here/examples/engine-300.pgn" > /dev/null)
# --explorer runs the prefix's own explorer program.
"$prefix/bin/kestrum" --pgn --explorer "$work/explorer" "$here/examples/engine-300.pgn" |
  grep '^explorer .*: added 300 games' > /dev/null || { echo "FAIL: kestrum --explorer"; exit 1; }
"$here/tools/consumer_check.sh" "$work" "$work/sbook.morvane" "$prefix/bin/kestrum-book" "$prefix"
echo "install check passed"
