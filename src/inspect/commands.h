// SPDX-License-Identifier: MIT
// The toolbox's commands: each runs one subcommand, prints its report to standard output and its
// errors to standard error, and gives the exit status. The only part of inspect_core that prints.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "chess/position.h"
#include "inspect/book_reader.h"
#include "inspect/command_line.h"
#include "inspect/polyglot_reader.h"

namespace inspect {

// Exit statuses of kestrum-book.
constexpr int EXIT_DONE = 0;
constexpr int EXIT_NOT_FOUND_OR_BAD_FILE = 1;  // no book moves, a fault, an unusable file
constexpr int EXIT_BAD_COMMAND_LINE = 2;       // usage, FEN or move
constexpr int EXIT_OUTPUT_FAILED = 3;          // standard output could not be written

// Writes an error, after the program's name, on standard error.
[[gnu::format(printf, 1, 2)]] void error(const char* format, ...);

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
// Requires: options came from a parse_command_line without error, and command is none of HELP,
// VERSION and SERVE.
int run_command(const Options& options);

// What the commands that search a book share with tree --pgn and serve.
//
// Loads the book of options: a kestrum book into book, or a polyglot book (by --polyglot or by
// its form) into both. Returns 1 when it is loaded, else 0 after saying why. Its lookups check
// what they read; searched_book_faulted says whether they met a fault.
int load_searchable_book(const Options& options, Book& book, PolyglotBook& polyglot,
                         bool& is_polyglot);
// The same, checking the whole book at once: returns 1 when it is well-formed, else 0 after
// saying why. Lookups in a well-formed book change nothing, so threads may share it.
int load_checked_book(const Options& options, Book& book, PolyglotBook& polyglot,
                      bool& is_polyglot);
// Whether the lookups in the book met a fault; if so, says which.
bool searched_book_faulted(const Options& options, const Book& book, const PolyglotBook& polyglot,
                           bool is_polyglot);
// Sets pos up from the FEN or the moves of options and sets number to the full-move number of
// the position reached. Returns 1 when set up, else 0 after saying why.
int set_up_searched_position(const Options& options, chess::Position& pos, int& number);
// The full-move number of a FEN: 1 when it has none, 0 when it lies outside what a FEN may give.
int fen_full_move_number(const std::string& fen);
// The polyglot key of pos, set up from options.fen (or options.moves): the FEN's castling field
// takes away the rights it does not name from pos, and its en passant field counts in the key.
uint64_t fen_polyglot_key(const Options& options, chess::Position& pos);

// tree --pgn (tree_pgn.cpp).
int run_pgn_tree(const Options& options);

}  // namespace inspect
