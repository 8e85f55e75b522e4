#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints one line that says how many tests of a ctest run skipped and why, from the run's JUnit
# file (ctest --output-junit): for each reason, how many tests gave it. A GoogleTest case's
# reason is the message of its GTEST_SKIP; a script's, the last line it printed. Those that need
# collections from KESTRUM_SHARED_DATA are counted together.
# Usage: tools/skip_summary.sh JUNIT_FILE
set -euo pipefail
junit=$1
if [ ! -f "$junit" ]; then
  echo "no test report in $junit: skips not counted"
  exit 0
fi
awk -v SHARED='@shared' '
  function unescape(s) {
    gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
    gsub(/&amp;/, "\\&", s)
    return s
  }
  /<testcase / {
    total++
    skipped = $0 ~ /status="notrun"/
    reason = ""; last = ""; after_skip = 0
    next
  }
  /<\/testcase>/ {
    if (skipped) {
      if (reason == "") reason = last == "" ? "no reason given" : last
      reason = unescape(reason)
      # Those that need collections from KESTRUM_SHARED_DATA count as one reason.
      if (reason ~ /^needs .* from KESTRUM_SHARED_DATA$/) {
        sub(/^needs /, "", reason); sub(/ from KESTRUM_SHARED_DATA$/, "", reason)
        k = split(reason, names, ", ")
        for (i = 1; i <= k; i++)
          if (!(names[i] in shared)) {
            shared[names[i]] = 1
            shared_list = shared_list (shared_list == "" ? "" : ", ") names[i]
          }
        reason = SHARED
      }
      if (!(reason in count)) order[++reasons] = reason
      count[reason]++
      n++
    }
    skipped = 0
    next
  }
  skipped {
    line = $0
    sub(/^[ \t]*<system-out>/, "", line); sub(/<\/system-out>[ \t]*$/, "", line)
    if (after_skip && reason == "" && line !~ /^\[/) reason = line
    after_skip = line ~ /: Skipped$/
    if (line !~ /^\[/ && line !~ /^[ \t]*$/ && line !~ /^[ \t]*<skipped/) last = line
  }
  END {
    if (n == 0) { printf "skipped: none of %d tests\n", total; exit }
    if (SHARED in count) {
      named = "need " shared_list " from KESTRUM_SHARED_DATA"
      count[named] = count[SHARED]
      for (i = 1; i <= reasons; i++) if (order[i] == SHARED) order[i] = named
    }
    # The reasons given most first.
    for (i = 1; i <= reasons; i++)
      for (j = i + 1; j <= reasons; j++)
        if (count[order[j]] > count[order[i]]) { t = order[i]; order[i] = order[j]; order[j] = t }
    line = sprintf("skipped %d of %d tests (", n, total)
    for (i = 1; i <= reasons; i++) line = line sprintf("%s%d: %s", i == 1 ? "" : "; ", count[order[i]], order[i])
    print line ")"
  }' "$junit"
