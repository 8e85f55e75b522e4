#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures the build folder `build` the one way that scripts/example.sh and scripts/test.sh
# share (Release, warnings as errors), so that the second builds only what the first did not.
# Usage: scripts/configure.sh [cmake option ...]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUM_WERROR=ON "$@" > /dev/null
