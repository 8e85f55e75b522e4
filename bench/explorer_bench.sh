#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Explorer benchmark, side by side in one run: the build of kestrum --explorer against the book of
# kestrum --pgn --polyglot --keep-all of the same games and plies (--max-ply 50), on one thread and
# on all, interleaved round by round; MB of PGN a second against the public explorer's import
# (~7 MiB/s); size on disk against the collection's zstd size; probe latency, warm.
# With SCALE > 1, the games are also taken SCALE times over, each copy's dates moved on by a
# month (one add a copy, as months are added), for time, memory and disk at that size.
# Usage: bench/explorer_bench.sh BUILD_DIR COLLECTION.pgn.zst [ROUNDS] [SCALE]
#   BUILD_DIR: configured with -DKESTRUM_BENCH=ON (for explorer_probe)
set -euo pipefail
build=$(cd "$1" && pwd) source=$2 rounds=${3:-3} scale=${4:-1}
kestrum=$build/src/book/kestrum
book=$build/src/inspect/kestrum-book
probe=$build/bench/explorer_probe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
zstd -dcq "$source" > "$work/games.pgn"
bytes=$(stat -c %s "$work/games.pgn")
zbytes=$(stat -c %s "$source")
all=$(nproc)
echo "collection $(basename "$source"): $bytes bytes of PGN, $zbytes zstd; $all cores; load: $(uptime | sed 's/.*load average: //')"
seconds() { /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -1; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for threads in 1 "$all"; do
  : > "$work/book.$threads"
  : > "$work/explorer.$threads"
done
for round in $(seq 1 "$rounds"); do
  for threads in 1 "$all"; do
    rm -rf "$work/db" "$work/book.bin"
    seconds env KESTRUM_THREADS="$threads" "$kestrum" --pgn --polyglot "$work/book.bin" --keep-all \
      --max-ply 50 --quiet "$work/games.pgn" >> "$work/book.$threads"
    seconds env KESTRUM_THREADS="$threads" "$kestrum" --explorer "$work/db" --quiet \
      "$work/games.pgn" >> "$work/explorer.$threads"
  done
done
echo "| threads | keep-all book s | explorer s | explorer / book | MB of PGN/s | x 7 MiB/s |"
echo "|---:|---:|---:|---:|---:|---:|"
for threads in 1 "$all"; do
  b=$(median < "$work/book.$threads")
  e=$(median < "$work/explorer.$threads")
  awk -v t="$threads" -v b="$b" -v e="$e" -v n="$bytes" 'BEGIN {
    mbs = n / 1e6 / e
    printf "| %s | %.2f | %.2f | %.2f | %.1f | %.1f |\n", t, b, e, e / b, mbs, n / e / (7 * 1048576) }'
done
e1=$(median < "$work/explorer.1")
ea=$(median < "$work/explorer.$all")
awk -v a="$e1" -v b="$ea" -v t="$all" 'BEGIN { printf "all %s threads: %.2f times one thread\n", t, a / b }'
disk=$(du -sb "$work/db" | cut -f1)
"$book" --explorer "$work/db" stats | sed -n '1,6p'
awk -v d="$disk" -v z="$zbytes" 'BEGIN { printf "on disk %d bytes: %.2f times the collection zstd-compressed\n", d, d / z }'
if [ -x "$probe" ]; then "$probe" "$work/db" 4000; fi
if [ "$scale" -gt 1 ]; then
  rm -rf "$work/scaled"
  total=0
  peak=0
  for copy in $(seq 0 $((scale - 1))); do
    # The copy's dates a month on per copy, so that each add is a new month.
    awk -v k="$copy" '/^\[Date "[0-9][0-9][0-9][0-9]\.[0-9][0-9]\./ {
        y = substr($0, 8, 4) + 0; m = substr($0, 13, 2) + 0 + k
        y += int((m - 1) / 12); m = (m - 1) % 12 + 1
        printf "[Date \"%04d.%02d.%s\n", y, m, substr($0, 16); next } { print }' \
      "$work/games.pgn" > "$work/copy.pgn"
    out=$( { /usr/bin/time -f "%e %M" "$kestrum" --explorer "$work/scaled" --quiet --force \
      "$work/copy.pgn" > /dev/null; } 2>&1 | tail -1)
    total=$(awk -v t="$total" -v s="${out% *}" 'BEGIN { print t + s }')
    [ "${out#* }" -gt "$peak" ] && peak=${out#* }
  done
  sdisk=$(du -sb "$work/scaled" | cut -f1)
  echo "x$scale: $((scale * bytes)) bytes of PGN in $scale adds, $total s, peak memory $peak KiB, $sdisk bytes on disk"
  if [ -x "$probe" ]; then "$probe" "$work/scaled" 4000; fi
fi
