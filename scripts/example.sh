#!/usr/bin/env bash
# Quick start: installs what is missing, builds kestrum, builds a book from the bundled example
# games in a scratch directory, and shows the book moves of the initial position.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
out=$(mktemp -d)
(cd "$out" && "$OLDPWD/build/src/book/kestrum" < "$OLDPWD/examples/engine-300.pgn")
echo "book: $out/sbook.morvane ($(stat -c %s "$out/sbook.morvane") bytes); its moves in the initial position:"
build/src/inspect/kestrum-book --book "$out/sbook.morvane" probe
