// SPDX-License-Identifier: MIT
// kestrum --explorer: the run that builds or adds to an opening explorer database instead of a
// book (src/explorer), its messages and its exit status.
#pragma once

#include "book/run/command_line.h"

namespace book {

// Runs the build of options.explorer with `threads` threads. Returns the exit status: 0 when the
// games were added, 1 when nothing was (refused, failed, or no game), having said why on standard
// error.
int run_explorer(const Options& options, int threads);

}  // namespace book
