// SPDX-License-Identifier: MIT
// kestrum-book --explorer DIR COMMAND: the commands that ask an opening explorer database (probe,
// game, stats, polyglot), with their own command line.
#pragma once

#include <memory>
#include <string>

#include "explorer/database.h"

namespace inspect {

// Opens the database in folder to read. Returns null after saying why.
std::unique_ptr<explorer::Database> open_explorer_database(const std::string& folder);

// kestrum-book --explorer DIR suite [ARGUMENTS] (suite_explorer.cpp): the suite of the games of
// the database. Returns the exit status.
int run_explorer_suite(int argc, const char* const* argv);

// Runs kestrum-book --explorer DIR COMMAND [ARGUMENTS] from argv (argv[1] is "--explorer") and
// returns the exit status.
int run_explorer_command(int argc, const char* const* argv);

}  // namespace inspect
