// SPDX-License-Identifier: MIT
// kestrum-book serve: a web server on the loopback address that shows the book on a board.
#pragma once

#include "inspect/command_line.h"

namespace inspect {

// Serves the book of options until SIGINT, SIGTERM or SIGHUP; returns the exit status.
int run_serve(const Options& options);

}  // namespace inspect
