// SPDX-License-Identifier: MIT
// The toolbox's commands. probe and tree check the book where their lookups read it, and merge
// each record as it takes it, so that none of them reads a whole book to answer; dump and stats
// show whatever a readable file holds and then report its first fault; verify reports only that.
// Nothing is written except by merge. Reports go to standard output, errors (the command line, the
// FEN, the moves, a book that cannot be used) to standard error.
#include "inspect/commands.h"

#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace inspect {

// Carries out a parsed command: run_command picks the handler, whose result is the exit status.
// For the commands that read either format, the file is loaded into a Book and read_as_polyglot
// then decides whether a PolyglotBook views the same bytes, so that Book must outlive the view.
// Lookups leave a fault in the book's path_fault rather than return it; probe and tree therefore
// search first, ask book_faulted next, and only then believe an empty result. Helpers that load or
// set up return 1 or 0 and have printed the reason by then. The functions after the unnamed
// namespaces lend these steps to other callers.
void error(const char* format, ...) {
  std::fputs("kestrum-book: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

// Call this after the last output. A full disk or a closed pipe may show only when the buffer is
// flushed, and ferror catches a write that failed earlier although the last flush succeeded.
int finish_output(int status, int failed) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  // errno may be 0 when only the stream's flag remembers the failure; EIO then supplies a
  // meaningful text.
  error("cannot write standard output: %s\n", std::strerror(errno != 0 ? errno : EIO));
  return failed;
}

int run_command(const Options& options) {
  switch (options.command) {
    case Command::PROBE: return run_probe(options);
    case Command::TREE: return options.pgn ? run_pgn_tree(options) : run_tree(options);
    case Command::DUMP: return run_dump(options);
    case Command::STATS: return run_stats(options);
    case Command::VERIFY: return run_verify(options);
    case Command::MERGE: return run_merge(options);
    case Command::SUITE: return run_suite(options);
    case Command::HELP:
    case Command::VERSION:
    case Command::SERVE: break;
  }
  assert(false);
  return EXIT_BAD_COMMAND_LINE;
}

}  // namespace inspect
