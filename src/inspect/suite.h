// SPDX-License-Identifier: MIT
// kestrum-book suite on any source of moves: a book (run_suite, in commands.h) or an explorer
// database (suite_explorer.cpp).
#pragma once

#include "inspect/command_line.h"
#include "inspect/suite_positions.h"

namespace inspect {

// Whether the suite's -o FILE could be written, asked before any work. Returns 1, or 0 after
// saying why.
int check_suite_output(const SuiteOptions& options);

// Makes the suite of options from the moves of source, whose counts are of kind, and writes it;
// returns the exit status. A source that fails has said why.
int run_suite_on(const SuiteOptions& options, SuiteMoveSource& source, SuiteCount kind);

}  // namespace inspect
