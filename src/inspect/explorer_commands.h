// SPDX-License-Identifier: MIT
// kestrum-book --explorer DIR COMMAND: the commands that ask an opening explorer database (probe,
// game, stats, polyglot), with their own command line.
#pragma once

namespace inspect {

// Runs kestrum-book --explorer DIR COMMAND [ARGUMENTS] from argv (argv[1] is "--explorer") and
// returns the exit status.
int run_explorer_command(int argc, const char* const* argv);

}  // namespace inspect
