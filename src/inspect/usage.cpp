// SPDX-License-Identifier: MIT
// kestrum-book's usage texts.
#include "inspect/usage.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "inspect/book_walk.h"
#include "inspect/commands.h"

namespace inspect {

namespace {

// Holds the help texts as constants and writes them with the program's own names and limits filled
// in at print time. print_usage writes the summary of the commands; print_command_usage looks up
// one entry of a table and falls back on print_usage; both end with the exit statuses below.
// print_usage_error stands apart: it turns the outcome of reading a command line into one message
// on standard error. Several texts are printf formats, so a conversion changed in one of them has
// to be matched by the arguments where it is printed.
constexpr const char* EXIT_STATUS_TEXT =
    "Exit status: 0 done; 1 no book moves, a fault, a book or output file that\n"
    "cannot be read, written or is malformed, or an engine that failed; 2 a bad\n"
    "command line, FEN or move; 3 standard output could not be written.\n";

// The usage of one command: its synopsis and what it does.
struct CommandUsage {
  Command command;
  // A printf format for TREE, MERGE and SERVE, to which print_command_usage passes arguments, and
  // plain text for the other commands. A literal percent sign has to be doubled in the three
  // formats but not in the plain texts.
  const char* text;
};
// Searched from the front by command, so the order of the entries does not matter to the lookup,
// and of two entries for one command only the first would be printed. The defaults of tree, merge
// and serve come from constants, while those of suite (depth 12, 60 seconds) are words of the text
// and do not follow a change made elsewhere.
constexpr CommandUsage COMMAND_USAGES[] = {
    {Command::PROBE,
     "Usage: kestrum-book [--book FILE] [--polyglot] probe [FEN]\n"
     "       kestrum-book [--book FILE] [--polyglot] probe --moves MOVE...\n"
     "The book moves of a position: the FEN's (default: the initial position), or\n"
     "the one that the moves reach from the initial position (\"e4 c5 Nf3\",\n"
     "\"1.e4 c5 2.Nf3\", or PGN move text; \"nf3\" is the knight's move).\n"},
    {Command::TREE,
     "Usage: kestrum-book [--book FILE] [--polyglot] tree [--depth N] [--max-lines L]\n"
     "                    [--min-share P] [--pgn] [FEN | --moves MOVE...]\n"
     "The tree of book moves from a position (as for probe), N plies deep (default\n"
     "%d, at most %d), at most L lines (default %llu), and in a polyglot book only\n"
     "the moves of at least P percent of their position's weight. --pgn writes it as\n"
     "one PGN game: the heaviest move continues the line, the others are variations.\n"},
    {Command::DUMP,
     "Usage: kestrum-book [--book FILE] [--polyglot] dump\n"
     "Every record: index, key, move code, squares (polyglot: and weight, learn);\n"
     "then the book's first fault, if it has one, on standard error.\n"},
    {Command::STATS,
     "Usage: kestrum-book [--book FILE] [--polyglot] stats\n"
     "Records, keys, moves per key, key range, file size, and whether the book is\n"
     "well-formed.\n"},
    {Command::VERIFY,
     "Usage: kestrum-book [--book FILE] [--polyglot] verify\n"
     "Checks the whole book's format: prints its first fault, or ok.\n"},
    {Command::MERGE,
     "Usage: kestrum-book [--polyglot] merge A B [-o OUT]\n"
     "Writes the union of books A and B, both kestrum books or both polyglot books\n"
     "(whose weights of a move in both are added), to OUT (default %s), through a\n"
     "temporary file renamed over OUT once complete; a file at OUT that is no book\n"
     "of that format is not replaced.\n"},
    {Command::SERVE,
     "Usage: kestrum-book [--book FILE] [--polyglot] serve [--port N] [--host ADDR]\n"
     "                    [--open]\n"
     "A web page to browse the book on a board, and its JSON interface, at\n"
     "http://127.0.0.1:%d/ or the next free port (--port 0: any free port); --open\n"
     "starts the desktop's browser. Runs until interrupted.\n"},
    {Command::SUITE,
     "Usage: kestrum-book [--book FILE] [--polyglot] suite --ply N[-M] [--min-games K]\n"
     "                    [--count C] [--format epd|pgn] [-o FILE]\n"
     "                    [--eval ENGINE [--depth D | --nodes N] [--window A:B]\n"
     "                     [--jobs J] [--timeout S]]\n"
     "The positions that the book's moves reach at ply N (or N to M), each once, most\n"
     "popular first (ties by key), at least K of them (default 1) and at most C, as\n"
     "EPD lines (default) or PGN games, to FILE (default: standard output), whole or\n"
     "not at all. --eval scores each with the UCI engine ENGINE, J at once (default:\n"
     "one a core), to depth D (default 12) or N nodes, S seconds at most a position\n"
     "(default 60), and keeps those whose score for the side to move lies in A..B\n"
     "centipawns or in -B..-A (never a mate). kestrum-book --explorer DIR suite\n"
     "makes the suite of an explorer database's games, chosen by --speeds, --ratings,\n"
     "--since and --until.\n"},
};

}  // namespace

void print_usage(std::FILE* out) {
  // The arguments fill the conversions in order: the book's file name in the heading, then the
  // default depth, greatest depth and default line limit under tree, the file name again under
  // merge, and the port under serve. A line with a conversion that moves has to take its argument
  // along.
  std::fprintf(
      out,
      "Usage: kestrum-book [--book FILE] [--polyglot] COMMAND [ARGUMENTS]\n"
      "Looks inside an opening book that kestrum built (FILE: default %s)\n"
      "or a polyglot book (--polyglot, or recognised by its form).\n"
      "  probe [FEN]             book moves of a position (default: the initial one)\n"
      "  probe --moves MOVE...   book moves after these moves from the initial position\n"
      "                          (\"e4 c5 Nf3\", \"1.e4 c5 2.Nf3\", or PGN move text)\n"
      "  tree [--depth N] [--max-lines L] [--min-share P] [--pgn]\n"
      "       [FEN | --moves MOVE...]\n"
      "                          tree of book moves from a position, N plies deep\n"
      "                          (default %d, at most %d), at most L lines (default %llu)\n"
      "                          and moves of at least P percent (polyglot books);\n"
      "                          --pgn: as one PGN game, the moves as variations\n"
      "  dump                    every record: index, key, move code, squares\n"
      "                          (polyglot: and weight, learn)\n"
      "  stats                   records, keys, moves per key, key range, file size\n"
      "  verify                  checks the format: the first fault, or ok\n"
      "  merge A B [-o OUT]      writes the union of books A and B to OUT (default\n"
      "                          %s); polyglot books: their weights added\n"
      "  serve [--port N] [--host ADDR] [--open]\n"
      "                          a web page to browse the book on a board, at\n"
      "                          http://127.0.0.1:%d/ or the next free port\n"
      "  suite --ply N[-M] [--min-games K] [--count C] [--format epd|pgn] [-o FILE]\n"
      "        [--eval ENGINE [--depth D | --nodes N] [--window A:B] [--jobs J]]\n"
      "                          the positions of plies N to M, most popular first,\n"
      "                          as EPD or PGN, scored by a UCI engine if asked\n"
      "  help [COMMAND]          prints this text, or the usage of COMMAND\n"
      "                          (as COMMAND --help does)\n"
      "  --version               prints the version\n",
      book::BOOK_FILE_NAME, DEFAULT_TREE_DEPTH, MAX_TREE_DEPTH, ull(DEFAULT_TREE_LINES),
      book::BOOK_FILE_NAME, DEFAULT_SERVE_PORT);
  std::fputs(EXIT_STATUS_TEXT, out);
}

void print_command_usage(Command command, std::FILE* out) {
  for (const CommandUsage& usage : COMMAND_USAGES) {
    if (usage.command != command) continue;
    // Each format takes arguments of its own, so each has its own call. Here they are two ints
    // and, for %llu, an unsigned long long, hence the ull.
    if (command == Command::TREE) {
      std::fprintf(out, usage.text, DEFAULT_TREE_DEPTH, MAX_TREE_DEPTH, ull(DEFAULT_TREE_LINES));
    } else if (command == Command::MERGE) {
      std::fprintf(out, usage.text, book::BOOK_FILE_NAME);
    } else if (command == Command::SERVE) {
      std::fprintf(out, usage.text, DEFAULT_SERVE_PORT);
    } else {
      // Not passed as a format, since a percent sign in the text would then be read as a
      // conversion.
      std::fputs(usage.text, out);
    }
    std::fputs(EXIT_STATUS_TEXT, out);
    // Leaving here also keeps the statuses from appearing twice, as print_usage below writes them
    // itself.
    return;
  }
  print_usage(out);
}

void print_usage_error(const UsageResult& usage) {
  // Where NDEBUG is defined this check is gone, and NONE goes on to the switch and prints "no
  // error".
  assert(usage.error != UsageError::NONE);
  const char* w = usage.word;
  // The message is built from pieces: this prefix, the text of one case without a newline, and the
  // closing fputs, whose text begins with the newline that ends the message.
  std::fputs("kestrum-book: ", stderr);
  switch (usage.error) {
    case UsageError::NONE: std::fprintf(stderr, "no error"); break;
    case UsageError::NO_COMMAND: std::fprintf(stderr, "no command given"); break;
    case UsageError::UNKNOWN_COMMAND:
      std::fprintf(stderr, "unknown command %s", w);
      // A null suggestion means there is none, and the message stops after the word.
      if (usage.suggestion) std::fprintf(stderr, "; did you mean %s?", usage.suggestion);
      break;
    case UsageError::UNKNOWN_OPTION:
      // Leaves out a value attached to the option: strcspn counts the characters before the first
      // '=', and %.*s prints that many, so "--dept=5" gives 6 and prints --dept. Without an '='
      // the count is the whole length. The cast is needed because a precision must be an int.
      std::fprintf(stderr, "unknown option %.*s", int(std::strcspn(w, "=")), w);
      if (usage.suggestion) std::fprintf(stderr, "; did you mean %s?", usage.suggestion);
      break;
    case UsageError::VALUE_NOT_TAKEN:
      // This case requires a word with an '=' in it, as strchr returns null without one. For
      // "--pgn=yes" the name is the first 5 characters, --pgn, and the value begins one past the
      // '=': yes.
      std::fprintf(stderr, "option %.*s takes no value, not \"%s\"", int(std::strcspn(w, "=")), w,
                   std::strchr(w, '=') + 1);
      break;
    case UsageError::MISSING_VALUE: std::fprintf(stderr, "option %s needs a value", w); break;
    case UsageError::REPEATED_OPTION: std::fprintf(stderr, "option %s given twice", w); break;
    case UsageError::OPTION_OF_NO_COMMAND:
      std::fprintf(stderr, "option %s belongs after its command", w);
      break;
    case UsageError::OPTION_NOT_FOR_COMMAND:
      std::fprintf(stderr, "option %s does not go with this command", w);
      break;
    case UsageError::BAD_DEPTH:
      std::fprintf(stderr, "--depth \"%s\": the depth is a number of plies from 1 to %d", w,
                   MAX_TREE_DEPTH);
      break;
    case UsageError::BAD_MAX_LINES:
      std::fprintf(stderr, "--max-lines \"%s\": the limit is a number of lines from 1 to %llu", w,
                   ull(MAX_TREE_LINES));
      break;
    case UsageError::BAD_MIN_SHARE:
      std::fprintf(stderr, "--min-share \"%s\": the share is a percentage from 0 to 100", w);
      break;
    case UsageError::BAD_PORT:
      std::fprintf(stderr, "--port \"%s\": the port is a number from 0 (any free one) to 65535", w);
      break;
    case UsageError::FEN_AND_MOVES:
      std::fprintf(stderr, "a FEN and --moves together: give one of them");
      break;
    case UsageError::EXTRA_ARGUMENT:
      std::fprintf(stderr, "this command takes no argument, not \"%s\"", w);
      break;
    case UsageError::MERGE_BOOK_COUNT:
      std::fprintf(stderr, "merge takes two books, A and B");
      break;
    case UsageError::MERGE_WITH_BOOK:
      std::fprintf(stderr, "merge reads the two books it names: --book does not go with it");
      break;
    case UsageError::EMPTY_FILE_NAME:
      std::fprintf(stderr, "option %s needs a file name, not an empty word", w);
      break;
    case UsageError::EMPTY_HOST:
      std::fprintf(stderr, "--host needs an address, not an empty word");
      break;
    // Errors without a case above take their text from suite_usage_error_text. That text is the
    // format and the word its only argument, so it may hold one %s or none (a surplus argument is
    // ignored), and a literal percent sign in it must be doubled. A new error that is not suite's
    // needs a case above, or it ends up here.
    default: std::fprintf(stderr, suite_usage_error_text(usage.error), w); break;
  }
  // One line more, not the whole usage, which would push the error off the screen.
  std::fputs("\nTry 'kestrum-book --help' for the commands and options.\n", stderr);
}

}  // namespace inspect
