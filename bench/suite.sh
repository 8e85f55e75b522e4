#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# bench/suite.sh — the speed of kestrum-book suite, a benchmark (not a test).
#
# It builds two books of a game collection with the kestrum of BUILD_DIR (a polyglot book that
# counts games, and an own-format book), then measures, interleaved round by round:
#   walk    `kestrum-book --book BOOK suite --ply 8 -o OUT` without an engine, for each book
#           (the whole walk to ply 8 and the text of every position there);
#   engine  `kestrum-book --book games.bin suite --ply 8 --count P --eval ENGINE --depth D
#           --jobs J` for J = 1, 2 and the machine's cores: positions a second, against J = 1;
#   paced   the same with a paced engine, stockfish at depth 1 after a wait of 100 ms a
#           position, whose time is wall time rather than CPU: how well the driver keeps J
#           engines busy whatever else the machine runs.
# One untimed warm-up round, then --runs timed rounds; medians. The load (uptime) is printed
# before and after: on a shared machine the engine rounds share the cores with other work.
# The collection is engine-200k.pgn.zst of KESTRUM_SHARED_DATA (or ../shared/data) unless --games
# names another.
# Usage: bench/suite.sh [--build BUILD_DIR] [--games FILE] [--positions P] [--depth D]
#                       [--engine PATH] [--runs N]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build"
games="${KESTRUM_SHARED_DATA:-$here/../shared/data}/engine-200k.pgn.zst"
positions=240
depth=12
engine=/usr/games/stockfish
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --games) games=$2; shift 2 ;;
    --positions) positions=$2; shift 2 ;;
    --depth) depth=$2; shift 2 ;;
    --engine) engine=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: bench/suite.sh [--build DIR] [--games FILE] [--positions P] [--depth D]" \
      "[--engine PATH] [--runs N]" >&2; exit 2 ;;
  esac
done
kestrum="$build/src/book/kestrum"
tool="$build/src/inspect/kestrum-book"
for program in "$kestrum" "$tool" "$engine"; do
  [ -x "$program" ] || { echo "bench/suite.sh: $program is not there" >&2; exit 1; }
done
[ -f "$games" ] || { echo "bench/suite.sh: no game collection $games" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)

echo "== books of $(basename "$games") (kestrum --pgn, 20000000 cells)"
(cd "$work" && "$kestrum" --pgn --polyglot games.bin --weight games 20000000 "$games" > /dev/null)
(cd "$work" && "$kestrum" --pgn 20000000 "$games" > /dev/null && mv sbook.morvane own.morvane)
ls -l "$work/games.bin" "$work/own.morvane" | awk '{ print "  " $9 ": " $5 " bytes" }'
cat > "$work/paced.sh" << PACED
#!/bin/bash
while IFS= read -r line; do
  case "\$line" in
    go*) sleep 0.1; echo "go depth 1" ;;
    *) echo "\$line" ;;
  esac
done | exec "$engine"
PACED
chmod +x "$work/paced.sh"
echo "load before: $(uptime)"

# Seconds of one run of the command, at microsecond resolution.
seconds() {
  local start=$EPOCHREALTIME
  "$@" > /dev/null
  local end=$EPOCHREALTIME
  echo "$start $end" | awk '{ printf "%.6f\n", $2 - $1 }'
}
median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

declare -A times
jobs_list=(1 2 "$cores")
for round in $(seq 0 "$runs"); do
  for book in games.bin own.morvane; do
    t=$(seconds "$tool" --book "$work/$book" suite --ply 8 -o "$work/walk-$book.epd")
    [ "$round" -eq 0 ] || times[walk-$book]+="$t "
  done
  for j in "${jobs_list[@]}"; do
    t=$(seconds "$tool" --book "$work/games.bin" suite --ply 8 --count "$positions" \
      --eval "$engine" --depth "$depth" --jobs "$j" -o "$work/eval-$j.epd")
    [ "$round" -eq 0 ] || times[eval-$j]+="$t "
  done
  for j in "${jobs_list[@]}"; do
    t=$(seconds "$tool" --book "$work/games.bin" suite --ply 8 --count "$positions" \
      --eval "$work/paced.sh" --jobs "$j" -o "$work/paced-$j.epd")
    [ "$round" -eq 0 ] || times[paced-$j]+="$t "
  done
  # The suite does not depend on the number of engines.
  for j in "${jobs_list[@]}"; do
    cmp "$work/eval-1.epd" "$work/eval-$j.epd"
    cmp "$work/paced-1.epd" "$work/paced-$j.epd"
  done
  echo "round $round done" >&2
done
echo "load after: $(uptime)"
echo
echo "| run | median s | positions/s | vs J=1 |"
echo "|---|---:|---:|---:|"
for book in games.bin own.morvane; do
  m=$(tr ' ' '\n' <<< "${times[walk-$book]}" | grep . | median)
  n=$(wc -l < "$work/walk-$book.epd")
  echo "| suite --ply 8, $book, no engine | $m | $(awk -v n="$n" -v m="$m" 'BEGIN { printf "%.0f", n / m }') | |"
done
one=$(tr ' ' '\n' <<< "${times[eval-1]}" | grep . | median)
for j in "${jobs_list[@]}"; do
  m=$(tr ' ' '\n' <<< "${times[eval-$j]}" | grep . | median)
  echo "| --eval depth $depth, $positions positions, --jobs $j | $m |" \
    "$(awk -v p="$positions" -v m="$m" 'BEGIN { printf "%.1f", p / m }') |" \
    "$(awk -v a="$one" -v m="$m" 'BEGIN { printf "%.2fx", a / m }') |"
done
one=$(tr ' ' '\n' <<< "${times[paced-1]}" | grep . | median)
for j in "${jobs_list[@]}"; do
  m=$(tr ' ' '\n' <<< "${times[paced-$j]}" | grep . | median)
  echo "| paced engine (100 ms a position), $positions positions, --jobs $j | $m |" \
    "$(awk -v p="$positions" -v m="$m" 'BEGIN { printf "%.1f", p / m }') |" \
    "$(awk -v a="$one" -v m="$m" 'BEGIN { printf "%.2fx", a / m }') |"
done
echo
echo "first lines of the suite (--jobs $cores):"
head -3 "$work/eval-$cores.epd"
