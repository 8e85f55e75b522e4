// kestrum-book: looks inside an opening book that kestrum built (probe, tree, dump, stats,
// verify) and merges two books. Usage: kestrum-book [--book FILE] COMMAND [ARGUMENTS]
#include <csignal>
#include <cstdio>

#include "book/book_format.h"
#include "inspect/command_line.h"
#include "inspect/commands.h"
#include "inspect/serve.h"

int main(int argc, char** argv) {
  // A reader that went away (kestrum-book dump | head -1) fails the writes to standard output,
  // which ends the command with status 1, instead of killing it in the middle of a merge.
  signal(SIGPIPE, SIG_IGN);
  inspect::Options options;
  const inspect::UsageResult usage = inspect::parse_command_line(argc, argv, options);
  if (usage.error != inspect::UsageError::NONE) {
    inspect::print_usage_error(usage);
    return inspect::EXIT_BAD_COMMAND_LINE;
  }
  if (options.command == inspect::Command::HELP) {
    inspect::print_usage(stdout);
    return inspect::EXIT_DONE;
  }
  if (options.command == inspect::Command::VERSION) {
    std::printf("kestrum-book %s\n", KESTRUM_VERSION);
    return inspect::EXIT_DONE;
  }
  // serve runs until it is stopped; only it links the HTTP library.
  if (options.command == inspect::Command::SERVE) return inspect::run_serve(options);
  // merge writes its output through a temporary file, which an interrupted merge removes.
  book::remove_temp_file_on_signals();
  const int status = inspect::run_command(options);
  // A report that could not be written out is no report.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return inspect::EXIT_NOT_FOUND_OR_BAD_FILE;
  return status;
}
