// SPDX-License-Identifier: MIT
// Command line of kestrum-book: which subcommand runs, on which book, with which arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "book/output/book_format.h"
#include "inspect/suite_options.h"

namespace inspect {

constexpr int DEFAULT_TREE_DEPTH = 6;
// tree stops after this many lines unless --max-lines says otherwise.
constexpr uint64_t DEFAULT_TREE_LINES = 100000;
constexpr uint64_t MAX_TREE_LINES = 1000000000000;
// serve listens on this port, or on the next free one of SERVE_PORT_TRIES, unless --port says.
constexpr int DEFAULT_SERVE_PORT = 8080;
constexpr int SERVE_PORT_TRIES = 20;
constexpr const char* DEFAULT_SERVE_HOST = "127.0.0.1";

enum class Command { HELP, VERSION, PROBE, TREE, DUMP, STATS, VERIFY, MERGE, SERVE, SUITE };

struct Options {
  Command command = Command::HELP;
  // HELP: the command whose usage is asked for (COMMAND --help, help COMMAND), or HELP for the
  // usage of the whole program.
  Command help_for = Command::HELP;
  const char* book_path = book::BOOK_FILE_NAME;  // --book; every command but merge reads it
  bool polyglot = false;                         // --polyglot: read the book as a polyglot book
  // probe and tree: the FEN, its fields joined by spaces as a shell split them; empty for the
  // initial position.
  std::string fen;
  // probe and tree --moves: the move text played from the initial position, its words joined
  // by spaces.
  bool from_moves = false;
  std::string moves;
  int depth = DEFAULT_TREE_DEPTH;           // tree --depth
  uint64_t max_lines = DEFAULT_TREE_LINES;  // tree --max-lines
  bool pgn = false;                         // tree --pgn: the tree as one PGN game
  double min_share = 0;                     // tree --min-share: in percent, 0 takes every move
  int port = -1;                            // serve --port: 0 any free port, -1 the default
  const char* host = DEFAULT_SERVE_HOST;    // serve --host
  bool open_browser = false;                // serve --open
  const char* merge_inputs[2] = {nullptr, nullptr};
  const char* merge_output = book::BOOK_FILE_NAME;  // merge -o
  SuiteOptions suite;                               // suite (suite_command_line.cpp)
};

// What is wrong with a command line.
enum class UsageError {
  NONE,
  NO_COMMAND,
  UNKNOWN_COMMAND,         // word: the word in place of the command
  UNKNOWN_OPTION,          // word: the option
  MISSING_VALUE,           // word: the option without its value
  REPEATED_OPTION,         // word: the option given a second time
  OPTION_OF_NO_COMMAND,    // word: an option before the command that only a command takes
  OPTION_NOT_FOR_COMMAND,  // word: an option that the command does not take
  BAD_DEPTH,               // word: the value of --depth
  BAD_MAX_LINES,           // word: the value of --max-lines
  BAD_MIN_SHARE,           // word: the value of --min-share
  BAD_PORT,                // word: the value of --port
  FEN_AND_MOVES,           // a FEN and --moves together
  EXTRA_ARGUMENT,          // word: an argument of a command that takes none
  MERGE_BOOK_COUNT,        // merge without exactly two books
  MERGE_WITH_BOOK,         // merge with --book
  EMPTY_FILE_NAME,         // word: an option (--book, -o) whose file name is empty
  EMPTY_HOST,              // --host with an empty value
  VALUE_NOT_TAKEN,         // word: --option=value for an option that takes no value
  // suite's (their texts: suite_usage_error_text):
  BAD_PLY,            // word: the value of --ply
  BAD_MIN_GAMES,      // word: the value of --min-games
  BAD_COUNT,          // word: the value of --count
  BAD_FORMAT,         // word: the value of --format
  BAD_SEARCH_DEPTH,   // word: the value of suite's --depth
  BAD_NODES,          // word: the value of --nodes
  BAD_WINDOW,         // word: the value of --window
  BAD_JOBS,           // word: the value of --jobs
  BAD_TIMEOUT,        // word: the value of --timeout
  NO_PLY,             // suite without --ply
  NEEDS_EVAL,         // word: an option of the engine's search without --eval
  DEPTH_AND_NODES,    // --depth and --nodes together
  BOOK_AND_EXPLORER,  // --book and --explorer together
};

struct UsageResult {
  UsageError error;
  const char* word;                  // the argument at fault, or nullptr
  const char* suggestion = nullptr;  // UNKNOWN_COMMAND, UNKNOWN_OPTION: the nearest known one
};

// The options of suite, for the nearest option to a slip.
constexpr const char* SUITE_OPTION_NAMES[] = {
    "--book", "--explorer", "--ply",   "--min-games", "--count", "--format",  "-o",
    "--eval", "--depth",    "--nodes", "--window",    "--jobs",  "--timeout", "--polyglot"};

// Reads argv[1..argc) into options, through one table of options: an option's value in the next
// word or after '=' (--depth=8). Returns NONE when they form a command (HELP for -h, --help or
// help, with the command they ask about in help_for; VERSION for --version), else the first
// fault. The strings stay owned by argv.
UsageResult parse_command_line(int argc, const char* const* argv, Options& options);

// Reads the arguments of suite, argv[first..argc), into options.suite, and --book and --polyglot
// among them into options (--book only when book_given is false). Returns NONE or the first fault.
UsageResult parse_suite_command_line(int argc, const char* const* argv, int first, bool book_given,
                                     Options& options);
// The text of a fault of suite's command line, a printf format with one %s for its word; nullptr
// for the other faults.
const char* suite_usage_error_text(UsageError error);

}  // namespace inspect
