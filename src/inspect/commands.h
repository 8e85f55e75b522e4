// SPDX-License-Identifier: MIT
// The toolbox's commands: each runs one subcommand, prints its report to standard output and its
// errors to standard error, and gives the exit status. The commands (a file each: probe.cpp,
// tree.cpp, tree_pgn.cpp, dump.cpp, stats.cpp, verify.cpp, merge.cpp, serve.cpp) are the only part
// of inspect_core that prints; what they share is in usage.h, command_books.h and
// command_position.h.
#pragma once

#include <cstdint>

#include "inspect/command_line.h"

namespace inspect {

using ull = unsigned long long;

// Exit statuses of kestrum-book.
constexpr int EXIT_DONE = 0;
constexpr int EXIT_NOT_FOUND_OR_BAD_FILE = 1;  // no book moves, a fault, an unusable file
constexpr int EXIT_BAD_COMMAND_LINE = 2;       // usage, FEN or move
constexpr int EXIT_OUTPUT_FAILED = 3;          // standard output could not be written

// Writes an error, after the program's name, on standard error.
[[gnu::format(printf, 1, 2)]] void error(const char* format, ...);

// Flushes standard output. Returns status when all of it was written, else failed after saying
// so on standard error.
int finish_output(int status, int failed);

// Runs the command of options and returns the exit status.
// Requires: options came from a parse_command_line without error, and command is none of HELP,
// VERSION and SERVE.
int run_command(const Options& options);

// The commands that run_command runs; each returns the exit status.
int run_probe(const Options& options);     // probe.cpp
int run_tree(const Options& options);      // tree.cpp
int run_pgn_tree(const Options& options);  // tree --pgn, tree_pgn.cpp
int run_dump(const Options& options);      // dump.cpp
int run_stats(const Options& options);     // stats.cpp
int run_verify(const Options& options);    // verify.cpp
int run_merge(const Options& options);     // merge.cpp
int run_suite(const Options& options);     // suite.cpp

}  // namespace inspect
