#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole runs of kestrum with one thread and with eight, from a file and through a pipe, with
# either reader, into either kind of cell, at a buffer large enough to merge on the threads:
# books, reports (progress lines removed) and notes must agree. CI runs it on a build with the
# thread sanitizer, whose reports fail the run. Usage: tools/threads_check.sh KESTRUM_BINARY
set -euo pipefail
kestrum=$(realpath "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 3,600 games, about 260,000 cells: a buffer of 131072 cells, the least that merges on the
# threads, fills twice.
for _ in $(seq 12); do cat "$here/examples/engine-300.pgn"; done >"$work/games.pgn"

# Runs kestrum in directory $1 with $2 threads, input $3 (file or pipe), and arguments $4...
run() {
  local dir=$1 threads=$2 input=$3
  shift 3
  mkdir -p "$dir"
  if [ "$input" = file ]; then
    (cd "$dir" && KESTRUM_THREADS=$threads "$kestrum" "$@" <"$work/games.pgn" >out 2>err)
  else
    (cd "$dir" && cat "$work/games.pgn" | KESTRUM_THREADS=$threads "$kestrum" "$@" >out 2>err)
  fi
  # The timer's progress lines differ from run to run, more of them the slower it runs; the line
  # that a merge prints just before "sorting buffer" stays: its counters are fixed.
  perl -0pe 's/ *\d+ +\d+ +\d+%\x08{26}(?!\nsorting buffer)//g' "$dir/out" | tr '\b' '\n' >"$dir/report"
}

status=0
for reader in "" --pgn; do
  for cells in sbook polyglot; do
    args=(--explain $reader)
    [ "$cells" = polyglot ] && args+=(--polyglot book.bin)
    args+=(131072)
    book=sbook.morvane
    [ "$cells" = polyglot ] && book=book.bin
    run "$work/one" 1 file "${args[@]}"
    for input in file pipe; do
      name="${args[*]}, 8 threads, $input"
      rm -rf "$work/many"
      if ! run "$work/many" 8 "$input" "${args[@]}"; then
        echo "threads_check: $name: failed"; cat "$work/many/err"; status=1; continue
      fi
      for f in "$book" report err; do
        cmp -s "$work/one/$f" "$work/many/$f" || { echo "threads_check: $name: $f differs"; status=1; }
      done
    done
    # The end of input merges once; a merge before it ran while reading.
    if [ "$(grep -c 'sorting buffer' "$work/one/report")" -lt 2 ]; then
      echo "threads_check: ${args[*]}: no merge while reading"; status=1
    fi
    rm -rf "$work/one"
  done
done
[ "$status" = 0 ] && echo "threads_check: 8 runs agree with one thread"
exit "$status"
