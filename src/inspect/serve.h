// SPDX-License-Identifier: MIT
// kestrum-book serve: a web server on the loopback address that shows the book on a board.
#pragma once

#include "inspect/command_line.h"

namespace inspect {

// Serves the book of options until SIGINT, SIGTERM or SIGHUP; returns the exit status.
int run_serve(const Options& options);

class Routes;
// Serves routes on options.host and options.port (the first free port from the default when
// none is given), opening the browser when options.open_browser says so, until SIGINT, SIGTERM
// or SIGHUP; what names what is served in the line that says where. Returns the exit status.
int serve_routes(const Routes& routes, const Options& options, const char* what);

}  // namespace inspect
