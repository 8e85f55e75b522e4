// SPDX-License-Identifier: MIT
// kestrum-book --explorer DIR suite: the suite of an explorer database, whose counts are games.
// The query's filters (--speeds, --ratings, --since, --until) are read here, the rest of the
// command line as suite reads it after a book.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "book/output/book_output.h"
#include "book/output/polyglot_book.h"
#include "explorer/keys.h"
#include "explorer/query.h"
#include "inspect/commands.h"
#include "inspect/explorer_commands.h"
#include "inspect/suite.h"
#include "inspect/usage.h"

namespace inspect {

namespace {

// The moves of a position that the games of the query played, each with its games.
class ExplorerMoveSource : public SuiteMoveSource {
 public:
  ExplorerMoveSource(explorer::Database& database, const explorer::QueryFilter& filter)
      : database_(database), filter_(filter) {}

  bool moves(const chess::Position& pos, const chess::Move* list, int32_t count, uint64_t,
             std::vector<SuiteMove>& moves) override {
    moves.clear();
    explorer::PositionSummary summary;
    std::string message;
    if (!explorer::summarize_position(database_, explorer::position_key(pos), filter_, summary,
                                      message)) {
      error("%s\n", message.c_str());
      return false;
    }
    for (const explorer::MoveSummary& m : summary.moves) {
      const uint64_t games = m.stats.games();
      if (games == 0) continue;
      for (int32_t j = 0; j < count; ++j) {
        if (book::encode_polyglot_move(list[j], pos.side_to_move) == m.move) {
          moves.push_back(SuiteMove{j, games});
          break;
        }
      }
    }
    return true;
  }

 private:
  explorer::Database& database_;
  const explorer::QueryFilter& filter_;
};

}  // namespace

int run_explorer_suite(int argc, const char* const* argv) {
  if (argv[2][0] == '\0') {
    error("--explorer needs the folder of a database\n");
    return EXIT_BAD_COMMAND_LINE;
  }
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      print_command_usage(Command::SUITE, stdout);
      return finish_output(EXIT_DONE, EXIT_NOT_FOUND_OR_BAD_FILE);
    }
  }
  // The query's options out, the others to the suite's parser, after a program name.
  explorer::QueryFilter filter;
  std::vector<const char*> words = {argv[0]};
  for (int i = 4; i < argc; ++i) {
    const char* word = argv[i];
    using Setter = bool (explorer::QueryFilter::*)(const char*);
    Setter set = nullptr;
    if (std::strcmp(word, "--speeds") == 0) set = &explorer::QueryFilter::set_speeds;
    if (std::strcmp(word, "--ratings") == 0) set = &explorer::QueryFilter::set_ratings;
    if (std::strcmp(word, "--since") == 0) set = &explorer::QueryFilter::set_since;
    if (std::strcmp(word, "--until") == 0) set = &explorer::QueryFilter::set_until;
    if (!set) {
      words.push_back(word);
      continue;
    }
    if (i + 1 == argc) {
      error("%s needs a value\n", word);
      return EXIT_BAD_COMMAND_LINE;
    }
    if (!(filter.*set)(argv[++i])) {
      error("bad value \"%s\" of %s\n", argv[i], word);
      return EXIT_BAD_COMMAND_LINE;
    }
  }
  Options options;
  const UsageResult usage =
      parse_suite_command_line(int(words.size()), words.data(), 1, false, options);
  if (usage.error != UsageError::NONE) {
    print_usage_error(usage);
    return EXIT_BAD_COMMAND_LINE;
  }
  if (options.polyglot || options.suite.explorer ||
      std::strcmp(options.book_path, book::BOOK_FILE_NAME) != 0) {
    error(
        "--explorer suite reads the database, not a book: no --book, --polyglot or --explorer "
        "after suite\n");
    return EXIT_BAD_COMMAND_LINE;
  }
  if (!check_suite_output(options.suite)) return EXIT_NOT_FOUND_OR_BAD_FILE;
  // The suite file is written through a temporary file, which an interrupted run removes.
  book::remove_temp_file_on_signals();
  std::unique_ptr<explorer::Database> database = open_explorer_database(argv[2]);
  if (!database) return EXIT_NOT_FOUND_OR_BAD_FILE;
  ExplorerMoveSource source(*database, filter);
  const int status = run_suite_on(options.suite, source, SuiteCount::GAMES);
  return finish_output(status, EXIT_OUTPUT_FAILED);
}

}  // namespace inspect
