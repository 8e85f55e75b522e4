// Command line of kestrum-book: which subcommand runs, on which book, with which arguments.
#pragma once

#include <string>
#include <vector>

#include "book/book_file.h"

namespace inspect {

constexpr int DEFAULT_TREE_DEPTH = 6;

enum class Command { HELP, VERSION, PROBE, TREE, DUMP, STATS, VERIFY, MERGE };

struct Options {
  Command command = Command::HELP;
  const char* book_path = book::BOOK_FILE_NAME;  // --book; every command but merge reads it
  // probe and tree: the FEN, its fields joined by spaces as a shell split them; empty for the
  // initial position.
  std::string fen;
  // probe --moves: moves played from the initial position.
  bool from_moves = false;
  std::vector<const char*> moves;
  int depth = DEFAULT_TREE_DEPTH;  // tree --depth
  const char* merge_inputs[2] = {nullptr, nullptr};
  const char* merge_output = book::BOOK_FILE_NAME;  // merge -o
};

// Reads argv[1..argc) into options. Returns 1 when they form a command (HELP for -h or --help,
// VERSION for --version), 0 for a usage error. The strings stay owned by argv.
int parse_command_line(int argc, const char* const* argv, Options& options);

}  // namespace inspect
