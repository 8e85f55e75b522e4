#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds kestrum with its tests (warnings as errors) in `build` and runs every test. The tests
# that read the shared game collections use KESTRUM_SHARED_DATA, or ../shared/data when it is
# not set and that folder exists; without them they skip.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
if [ -z "${KESTRUM_SHARED_DATA:-}" ] && [ -d ../shared/data ]; then
  KESTRUM_SHARED_DATA="$(cd ../shared/data && pwd)"
  export KESTRUM_SHARED_DATA
fi
scripts/configure.sh
cmake --build build
ctest --test-dir build --output-on-failure --no-tests=error -j "$(nproc)"
