// SPDX-License-Identifier: MIT
// kestrum's command line: the options, read through one table that also prints the usage, at
// most one buffer size among them, and what is wrong with a command line that is not accepted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "book/cells/cell_buffer.h"
#include "book/read/book_shape.h"
#include "book/read/game_filter.h"

namespace book {

struct Options {
  uint32_t capacity = DEFAULT_CAPACITY;
  bool capacity_given = false;     // a buffer size is on the command line
  int capacity_word = 0;           // its index in argv
  uint64_t memory = 0;             // --memory SIZE in bytes: the cap of a buffer sized to the input
  int threads = 0;                 // --threads N; 0 when not given
  const char* book = nullptr;      // -o FILE, --book FILE: the book of the own format to write
  bool pgn = false;                // --pgn: the standard PGN reader
  bool explain = false;            // --explain: how every game ended, on standard error
  const char* polyglot = nullptr;  // --polyglot FILE: the polyglot book to write
  bool help = false;               // -h or --help, anywhere
  bool version = false;            // --version
  GameFilter filter;               // the options that choose games: --min-elo to --no-bots
  const char* choice = nullptr;    // the first of them given
  std::vector<const char*> files;  // the files and folders to read, in order; "-" standard input
  bool recursive = false;          // -r: a folder's folders are read too
  bool quiet = false;              // --quiet: only errors and notes
  // The shape of the book: --max-ply, --only-white, --only-black, --weight, and what the end
  // keeps: --keep-all, --min-games, --min-score, --uniform.
  BookShape shape;
  BookSelection selection;
  const char* shaping = nullptr;  // the first of those options given
  // The first option given that polyglot make-book has too (--max-ply, --only-white,
  // --only-black, --min-games, --min-score, --uniform): make-book has no selection of moves.
  const char* make_book_option = nullptr;
  bool ply_limit_given = false;    // --max-ply
  const char* explorer = nullptr;  // --explorer DIR: builds or adds to the explorer database DIR
  bool force = false;              // --force: adds to it files that were added before
  const char* first_id = nullptr;  // --first-id N: the id of the first game added to it
};

// Whether a run of these options needs cells that count games (PolyglotCell, 16 bytes, also
// for a book of the own format): --min-games and --min-score do.
inline bool needs_game_counts(const Options& options) {
  return options.selection.min_games > 0 || options.selection.min_score > 0;
}

// What is wrong with a command line. `word` in UsageResult is the argument at fault, `option`
// the option whose value it is (or nullptr).
enum class UsageError {
  NONE,
  UNKNOWN_OPTION,     // word: the option
  MISSING_VALUE,      // option: the option at the end of the command line
  REPEATED_OPTION,    // option: the option given a second time
  NAME_LIKE_OPTION,   // option, word: an output name that begins with '-'
  NAME_LIKE_SIZE,     // option, word: an output name that reads as a buffer size
  NAME_OF_DIRECTORY,  // option, word: an output name that is empty or ends in '/'
  BAD_SIZE,           // word: a buffer size with other characters than digits
  SMALL_SIZE,         // word: a buffer size below MIN_CAPACITY
  SECOND_SIZE,        // word: a buffer size after another one
  SECOND_STDIN,       // "-" given a second time
  BAD_VALUE,          // option, word: a value that the option does not take
  NEEDS_PGN,          // option: an option that chooses games, without --pgn
  COLOR_ALONE,        // --color without --player
  REPERTOIRE_ALONE,   // --repertoire without --player
  SHAPE_NEEDS_PGN,    // option: an option that shapes the book, without --pgn
  EXCLUSIVE_OPTIONS,  // option, word: two options of which only one may be given
  VALUE_NOT_TAKEN,    // option, word: --option=value for an option that takes no value
  SIZING_NEEDS_PGN,   // option: --memory without --pgn
};

struct UsageResult {
  UsageError error = UsageError::NONE;
  const char* option = nullptr;
  const char* word = nullptr;
  const char* suggestion = nullptr;  // UNKNOWN_OPTION: the known option nearest to word, if any
};

// Reads argv[1..argc) into options: options anywhere, an option's value in the next word or
// after '=' (--max-ply=20), at most one buffer size (the first word that is a number), any other
// word a file to read; after "--" every word is a file. -h or --help anywhere sets help and ends
// the reading as accepted. Returns NONE when the command line is
// accepted, else its first fault. The strings stay owned by argv.
UsageResult parse_command_line(int argc, const char* const* argv, Options& options);

// The usage message of --help: the synopsis, the buffer size and how to choose it, one entry per
// option of the table, the environment and the exit statuses.
void print_usage(std::FILE* out);
// What is wrong, as one line "kestrum: ...", then a line that points to --help, on out.
// Requires: usage.error is not NONE.
void print_usage_error(std::FILE* out, const UsageResult& usage);

// Parses a memory size: digits, then K, M, G or T (powers of 1024, "iB" or "B" after them
// allowed) or nothing for bytes. Returns false for any other text or a size beyond 2^63.
bool parse_memory_size(const char* text, uint64_t& bytes);

// The command line argv[0, argc) again, for a note to rerun it, with capacity as its buffer size
// (in place of the one given, or after the program's name): "kestrum --pgn 11777 games.pgn", each
// word quoted for the shell when it needs to be.
std::string rerun_command(int argc, const char* const* argv, const Options& options,
                          uint64_t capacity);

// A buffer size: leading blanks and a '+' allowed, then digits and nothing else. A number beyond
// 32 bits reads as 2^32 - 1, whose allocation then fails. Returns false for any other text.
bool parse_capacity(const char* text, uint32_t& capacity);

}  // namespace book
