#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Hashes of the book and of standard output (progress lines removed) that kestrum gives for each
# shared game collection at several buffer sizes, with one thread and with all threads.
# Usage: tools/corpus_hashes.sh KESTRUM record|check HASH_FILE [extra kestrum options...]
# record writes HASH_FILE; check compares against it and fails on any difference. Both fail when
# one thread and all threads disagree. The collections come from KESTRUM_SHARED_DATA; without it
# the script says so and exits 0.
set -euo pipefail
kestrum=$(realpath "$1")
mode=$2
hash_file=$3
shift 3
data=${KESTRUM_SHARED_DATA:-}
if [ -z "$data" ] || ! ls "$data"/*.pgn.zst >/dev/null 2>&1; then
  echo "no shared game collections (KESTRUM_SHARED_DATA); nothing checked"
  exit 0
fi
capacities=(1000 50000 800000 20000000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One run: prints "corpus capacity threads book-sha256 stdout-sha256".
run_one() {
  local corpus=$1 capacity=$2 threads=$3
  shift 3
  local dir="$work/$(basename "$corpus" .pgn.zst)-$capacity-$threads"
  mkdir -p "$dir"
  local env=()
  if [ "$threads" = 1 ]; then env=(KESTRUM_THREADS=1); fi
  (cd "$dir" && zstdcat "$corpus" | env "${env[@]}" "$kestrum" "$@" "$capacity" >stdout)
  local book_sha out_sha
  # The book: the one file the run wrote beside its standard output.
  book_sha=$(find "$dir" -maxdepth 1 -type f ! -name stdout -exec cat {} + | sha256sum | cut -d' ' -f1)
  # A progress line: three right-aligned counters, a percent sign and 26 backspaces.
  out_sha=$(perl -pe 's/ *\d+ +\d+ +\d+%\x08{26}//g' "$dir/stdout" | sha256sum | cut -d' ' -f1)
  echo "$(basename "$corpus") $capacity $threads $book_sha $out_sha"
  rm -rf "$dir"
}

results="$work/results"
: >"$results"
pids=()
for corpus in "$data"/*.pgn.zst; do
  for capacity in "${capacities[@]}"; do
    for threads in 1 all; do
      run_one "$corpus" "$capacity" "$threads" "$@" >>"$results.$(basename "$corpus")-$capacity-$threads" &
      pids+=($!)
    done
  done
done
for pid in "${pids[@]}"; do wait "$pid"; done
cat "$results".* | sort >"$results"

status=0
# One thread and all threads must agree.
while read -r corpus capacity threads book out; do
  if [ "$threads" != 1 ]; then continue; fi
  other=$(awk -v c="$corpus" -v n="$capacity" '$1==c && $2==n && $3=="all" {print $4, $5}' "$results")
  if [ "$other" != "$book $out" ]; then
    echo "differs between 1 and all threads: $corpus at $capacity cells"
    status=1
  fi
done <"$results"

# The reference: one line per collection and size, from the one-thread runs.
awk '$3 == "1" {print $1, $2, $4, $5}' "$results" >"$work/reference"
if [ "$mode" = record ]; then
  cp "$work/reference" "$hash_file"
  echo "recorded $(wc -l <"$hash_file") hashes in $hash_file"
else
  # Only the collections present are compared.
  grep -F -f <(awk '{print $1}' "$work/reference" | sort -u | sed 's/$/ /') "$hash_file" >"$work/expected" || true
  if ! diff "$work/expected" "$work/reference"; then
    echo "hashes differ from $hash_file"
    status=1
  else
    echo "all $(wc -l <"$work/reference") hashes as recorded"
  fi
fi
exit $status
