// SPDX-License-Identifier: MIT
// kestrum-book: looks inside an opening book that kestrum built (probe, tree, dump, stats,
// verify) and merges two books. Usage: kestrum-book [--book FILE] COMMAND [ARGUMENTS]
#include <csignal>
#include <cstdio>
#include <cstring>

#include "book/output/book_format.h"
#include "inspect/command_line.h"
#include "inspect/commands.h"
#include "inspect/explorer_commands.h"
#include "inspect/serve.h"
#include "inspect/usage.h"

int main(int argc, char** argv) {
  // A reader that went away (kestrum-book dump | head -1) fails the writes to standard output,
  // which ends the command with status 3, instead of killing it in the middle of a merge.
  signal(SIGPIPE, SIG_IGN);
  if (argc >= 2 && std::strcmp(argv[1], "--explorer") == 0) {
    return inspect::run_explorer_command(argc, argv);
  }
  inspect::Options options;
  const inspect::UsageResult usage = inspect::parse_command_line(argc, argv, options);
  if (usage.error != inspect::UsageError::NONE) {
    inspect::print_usage_error(usage);
    return inspect::EXIT_BAD_COMMAND_LINE;
  }
  // Help and the version are all the output of their runs: failing to write them is failing.
  if (options.command == inspect::Command::HELP) {
    inspect::print_command_usage(options.help_for, stdout);
    return inspect::finish_output(inspect::EXIT_DONE, inspect::EXIT_NOT_FOUND_OR_BAD_FILE);
  }
  if (options.command == inspect::Command::VERSION) {
    std::printf("kestrum-book %s\n", KESTRUM_VERSION);
    return inspect::finish_output(inspect::EXIT_DONE, inspect::EXIT_NOT_FOUND_OR_BAD_FILE);
  }
  // serve runs until it is stopped; only it links the HTTP library.
  if (options.command == inspect::Command::SERVE) return inspect::run_serve(options);
  // merge writes its output through a temporary file, which an interrupted merge removes.
  book::remove_temp_file_on_signals();
  const int status = inspect::run_command(options);
  // A report that could not be written out is no report, whatever the command found.
  return inspect::finish_output(status, inspect::EXIT_OUTPUT_FAILED);
}
