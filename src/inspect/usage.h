// SPDX-License-Identifier: MIT
// kestrum-book's usage texts: the whole program's, each command's, and what is wrong with a
// command line.
#pragma once

#include <cstdio>

#include "inspect/command_line.h"

namespace inspect {

// The usage text: every command with its arguments, and the exit statuses.
void print_usage(std::FILE* out);
// The usage of one command (print_usage for HELP or VERSION), and the exit statuses.
void print_command_usage(Command command, std::FILE* out);

// Says on standard error what is wrong with the command line, in one line, then a line that points
// to --help.
// Requires: usage.error is not NONE.
void print_usage_error(const UsageResult& usage);

}  // namespace inspect
