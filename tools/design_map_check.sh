#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when doc/DESIGN.md's file map ("## Where the code is") names a folder or file that does
# not exist, when it leaves out a folder of src/ or a stage folder of the builder, or when the
# note names in backticks a source file (.h, .cpp) that no folder holds.
# In the map a line starts with a folder, or continues the one above; a name lies in the folder of
# its line, or, when it holds a '/', may be a path from the top of the project.
# Usage: tools/design_map_check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
note=doc/DESIGN.md
bad=0
map=$(awk '/^## Where the code is/ { on = 1 } on && /^```/ { n++; next } on && n == 1' "$note")
[ -n "$map" ] || { echo "$note: no file map"; exit 1; }
folder=
while IFS= read -r line; do
  if [[ "$line" =~ ^([^[:space:]]+/) ]]; then
    folder=${BASH_REMATCH[1]}
    [ -d "$folder" ] || { echo "$note: the map names $folder, which does not exist"; bad=1; }
  fi
  for name in $(echo "$line" | grep -oE '[A-Za-z0-9_./-]+\.(h|cpp|sh|py|cmake|md)' || true); do
    path=$folder$name
    [[ "$name" == */* && ! -e "$path" ]] && path=$name
    [ -e "$path" ] || { echo "$note: the map names $path, which does not exist"; bad=1; }
  done
done <<< "$map"
for stage in src/*/ src/book/*/; do
  grep -q "^$stage" <<< "$map" || { echo "$note: the map leaves out $stage"; bad=1; }
done
for name in $(grep -oE '`[A-Za-z0-9_./-]+\.(h|cpp)`' "$note" | tr -d '`' | sort -u); do
  if [[ "$name" == */* ]]; then
    [ -e "$name" ] || { echo "$note: names $name, which does not exist"; bad=1; }
  elif [ -z "$(git ls-files "*/$name" "$name")" ]; then
    echo "$note: names $name, which no folder holds"; bad=1
  fi
done
[ "$bad" -eq 0 ] && echo "design note's file map: every name exists"
exit "$bad"
