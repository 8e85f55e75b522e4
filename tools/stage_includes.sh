#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a file of the book builder includes a header of a later stage, or when the rules core
# includes the builder: the stages run threads, input, cells, output, read, parallel, run (see
# src/book/CMakeLists.txt), and each includes only from itself and the stages before it.
# Usage: tools/stage_includes.sh
set -euo pipefail
cd "$(dirname "$0")/.."
stages=(threads input cells output read parallel run)
rank() {
  local i
  for i in "${!stages[@]}"; do [ "${stages[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo -1
}
bad=0
for f in $(git ls-files 'src/book/*.h' 'src/book/*.cpp'); do
  stage=$(echo "$f" | cut -d/ -f3)
  own=$(rank "$stage")
  if [ "$own" -lt 0 ]; then echo "$f: not in a stage folder"; bad=1; continue; fi
  while IFS= read -r line; do
    to=$(echo "$line" | sed -E 's|.*"book/([a-z_]+)/.*|\1|')
    if [ "$(rank "$to")" -gt "$own" ] || [ "$(rank "$to")" -lt 0 ]; then
      echo "$f: includes a later stage: $line"
      bad=1
    fi
  done < <(grep -E '^#include "book/' "$f" || true)
done
if git grep -q -E '^#include "book/' -- 'src/chess/*'; then
  echo "src/chess includes the book builder:"; git grep -n -E '^#include "book/' -- 'src/chess/*'
  bad=1
fi
[ "$bad" -eq 0 ] && echo "stage includes: one-way"
exit "$bad"
