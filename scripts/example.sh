#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Quick start: installs what building needs when it is missing, builds the three tools (not the
# tests) in `build`, makes a book of the bundled example games in build/example, and shows the
# book moves of the initial position.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --build-only
scripts/configure.sh
cmake --build build --target kestrum kestrum-book kestrum-perft
mkdir -p build/example
(cd build/example && ../src/book/kestrum < ../../examples/engine-300.pgn)
book=build/example/sbook.morvane
echo
echo "book: $book ($(stat -c %s "$book") bytes); its moves in the initial position:"
build/src/inspect/kestrum-book --book "$book" probe
cat <<END

The tools are build/src/book/kestrum, build/src/inspect/kestrum-book and build/tools/kestrum-perft.
To put them on your PATH with their man pages:
  cmake --install build --prefix ~/.local     # then: kestrum --help, man kestrum
END
