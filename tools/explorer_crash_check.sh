#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds that are killed (SIGKILL, or SIGINT as Ctrl-C sends it) at random moments, and one that
# meets a full disk, leave the explorer database as it was: it opens, answers as before, and the same add run again gives
# the database of an add that was never stopped. Bounded in time: at most ROUNDS kills, and none
# begun after LIMIT seconds.
# Usage: tools/explorer_crash_check.sh KESTRUM KESTRUM_BOOK PGN [ROUNDS] [LIMIT]
set -euo pipefail
kestrum=$1 book=$2 pgn=$3 rounds=${4:-16} limit=${5:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The base: the first third of the games; the add: the rest, many times over (one file, so
# that it is one add), long enough that a kill lands inside it.
lines=$(wc -l < "$pgn")
cut=$(awk -v third=$((lines / 3)) 'NR > third && /^\[Event /{print NR; exit}' "$pgn")
head -n $((cut - 1)) "$pgn" > base.pgn
for i in $(seq 1 30); do tail -n +"$cut" "$pgn"; done > add.pgn
answers() {
  "$book" --explorer "$1" stats | grep -v '^size on disk'
  "$book" --explorer "$1" probe --top 8
  "$book" --explorer "$1" probe --moves e4 c5 --top 8 --json || true
}
# Stops the check with message $3 and the difference when the answers in file $2 are not $1's.
expect_answers() {
  cmp -s "$1" "$2" && return
  echo "$3"
  diff "$1" "$2" | head -20
  exit 1
}
# Runs the command after $1 and $2 in the background and sends it signal $2 at a random moment
# within 1.1 times $1 milliseconds; true when the signal found it still running.
stop_at_random() {
  local ms=$1 signal=$2 pid hit=1
  shift 2
  "$@" > /dev/null 2>&1 &
  pid=$!
  sleep "$(awk -v ms="$ms" -v r="$RANDOM" 'BEGIN { printf "%.3f", ms * (r / 32768) * 1.1 / 1000 }')"
  kill -s "$signal" "$pid" 2> /dev/null && hit=0
  wait "$pid" 2> /dev/null || true
  return $hit
}
export KESTRUM_THREADS=1
"$kestrum" --explorer base base.pgn > /dev/null
answers base > before.txt
cp -a base whole
"$kestrum" --explorer whole add.pgn > /dev/null
answers whole > after.txt
cmp -s before.txt after.txt && { echo "the add changed nothing"; exit 1; }
# How long an add takes, so that the kills fall inside one.
start=$(date +%s%N)
cp -a base timing
"$kestrum" --explorer timing add.pgn > /dev/null
took_ms=$(( ($(date +%s%N) - start) / 1000000 ))
began=$SECONDS
kills=0 finished=0
for round in $(seq 1 "$rounds"); do
  [ $((SECONDS - began)) -ge "$limit" ] && break
  rm -rf db
  cp -a base db
  signal=KILL
  [ $((round % 4)) -eq 0 ] && signal=INT
  if stop_at_random "$took_ms" "$signal" "$kestrum" --explorer db add.pgn; then
    kills=$((kills + 1))
  fi
  answers db > now.txt
  if cmp -s now.txt after.txt; then
    finished=$((finished + 1))
    continue
  fi
  expect_answers before.txt now.txt \
    "round $round: a build stopped by SIG$signal left the database changed:"
  # The add, run again, gives what an add never stopped gives.
  "$kestrum" --explorer db add.pgn > /dev/null
  answers db > again.txt
  expect_answers after.txt again.txt \
    "round $round: after a stopped build, the add gave another database:"
done
# First builds into a new folder, killed: the folder is left out, whole, or said to be unfinished
# (never an empty database that answers "0 games"), and the build run again gives the whole.
answers base > base.txt
start=$(date +%s%N)
"$kestrum" --explorer first-timing base.pgn > /dev/null
first_ms=$(( ($(date +%s%N) - start) / 1000000 ))
firsts=0
for round in $(seq 1 $(( (rounds + 1) / 2 ))); do
  rm -rf first
  if stop_at_random "$first_ms" KILL "$kestrum" --explorer first base.pgn; then
    firsts=$((firsts + 1))
  fi
  # An empty folder (the build killed right after making it) is a new folder, as before.
  if [ -d first ] && [ -z "$(ls -A first)" ]; then
    :
  elif [ -d first ] && ! "$book" --explorer first stats > /dev/null 2> said.txt; then
    if ! grep -q "first build did not finish" said.txt; then
      echo "first build round $round: a killed first build left a folder read without a word:"
      head -5 said.txt
      exit 1
    fi
  elif [ -d first ] && answers first > now.txt; then
    expect_answers base.txt now.txt \
      "first build round $round: a killed first build left a database that answers:"
  fi
  "$kestrum" --explorer first base.pgn > /dev/null 2>&1 || true
  answers first > again.txt
  expect_answers base.txt again.txt \
    "first build round $round: after a killed first build, the build gave another database:"
done
# A full disk, as a file size limit makes it: the writes fail, the build says so and fails, and
# the database is as it was.
rm -rf db
cp -a base db
if (trap '' XFSZ; ulimit -f 512; "$kestrum" --explorer db add.pgn > /dev/null 2> full.txt); then
  echo "a build that could not write its tables succeeded"
  exit 1
fi
grep -q "left as it was" full.txt || { echo "no message for a full disk:"; cat full.txt; exit 1; }
answers db > now.txt
cmp -s now.txt before.txt || { echo "a build on a full disk changed the database"; exit 1; }
"$kestrum" --explorer db add.pgn > /dev/null
answers db > again.txt
cmp -s again.txt after.txt || { echo "after a full disk, the add gave another database"; exit 1; }
echo "explorer crash check: $kills builds stopped, $finished had finished; the database was as before or whole; $firsts first builds killed"
