#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that `kestrum --pgn` gives the book and the reports (progress lines removed) that the
# pgn-extract pipeline gives:  pgn-extract -7 -C -N -V --nosetuptags -s FILE | kestrum
# for the trap fixtures tests/data/pgn_*.pgn and for each style of tests/data/variants-2k.pgn.zst
# (split on its Style tag), at a large and at the smallest buffer size.
# Usage: tools/pgn_mode_check.sh KESTRUM_BINARY
set -euo pipefail
kestrum=$(realpath "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
pgn_extract=$(command -v pgn-extract || echo /usr/games/pgn-extract)
if [ ! -x "$pgn_extract" ]; then
  echo "pgn-extract not installed: --pgn not compared with it"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

inputs=("$here"/tests/data/pgn_*.pgn)
mkdir "$work/styles"
# Every game of the collection begins with its Event tag; its Style tag names the style.
zstdcat "$here/tests/data/variants-2k.pgn.zst" | awk -v dir="$work/styles" '
  /^\[Event / { if (game != "") print game > (dir "/" style ".pgn"); game = ""; style = "" }
  /^\[Style / { style = $2; gsub(/"|\]/, "", style) }
  { game = game $0 "\n" }
  END { if (game != "") print game > (dir "/" style ".pgn") }'
inputs+=("$work"/styles/*.pgn)

# One run in a fresh directory: standard output without progress lines, then the book's hash.
run() {
  local dir
  dir=$(mktemp -d "$work/run.XXXXXX")
  (cd "$dir" && "$@" >stdout)
  perl -pe 's/ *\d+ +\d+ +\d+%\x08{26}//g' "$dir/stdout"
  sha256sum <"$dir/sbook.morvane"
  rm -rf "$dir"
}

status=0
for input in "${inputs[@]}"; do
  for capacity in 1000 800000; do
    pgn=$(run "$kestrum" --pgn "$capacity" <"$input")
    pipeline=$("$pgn_extract" -7 -C -N -V --nosetuptags -s "$input" 2>/dev/null |
      run "$kestrum" "$capacity")
    name=$(basename "$input")
    if [ "$pgn" = "$pipeline" ]; then
      echo "same: $name at $capacity cells: $(grep -a 'end of file' <<<"$pgn")"
    else
      echo "DIFFERENT: $name at $capacity cells"
      diff <(echo "$pgn") <(echo "$pipeline") | head -20 || true
      status=1
    fi
  done
done
exit $status
