#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds kestrum with its tests (warnings as errors) in `build`, runs every test, and ends with a
# line that says which tests skipped and why. engine-2k and variants-2k are in tests/data; the
# tests of the large and third-party game collections read KESTRUM_SHARED_DATA, or ../shared/data
# when it is not set and that folder exists, and skip without them.
# Usage: scripts/test.sh [ctest option ...]   (for example -R Threads, to run some tests only)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
if [ -z "${KESTRUM_SHARED_DATA:-}" ] && [ -d ../shared/data ]; then
  KESTRUM_SHARED_DATA="$(cd ../shared/data && pwd)"
  export KESTRUM_SHARED_DATA
fi
scripts/configure.sh
cmake --build build
status=0
rm -f build/Testing/junit.xml
ctest --test-dir build --output-on-failure --no-tests=error -j "$(nproc)" \
  --output-junit "$PWD/build/Testing/junit.xml" "$@" || status=$?
tools/skip_summary.sh build/Testing/junit.xml
exit $status
