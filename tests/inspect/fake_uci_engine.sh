#!/bin/sh
# SPDX-License-Identifier: MIT
# A UCI engine for the tests of kestrum-book suite --eval. Usage: fake_uci_engine.sh MODE TABLE
# TABLE holds a line "PLACEMENT SIDE MOVE SCORE" for each position it is given (SCORE: "cp N" or
# "mate N"); MODE says how it answers go:
#   table    with the SCORE and the bestmove MOVE of the position's line
#   crash    at its second position, by a segmentation fault
#   hang     never: it sleeps
#   garbage  with a score that is no number
mode=$1
table=$2
positions=0
while IFS= read -r line; do
  case "$line" in
    uci) echo "id name fake"; echo "uciok" ;;
    isready) echo "readyok" ;;
    "position fen "*)
      set -- $line
      key="$3 $4"
      ;;
    go*)
      positions=$((positions + 1))
      entry=$(grep "^$key " "$table" | head -1)
      set -- $entry
      case "$mode" in
        table) echo "info depth 1 score $4 $5 pv $3"; echo "bestmove $3" ;;
        crash) [ $positions -lt 2 ] || kill -SEGV $$; echo "info depth 1 score $4 $5"; echo "bestmove $3" ;;
        hang) exec sleep 1000 ;;
        garbage) echo "info depth 1 score cp lots"; echo "bestmove $3" ;;
      esac
      ;;
    quit) exit 0 ;;
  esac
done
