#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the two book readers meant for engines and scripts, examples/probe_fen (built on the
# header kestrum/book.h) and examples/read_book.py, against kestrum-book probe on a book that
# kestrum builds from the example games: the same key, moves, codes and exit status, position
# after position. Python is optional: without python3 only the header's reader is checked.
# Usage: tools/probe_readers_check.sh KESTRUM KESTRUM_BOOK PROBE_FEN
set -euo pipefail
kestrum=$(realpath "$1")
kestrum_book=$(realpath "$2")
probe_fen=$(realpath "$3")
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$kestrum" < "$here/examples/engine-300.pgn" > /dev/null)
book="$work/sbook.morvane"

readers=("$probe_fen")
if command -v python3 > /dev/null; then
  readers+=("python3 $here/examples/read_book.py")
else
  echo "python3 not installed: examples/read_book.py not checked"
fi

fens=(
  'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1'
  'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1'
  'rnbqkb1r/pppppppp/5n2/8/2PP4/8/PP2PPPP/RNBQKBNR b KQkq c3 0 2'
  'rnbqkbnr/ppp1pppp/8/8/2pPP3/8/PP3PPP/RNBQKBNR b KQkq e3 0 3'
  'rnbqkbnr/pp2pppp/3p4/2p5/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 0 3'
  '8/8/8/8/8/8/8/K6k w - - 0 1'
)
failures=0
for fen in "${fens[@]}"; do
  # kestrum-book's lines without their SAN column: "  c7c5   0x533f".
  status=0
  expected=$("$kestrum_book" --book "$book" probe "$fen" |
    awk 'NR == 1 { print; next } { printf "  %-6s %s\n", $2, $3 }') || status=$?
  for reader in "${readers[@]}"; do
    reader_status=0
    got=$($reader "$book" "$fen") || reader_status=$?
    if [ "$got" != "$expected" ] || [ "$reader_status" != "$status" ]; then
      echo "FAIL: $reader on $fen"
      echo "expected (exit $status):"
      echo "$expected"
      echo "got (exit $reader_status):"
      echo "$got"
      failures=$((failures + 1))
    fi
  done
done
[ "$failures" -eq 0 ] || exit 1
echo "book readers agree with kestrum-book probe on ${#fens[@]} positions (${#readers[@]} readers)"
