// The toolbox's commands: each runs one subcommand, prints its report to standard output and its
// errors to standard error, and gives the exit status. The only part of inspect_core that prints.
#pragma once

#include <cstdio>

#include "inspect/command_line.h"

namespace inspect {

// Exit statuses of kestrum-book.
constexpr int EXIT_DONE = 0;
constexpr int EXIT_NOT_FOUND_OR_BAD_FILE = 1;  // no book moves, a fault, an unusable file
constexpr int EXIT_BAD_COMMAND_LINE = 2;       // usage, FEN or move
constexpr int EXIT_OUTPUT_FAILED = 3;          // standard output could not be written

// The usage text: every command with its arguments, and the exit statuses.
void print_usage(std::FILE* out);
// The usage of one command (print_usage for HELP or VERSION), and the exit statuses.
void print_command_usage(Command command, std::FILE* out);

// Flushes standard output. Returns status when all of it was written, else failed after saying
// so on standard error.
int finish_output(int status, int failed);

// Says on standard error what is wrong with the command line, then gives the usage text.
// Requires: usage.error is not NONE.
void print_usage_error(const UsageResult& usage);

// Runs the command of options and returns the exit status.
// Requires: options came from a parse_command_line without error, and command is neither HELP
// nor VERSION.
int run_command(const Options& options);

}  // namespace inspect
