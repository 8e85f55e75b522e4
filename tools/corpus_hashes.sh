#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Hashes of the book and of standard output (progress lines removed) that kestrum gives for each
# game collection at several buffer sizes, with one thread and with all threads.
# Usage: tools/corpus_hashes.sh KESTRUM record|check HASH_FILE ours|shared|all [kestrum option...]
# The collections: ours are those in the tests' data folder (engine-2k, variants-2k), always
# there; shared are the others, from KESTRUM_SHARED_DATA (engine-200k, real-chesscom-21k).
# record writes the hashes of the collections run into HASH_FILE and keeps its other lines; check
# compares against it and fails on any difference. Both fail when one thread and all threads
# disagree. check of the shared collections exits 77 (a skip) when KESTRUM_SHARED_DATA lacks one
# that HASH_FILE has hashes of, after checking those it has.
set -euo pipefail
kestrum=$(realpath "$1")
mode=$2
hash_file=$3
which=$4
shift 4
ours_dir="$(cd "$(dirname "$0")/.." && pwd)/tests/data"
data=${KESTRUM_SHARED_DATA:-}
capacities=(1000 50000 800000 20000000)

corpora=()
missing=()
if [ "$which" = ours ] || [ "$which" = all ]; then corpora+=("$ours_dir"/*.pgn.zst); fi
if [ "$which" = shared ] || [ "$which" = all ]; then
  # The shared collections are those of the hash file (to record: those of the folder) that are
  # not ours.
  if [ "$mode" = record ]; then
    names=$(cd "${data:-/nonexistent}" 2>/dev/null && ls -- *.pgn.zst 2>/dev/null || true)
  else
    names=$(awk '{print $1}' "$hash_file" | sort -u)
  fi
  for name in $names; do
    [ -e "$ours_dir/$name" ] && continue
    if [ -n "$data" ] && [ -f "$data/$name" ]; then corpora+=("$data/$name"); else missing+=("$name"); fi
  done
fi
if [ ${#corpora[@]} -eq 0 ] && [ ${#missing[@]} -eq 0 ]; then
  echo "no collection to hash: $which"
  exit 1
fi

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
  # The notes on standard error are not hashed; they are shown when the run fails.
  if ! (cd "$dir" && zstdcat "$corpus" | env "${env[@]}" "$kestrum" "$@" "$capacity" >stdout 2>stderr); then
    echo "kestrum failed on $(basename "$corpus") at $capacity cells, $threads threads:" >&2
    cat "$dir/stderr" >&2
    return 1
  fi
  local book_sha out_sha
  # The book: the one file the run wrote beside its standard output.
  book_sha=$(find "$dir" -maxdepth 1 -type f ! -name stdout ! -name stderr -exec cat {} + |
    sha256sum | cut -d' ' -f1)
  # A progress line: three right-aligned counters, a percent sign and 26 backspaces.
  out_sha=$(perl -pe 's/ *\d+ +\d+ +\d+%\x08{26}//g' "$dir/stdout" | sha256sum | cut -d' ' -f1)
  echo "$(basename "$corpus") $capacity $threads $book_sha $out_sha"
  rm -rf "$dir"
}

results="$work/results"
: >"$results"
pids=()
for corpus in "${corpora[@]}"; do
  for capacity in "${capacities[@]}"; do
    for threads in 1 all; do
      run_one "$corpus" "$capacity" "$threads" "$@" >>"$results.$(basename "$corpus")-$capacity-$threads" &
      pids+=($!)
    done
  done
done
for pid in "${pids[@]}"; do wait "$pid"; done
[ ${#pids[@]} -eq 0 ] || cat "$results".* | sort >"$results"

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
run_names="$work/names"
for corpus in "${corpora[@]}"; do basename "$corpus"; done | sed 's/$/ /' >"$run_names"
if [ "$mode" = record ]; then
  touch "$hash_file"
  { grep -v -F -f "$run_names" "$hash_file" || true; cat "$work/reference"; } | sort >"$work/new"
  cp "$work/new" "$hash_file"
  echo "recorded $(wc -l <"$work/reference") hashes in $hash_file"
else
  # Only the collections run are compared.
  grep -F -f "$run_names" "$hash_file" >"$work/expected" || true
  if ! diff "$work/expected" "$work/reference"; then
    echo "hashes differ from $hash_file"
    status=1
  elif [ -s "$work/reference" ]; then
    echo "all $(wc -l <"$work/reference") hashes as recorded:" \
      "$(for corpus in "${corpora[@]}"; do basename "$corpus"; done | tr '\n' ' ')"
  fi
fi
if [ $status -eq 0 ] && [ ${#missing[@]} -gt 0 ]; then
  echo "needs $(sed 's/ /, /g' <<<"${missing[*]}") from KESTRUM_SHARED_DATA"
  exit 77
fi
exit $status
