#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks kestrum(1)'s recipe for annotated PGN: pgn-extract strips comments, NAGs and variations
# while keeping move numbers, after which kestrum reads every game to its 70th ply. The expected
# number of scored positions follows from each game's Result and PlyCount tags.
# Usage: tools/clean_pgn_check.sh KESTRUM_BINARY
set -euo pipefail
kestrum=$(realpath "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
fixture="$here/tests/data/annotated_games.pgn"
pgn_extract=$(command -v pgn-extract || echo /usr/games/pgn-extract)
if [ ! -x "$pgn_extract" ]; then
  echo "pgn-extract not installed: recipe not checked"
  exit 0
fi

expected=$(awk '
  /^\[Result / { result = $2 }
  /^\[PlyCount / {
    gsub(/"|\]/, "", $2); plies = $2 + 0; if (plies > 70) plies = 70
    if (result ~ /1-0/) n += int((plies + 1) / 2)
    else if (result ~ /0-1/) n += int(plies / 2)
    else if (result ~ /1\/2/) n += plies
  }
  END { print n }' "$fixture")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
raw=$("$kestrum" < "$fixture" | tr '\b' '\n' | sed -n 's/^end of file, parsed \([0-9]*\) .*/\1/p')
clean=$("$pgn_extract" -7 -C -N -V --nosetuptags -s "$fixture" 2>/dev/null | "$kestrum" |
  tr '\b' '\n' | sed -n 's/^end of file, parsed \([0-9]*\) .*/\1/p')
echo "annotated games: $raw positions as they stand, $clean after cleaning, $expected expected"
[ "$clean" = "$expected" ] && [ "$raw" -lt "$clean" ]
