#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Explorer benchmark, side by side in one run: the build of kestrum --explorer against the book of
# kestrum --pgn --polyglot --keep-all of the same games and plies (--max-ply 50), on one thread and
# on all, interleaved round by round and collection by collection, from plain files (decompressed
# first, so that decoding is not measured); MB of PGN a second against the public explorer's
# import (~7 MiB/s); size on disk against the collection's zstd size; probe latency, warm; and
# issue 31's three goals of build speed for every collection at the end.
# With SCALE > 1, the first collection's games are also taken SCALE times over, each copy's dates
# moved on by a month (one add a copy, as months are added), for time, memory and disk at that
# size.
# Usage: bench/explorer_bench.sh BUILD_DIR COLLECTION.pgn.zst... [ROUNDS] [SCALE]
#   BUILD_DIR: configured with -DKESTRUM_BENCH=ON (for explorer_probe)
#   WORK_DIR (environment): where the plain files and databases go (default: a folder in /tmp)
set -euo pipefail
build=$(cd "$1" && pwd)
shift
sources=()
numbers=()
for arg in "$@"; do
  if [[ $arg =~ ^[0-9]+$ ]]; then numbers+=("$arg"); else sources+=("$arg"); fi
done
[ "${#sources[@]}" -gt 0 ] || { echo "usage: $0 BUILD_DIR COLLECTION.pgn.zst... [ROUNDS] [SCALE]" >&2; exit 2; }
rounds=${numbers[0]:-3} scale=${numbers[1]:-1}
kestrum=$build/src/book/kestrum
book=$build/src/inspect/kestrum-book
probe=$build/bench/explorer_probe
work=$(mktemp -d "${WORK_DIR:-${TMPDIR:-/tmp}}/explorer-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
all=$(nproc)
load() { uptime | sed 's/.*load average: //'; }
seconds() { /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -1; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "$all cores; load at the start: $(load)"
for c in "${!sources[@]}"; do
  zstd -dcq "${sources[$c]}" > "$work/games.$c.pgn"
  for threads in 1 "$all"; do
    : > "$work/book.$c.$threads"
    : > "$work/explorer.$c.$threads"
  done
done
for round in $(seq 1 "$rounds"); do
  for c in "${!sources[@]}"; do
    for threads in 1 "$all"; do
      rm -rf "$work/db.$c" "$work/book.bin"
      seconds env KESTRUM_THREADS="$threads" "$kestrum" --pgn --polyglot "$work/book.bin" \
        --keep-all --max-ply 50 --quiet "$work/games.$c.pgn" >> "$work/book.$c.$threads"
      seconds env KESTRUM_THREADS="$threads" "$kestrum" --explorer "$work/db.$c" --quiet \
        "$work/games.$c.pgn" >> "$work/explorer.$c.$threads"
    done
  done
done
echo "load at the end of the timed rounds: $(load)"
goals=$work/goals
: > "$goals"
for c in "${!sources[@]}"; do
  source=${sources[$c]}
  bytes=$(stat -c %s "$work/games.$c.pgn")
  zbytes=$(stat -c %s "$source")
  echo
  echo "collection $(basename "$source"): $bytes bytes of PGN, $zbytes zstd; medians of $rounds rounds"
  echo "| threads | keep-all book s | explorer s | explorer / book | MB of PGN/s | x 7 MiB/s |"
  echo "|---:|---:|---:|---:|---:|---:|"
  for threads in 1 "$all"; do
    b=$(median < "$work/book.$c.$threads")
    e=$(median < "$work/explorer.$c.$threads")
    awk -v t="$threads" -v b="$b" -v e="$e" -v n="$bytes" 'BEGIN {
      printf "| %s | %.2f | %.2f | %.2f | %.1f | %.1f |\n", t, b, e, e / b, n / 1e6 / e,
        n / e / (7 * 1048576) }'
  done
  b1=$(median < "$work/book.$c.1")
  e1=$(median < "$work/explorer.$c.1")
  ea=$(median < "$work/explorer.$c.$all")
  awk -v name="$(basename "$source")" -v b1="$b1" -v e1="$e1" -v ea="$ea" -v n="$bytes" 'BEGIN {
    r = e1 / b1; s = e1 / ea; m = n / 1e6 / ea
    printf "| %s | %.2f (%s) | %.2f (%s) | %.0f (%s) |\n", name, r, (r <= 2 ? "met" : "not met"),
      s, (s >= 8 ? "met" : "not met"), m, (m >= 293.6 ? "met" : "not met") }' >> "$goals"
  disk=$(du -sb "$work/db.$c" | cut -f1)
  "$book" --explorer "$work/db.$c" stats | sed -n '1,6p'
  awk -v d="$disk" -v z="$zbytes" 'BEGIN { printf "on disk %d bytes: %.2f times the collection zstd-compressed\n", d, d / z }'
  if [ -x "$probe" ]; then "$probe" "$work/db.$c" 4000; fi
done
echo
echo "Issue 31's goals of build speed ($all threads for all cores; 293.6 MB/s is 40 x 7 MiB/s):"
echo "| collection | 1 thread / keep-all book (at most 2) | all cores / 1 thread (at least 8) | MB of PGN/s on all cores (at least 293.6) |"
echo "|---|---:|---:|---:|"
cat "$goals"
if [ "$scale" -gt 1 ]; then
  bytes=$(stat -c %s "$work/games.0.pgn")
  rm -rf "$work/scaled"
  total=0
  peak=0
  echo
  echo "x$scale of $(basename "${sources[0]}"), one add a copy, load at the start: $(load)"
  for copy in $(seq 0 $((scale - 1))); do
    # The copy's dates a month on per copy, so that each add is a new month.
    awk -v k="$copy" '/^\[Date "[0-9][0-9][0-9][0-9]\.[0-9][0-9]\./ {
        y = substr($0, 8, 4) + 0; m = substr($0, 13, 2) + 0 + k
        y += int((m - 1) / 12); m = (m - 1) % 12 + 1
        printf "[Date \"%04d.%02d.%s\n", y, m, substr($0, 16); next } { print }' \
      "$work/games.0.pgn" > "$work/copy.pgn"
    out=$( { /usr/bin/time -f "%e %M" "$kestrum" --explorer "$work/scaled" --quiet --force \
      "$work/copy.pgn" > /dev/null; } 2>&1 | tail -1)
    total=$(awk -v t="$total" -v s="${out% *}" 'BEGIN { print t + s }')
    [ "${out#* }" -gt "$peak" ] && peak=${out#* }
    echo "add $((copy + 1)): ${out% *} s, $(du -sb "$work/scaled" | cut -f1) bytes on disk, load $(load)"
  done
  sdisk=$(du -sb "$work/scaled" | cut -f1)
  echo "x$scale: $((scale * bytes)) bytes of PGN in $scale adds, $total s, peak memory $peak KiB, $sdisk bytes on disk"
  if [ -x "$probe" ]; then "$probe" "$work/scaled" 4000; fi
fi
