// SPDX-License-Identifier: MIT
// The options that shape a book from --pgn games (--max-ply, --only-white, --only-black,
// --weight, --min-games, --min-score, --uniform, --keep-all): their command line, what each does
// on a few games, the same book for every thread count, and polyglot's make-book's book on
// engine-2k and variants-2k.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "book/output/polyglot_book.h"
#include "cli/polyglot_entries.h"
#include "cli/run_binary.h"

namespace {

using book::PolyglotEntry;
using testing_support::polyglot_entries;
using testing_support::read_file;
using testing_support::RunResult;
using testing_support::TempDir;

const char* const POLYGLOT = "/usr/games/polyglot";

TEST(BookShape, CommandLineFaults) {
  struct Case {
    const char* args;
    const char* message;
  };
  const Case CASES[] = {
      {"--max-ply 20", "kestrum: --max-ply needs --pgn: it shapes the book from games read as PGN"},
      {"--polyglot b.bin --keep-all", "kestrum: --keep-all needs --pgn"},
      {"--pgn --max-ply 0", "kestrum: --max-ply needs a number of plies from 1 to 1000, not \"0\""},
      {"--pgn --max-ply 1001", "not \"1001\""},
      {"--pgn --max-ply 20x", "not \"20x\""},
      {"--pgn --min-games 0", "kestrum: --min-games needs a number of games from 1 to 65535"},
      {"--pgn --min-score 1.5", "kestrum: --min-score needs a score from 0 to 1, not \"1.5\""},
      {"--pgn --min-score -0.1", "not \"-0.1\""},
      {"--pgn --weight points", "kestrum: --weight needs score or games, not \"points\""},
      {"--pgn --only-white --only-black", "kestrum: --only-white and --only-black exclude each"},
      {"--pgn --uniform --uniform", "kestrum: --uniform is given twice"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.args);
    TempDir dir;
    const RunResult run =
        testing_support::run_program(KESTRUM_BIN, dir.path().string(), c.args, "");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// Four games: 1. e4 won twice by white and lost once, 1. d4 drawn once.
const char* const FOUR_GAMES = R"([Event "a"]
[Result "1-0"]

1. e4 e5 2. Nf3 Nc6 1-0

[Event "b"]
[Result "0-1"]

1. e4 c5 0-1

[Event "c"]
[Result "1/2-1/2"]

1. d4 d5 1/2-1/2

[Event "d"]
[Result "1-0"]

1. e4 e5 2. Nf3 Nf6 1-0

[Event "e"]
[Result "*"]

1. c4 *
)";

constexpr uint64_t START = 0x463b96181691fc9cull;
constexpr uint64_t AFTER_E4 = 0x823c9b50fd114196ull;
constexpr uint16_t E4 = 0x031c, D4 = 0x02db, C5 = 0x0ca2, E5 = 0x0d24;

// Each option on its own, with --keep-all so that the book's own selection stays out of it: the
// polyglot entries of the initial position and of the position after 1. e4.
TEST(BookShape, EachOptionOnFourGames) {
  struct Case {
    const char* options;
    std::vector<PolyglotEntry> entries;  // those of START and AFTER_E4, in book order
  };
  const Case CASES[] = {
      // Moves that never scored (e5, played by the loser) are left out; the game of result "*"
      // counts for nothing.
      {"", {{START, E4, 4, 0}, {START, D4, 1, 0}, {AFTER_E4, C5, 2, 0}}},
      {"--only-white", {{START, E4, 4, 0}, {START, D4, 1, 0}}},
      {"--only-black", {{AFTER_E4, C5, 2, 0}}},
      {"--max-ply 1", {{START, E4, 4, 0}, {START, D4, 1, 0}}},
      // Every game counts 1, the lost one too.
      {"--weight games",
       {{START, E4, 3, 0}, {START, D4, 1, 0}, {AFTER_E4, E5, 2, 0}, {AFTER_E4, C5, 1, 0}}},
      {"--min-games 2", {{START, E4, 4, 0}}},
      // 1. e4: 4 points in 3 games, 67 % of 2 a game; 1. d4 50 %; 1... c5 100 %.
      {"--min-score 0.6", {{START, E4, 4, 0}, {AFTER_E4, C5, 2, 0}}},
      {"--min-score 0.5", {{START, E4, 4, 0}, {START, D4, 1, 0}, {AFTER_E4, C5, 2, 0}}},
      // Moves of equal weight in the order first met: 1. e4 in the first game, 1. d4 in the third.
      {"--uniform", {{START, E4, 1, 0}, {START, D4, 1, 0}, {AFTER_E4, C5, 1, 0}}},
  };
  TempDir dir;
  testing_support::write_file(dir.file("games.pgn"), FOUR_GAMES);
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.options);
    const RunResult run = testing_support::run_program_on_file(
        KESTRUM_BIN, dir.path().string(),
        std::string("--pgn --keep-all --polyglot book.bin ") + c.options, dir.file("games.pgn"));
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<PolyglotEntry> entries;
    for (const PolyglotEntry& e : polyglot_entries(read_file(dir.file("book.bin")))) {
      if (e.key == START || e.key == AFTER_E4) entries.push_back(e);
    }
    EXPECT_EQ(entries, c.entries);
  }
}

// One game of each result and movetext, in this order.
std::string games_of(std::initializer_list<std::pair<const char*, const char*>> games) {
  std::string text;
  for (const auto& [result, moves] : games) {
    text += std::string("[Result \"") + result + "\"]\n\n" + moves + " " + result + "\n\n";
  }
  return text;
}

// With --keep-all, moves of equal weight in a position are written in the order in which they
// were first met in the games, as make-book writes them (which is how these cases were found):
// first met by either side's player, winner or loser, and still after the weights were made
// equal (--uniform), on one thread and on several.
TEST(BookShape, EqualWeightsInTheOrderFirstMet) {
  constexpr uint16_t C4 = 0x029a, NF3 = 0x0195, A3 = 0x0210, E6 = 0x0d2c;
  struct Case {
    const char* what;
    std::string games;
    const char* options;
    std::vector<PolyglotEntry> entries;  // those of START and AFTER_E4, in book order
  };
  const Case CASES[] = {
      {"e4 first",
       games_of({{"1-0", "1. e4"}, {"1-0", "1. d4"}}),
       "",
       {{START, E4, 2, 0}, {START, D4, 2, 0}}},
      {"d4 first",
       games_of({{"1-0", "1. d4"}, {"1-0", "1. e4"}}),
       "",
       {{START, D4, 2, 0}, {START, E4, 2, 0}}},
      {"five in the order of the games",
       games_of({{"1/2-1/2", "1. c4"},
                 {"1/2-1/2", "1. Nf3"},
                 {"1/2-1/2", "1. a3"},
                 {"1/2-1/2", "1. e4"},
                 {"1-0", "1. d4"}}),
       "",
       {{START, D4, 2, 0},
        {START, C4, 1, 0},
        {START, NF3, 1, 0},
        {START, A3, 1, 0},
        {START, E4, 1, 0}}},
      // 1. e4 met first in a lost game, where it scored nothing.
      {"first met by the loser",
       games_of({{"0-1", "1. e4"}, {"1-0", "1. d4"}, {"1-0", "1. e4"}}),
       "",
       {{START, E4, 2, 0}, {START, D4, 2, 0}}},
      // 1. e4 weighs 1 and 1. d4 4 before --uniform makes them equal.
      {"made equal",
       games_of({{"1/2-1/2", "1. e4"}, {"1-0", "1. d4"}, {"1-0", "1. d4"}}),
       "--uniform",
       {{START, E4, 1, 0}, {START, D4, 1, 0}}},
      {"black's moves",
       games_of({{"0-1", "1. e4 e6"}, {"0-1", "1. e4 c5"}, {"1/2-1/2", "1. e4 c5"}}),
       "--only-black",
       {{AFTER_E4, C5, 3, 0}, {AFTER_E4, E6, 2, 0}}},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testing_support::write_file(dir.file("games.pgn"), c.games);
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(threads);
      const RunResult run = testing_support::run_program_on_file(
          KESTRUM_BIN, dir.path().string(),
          std::string("--pgn --keep-all --polyglot book.bin ") + c.options, dir.file("games.pgn"),
          std::string("KESTRUM_THREADS=") + threads);
      ASSERT_EQ(run.status, 0) << run.err;
      std::vector<PolyglotEntry> entries;
      for (const PolyglotEntry& e : polyglot_entries(read_file(dir.file("book.bin")))) {
        if (e.key == START || e.key == AFTER_E4) entries.push_back(e);
      }
      EXPECT_EQ(entries, c.entries);
    }
  }
}

// kestrum's options and make-book's that mean the same.
struct SameMeaning {
  const char* ours;
  const char* theirs;
  const char* cells = "4000000";  // a buffer that never fills, unless a pair says otherwise
};
const SameMeaning OPTION_PAIRS[] = {
    {"", "-max-ply 70 -min-game 1"},
    {"--max-ply 12", "-max-ply 12 -min-game 1"},
    {"--max-ply 200", "-max-ply 200 -min-game 1"},
    {"--only-white", "-max-ply 70 -min-game 1 -only-white"},
    {"--only-black", "-max-ply 70 -min-game 1 -only-black"},
    {"--min-games 3", "-max-ply 70 -min-game 3"},
    {"--min-score 0.6", "-max-ply 70 -min-game 1 -min-score 60"},
    {"--uniform --min-games 2", "-max-ply 70 -min-game 2 -uniform"},
    // A buffer that merges several times and never prunes: merges keep when each move was first
    // met.
    {"--max-ply 12", "-max-ply 12 -min-game 1", "14000"},
};

// With --keep-all and a buffer that never prunes, every pair of options gives make-book's
// book byte for byte, on the first 2,000 engine games and on the varied ones, on one thread and
// on four.
TEST(BookShape, KeepAllEqualsMakeBookAndEveryThreadCount) {
  if (access(POLYGLOT, X_OK) != 0) GTEST_SKIP() << POLYGLOT << " is not installed";
  TempDir dir;
  std::vector<std::string> inputs;
  for (const char* name : {"engine-2k.pgn.zst", "variants-2k.pgn.zst"}) {
    const std::string source = testing_support::collection(name);
    const std::string plain = dir.file(std::string(name) + ".all");
    ASSERT_EQ(std::system(("zstdcat '" + source + "' > '" + plain + "'").c_str()), 0);
    const std::string path = dir.file(std::string(name) + ".pgn");
    testing_support::write_file(path,
                                testing_support::games_make_book_scores_alike(read_file(plain)));
    inputs.push_back(path);
  }
  for (const std::string& input : inputs) {
    for (const SameMeaning& pair : OPTION_PAIRS) {
      SCOPED_TRACE(input + " " + pair.ours);
      const std::string command = "cd '" + dir.path().string() + "' && " + POLYGLOT +
                                  " make-book -pgn '" + input + "' -bin theirs.bin " + pair.theirs +
                                  " > make-book.log 2>&1";
      ASSERT_EQ(std::system(command.c_str()), 0);
      const std::vector<PolyglotEntry> theirs = polyglot_entries(read_file(dir.file("theirs.bin")));
      std::string single;
      for (const char* threads : {"1", "4"}) {
        const RunResult run = testing_support::run_program_on_file(
            KESTRUM_BIN, dir.path().string(),
            std::string("--pgn --keep-all --polyglot ours.bin ") + pair.cells + " " + pair.ours,
            input, std::string("KESTRUM_THREADS=") + threads);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.find("deleting moves"), std::string::npos) << "the buffer pruned";
        const std::string bytes = read_file(dir.file("ours.bin"));
        if (single.empty()) {
          single = bytes;
          const std::vector<PolyglotEntry> ours = polyglot_entries(bytes);
          EXPECT_FALSE(ours.empty());
          EXPECT_EQ(ours, theirs);
          EXPECT_TRUE(bytes == read_file(dir.file("theirs.bin"))) << "not make-book's bytes";
          std::printf("%s %s, %s cells: %zu entries, make-book %zu\n", input.c_str(), pair.ours,
                      pair.cells, ours.size(), theirs.size());
        } else {
          EXPECT_TRUE(bytes == single) << "books differ on " << threads << " threads";
        }
      }
    }
  }
}

// The options on books of the own format: the same book on one thread and on eight, and each
// option changes the book of the example games.
TEST(BookShape, OwnBooksAreTheSameForEveryThreadCount) {
  const std::string input = KESTRUM_TEST_DATA "/../../examples/engine-300.pgn";
  std::set<std::string> books;
  for (const char* options :
       {"", "--max-ply 200", "--only-black", "--weight games", "--min-games 2", "--min-score 0.6",
        "--keep-all", "--keep-all --max-ply 10 --only-white"}) {
    SCOPED_TRACE(options);
    std::string single;
    for (const char* threads : {"1", "8"}) {
      TempDir dir;
      const RunResult run = testing_support::run_program_on_file(
          KESTRUM_BIN, dir.path().string(), std::string("--pgn 3000 ") + options, input,
          std::string("KESTRUM_THREADS=") + threads);
      ASSERT_EQ(run.status, 0) << run.err;
      const std::string bytes = read_file(dir.file("sbook.morvane"));
      if (single.empty()) {
        single = bytes;
        EXPECT_FALSE(bytes.empty());
      } else {
        EXPECT_TRUE(bytes == single) << "books differ";
      }
    }
    EXPECT_TRUE(books.insert(single).second) << "the same book as another option's";
  }
}

}  // namespace

namespace {

// A game cut at ply 81 by a queen move through its own pawn: the notes name the run's ply limit.
TEST(BookShape, NotesSayTheRunsPlyLimit) {
  std::string moves;
  for (int i = 0; i < 20; ++i) {
    moves += std::to_string(2 * i + 1) + ". Nf3 Nf6 " + std::to_string(2 * i + 2) + ". Ng1 Ng8 ";
  }
  const std::string game = "[Event \"x\"]\n[Result \"1-0\"]\n\n" + moves + "41. Qh5 1-0\n";
  const char* const LOST =
      "at a token that names no legal move         first: game 1, line 4, \"Qh5\"";
  struct Case {
    const char* args;
    std::string err;
  };
  const Case CASES[] = {
      {"--pgn --max-ply 200",
       std::string("kestrum: 1 of 1 games ended before ply 200 at a move that is not legal (their "
                   "earlier moves count):\n          1  ") +
           LOST + "\n"},
      {"--pgn --max-ply 60", ""},  // cut at ply 60, before the illegal move
      {"--pgn --max-ply 100 --explain",
       std::string("kestrum: how the 1 games ended (standard PGN reader):\n"
                   "          0  at the result marker\n"
                   "          0  at ply 100\n"
                   "          0  at the end of the input\n"
                   "          0  at the next tag section, no result marker\n"
                   "          1  ") +
           LOST +
           "\n          0  at a comment never closed (to the end)\n"
           "          0  passed over: a set-up position\n"
           "          0  passed over: a variant, not standard chess\n"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.args);
    TempDir dir;
    const RunResult run =
        testing_support::run_program(KESTRUM_BIN, dir.path().string(), c.args, game);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace

namespace {

// make-book's options keep the book's own selection and last pruning, unlike make-book: a note
// says how many moves they deleted that --keep-all keeps.
TEST(BookShape, MakeBooksOptionsWithoutKeepAllSayWhatTheSelectionDeleted) {
  const std::string input = KESTRUM_TEST_DATA "/../../examples/engine-300.pgn";
  const auto records = [&](const std::string& args, std::string& err) {
    TempDir dir;
    const RunResult run = testing_support::run_program_on_file(
        KESTRUM_BIN, dir.path().string(), "--pgn --polyglot b.bin " + args, input);
    err = run.err;
    return read_file(dir.file("b.bin")).size() / book::POLYGLOT_ENTRY_SIZE;
  };
  for (const char* option : {"--min-games 2", "--max-ply 20", "--only-white", "--uniform"}) {
    SCOPED_TRACE(option);
    std::string err, kept_err;
    const size_t selected = records(option, err);
    const size_t kept = records(std::string(option) + " --keep-all", kept_err);
    ASSERT_GT(kept, selected);
    const std::string name(option, std::string(option).find(' ') == std::string::npos
                                       ? std::strlen(option)
                                       : std::string(option).find(' '));
    EXPECT_EQ(err, "kestrum: " + name +
                       " shapes the book as make-book's option does, but the selection of moves "
                       "and the last pruning, which make-book has not, deleted " +
                       std::to_string(kept - selected) + " moves; --keep-all keeps them\n");
    EXPECT_EQ(kept_err, "");
  }
  std::string err;
  records("--weight games", err);  // not an option of make-book's
  EXPECT_EQ(err, "");
}

}  // namespace

namespace {

// A player's book keeps only the player's moves; --repertoire keeps the opponents' replies as
// played, each weighing its games, so that the book is a tree; kestrum-book tree says when a
// book holds one side's moves.
TEST(BookShape, RepertoireKeepsTheOpponentsRepliesAsPlayed) {
  const auto game = [](const char* black, const char* result, const char* moves) {
    return std::string("[White \"Player, A\"]\n[Black \"") + black + "\"]\n[Result \"" + result +
           "\"]\n\n" + moves + " " + result + "\n\n";
  };
  const std::string games = game("B", "1-0", "1. e4 e5 2. Nf3 Nc6") +
                            game("C", "1-0", "1. e4 e5 2. Nf3 d6") +
                            game("D", "1/2-1/2", "1. e4 c5 2. Nf3 d6") +
                            game("E", "0-1", "1. e4 c6 2. d4 d5");  // lost: no move of A scores
  TempDir dir;
  testing_support::write_file(dir.file("games.pgn"), games);
  const auto tree = [&](const std::string& book, std::string& err) {
    const RunResult run = testing_support::run_program(KESTRUM_BOOK_BIN, dir.path().string(),
                                                       "--book " + book + " tree --depth 4", "");
    err = run.err;
    return run.out;
  };
  for (const char* args :
       {"-o plain.morvane", "--repertoire -o rep.morvane", "--repertoire --polyglot rep.bin"}) {
    SCOPED_TRACE(args);
    const RunResult run = testing_support::run_program(
        KESTRUM_BIN, dir.path().string(),
        std::string("--pgn --player player --keep-all ") + args + " games.pgn", "");
    ASSERT_EQ(run.status, 0) << run.err;
  }
  std::string err;
  EXPECT_EQ(tree("plain.morvane", err), "1. e4\n");
  EXPECT_EQ(err,
            "kestrum-book: the book has no move after these moves: it holds one side's moves only, "
            "as a book of one player's games does (kestrum --player NAME --repertoire keeps the "
            "opponents' replies)\n");
  // Every reply, even one played once and in a lost game; the player's moves as scored.
  EXPECT_EQ(tree("rep.morvane", err),
            "1. e4\n"
            "  1... c5\n"
            "    2. Nf3\n"
            "      2... d6\n"
            "  1... c6\n"
            "  1... e5\n"
            "    2. Nf3\n"
            "      2... d6\n"
            "      2... Nc6\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(tree("rep.bin", err),
            "1. e4 {5, 100.0%}\n"
            "  1... e5 {2, 50.0%}\n"
            "    2. Nf3 {4, 100.0%}\n"
            "      2... d6 {1, 50.0%}\n"
            "      2... Nc6 {1, 50.0%}\n"
            "  1... c5 {1, 25.0%}\n"
            "    2. Nf3 {1, 100.0%}\n"
            "      2... d6 {1, 100.0%}\n"
            "  1... c6 {1, 25.0%}\n");
  // With the selection and the last pruning, which pass every reply: 2. Nf3 after 1... c5, of one
  // drawn game, is pruned; the replies stay.
  ASSERT_EQ(testing_support::run_program(KESTRUM_BIN, dir.path().string(),
                                         "--pgn --player player --repertoire -o sel.morvane "
                                         "games.pgn",
                                         "")
                .status,
            0);
  EXPECT_EQ(tree("sel.morvane", err),
            "1. e4\n"
            "  1... c5\n"
            "  1... c6\n"
            "  1... e5\n"
            "    2. Nf3\n"
            "      2... d6\n"
            "      2... Nc6\n");
  const RunResult alone = testing_support::run_program(KESTRUM_BIN, dir.path().string(),
                                                       "--pgn --repertoire games.pgn", "");
  EXPECT_EQ(alone.status, 2);
  EXPECT_EQ(alone.err.substr(0, alone.err.find('\n')),
            "kestrum: --repertoire needs --player: it keeps the replies to the player");
}

}  // namespace
