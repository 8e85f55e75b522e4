// SPDX-License-Identifier: MIT
// kestrum-book suite: the positions, counts and order of small books (transpositions merged),
// EPD positions that play on the rules core, PGN games that pgn-extract reads back to the same
// positions, and the UCI driver against a scripted fake engine (the window, mates, a crash, a
// hang, garbage) and once against Debian's stockfish.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "chess/fen.h"
#include "chess/san.h"
#include "inspect/inspect_test_util.h"
#include "inspect/move_text.h"
#include "inspect/suite_eval.h"
#include "inspect/suite_positions.h"

namespace inspect {
namespace {

// A suite that an earlier run wrote, which a new one may replace.
const char* const EARLIER_SUITE =
    "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - c0 \"e4\"; c1 \"games 3\";\n";

using test::BookRun;
using test::read_file;
using test::run_book_tool;
using test::TempDir;
using test::write_file;

// The tests that call these two programs skip themselves when no file is at the path, so the rest
// of the suite passes on a machine without them.
constexpr const char* PGN_EXTRACT = "/usr/games/pgn-extract";
constexpr const char* STOCKFISH = "/usr/games/stockfish";

// The position after coordinate moves from the initial position.
void play_coordinates(const std::string& moves, chess::Position& pos) {
  // Whatever the caller's position held is overwritten, so a default-constructed one will do.
  pos.set_up_as(chess::Position::initial());
  std::istringstream in(moves);
  for (std::string word; in >> word;) {
    chess::Move m;
    // A fatal assertion can only return from a void function, which is why the position comes back
    // through a parameter. It leaves this helper alone: the caller goes on with the position
    // reached before the bad word, and the test is marked as failed.
    ASSERT_TRUE(pos.find_move(word.c_str(), m)) << word;
    pos.make_move(m);
  }
}

// The entries of a SuitePositions are compared by this polyglot key, so expected positions can be
// written as moves instead of hash numbers.
uint64_t key_after(const std::string& moves) {
  chess::Position pos;
  play_coordinates(moves, pos);
  return pos.polyglot_key();
}

// The newlines are dropped, and one at the end adds no empty line: "a\nb\n" gives two lines and an
// empty text gives none. The size of the result is thus the number of positions in an EPD output.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The text between `opcode "` and the next quote of an EPD line; empty when absent.
std::string opcode_text(const std::string& epd, const std::string& opcode) {
  const size_t at = epd.find(" " + opcode + " \"");
  if (at == std::string::npos) return "";
  // The 3 covers the space before the opcode, the space after it and the quote. For c0 the match
  // is five characters long, so the text starts at `at` + 5.
  const size_t start = at + opcode.size() + 3;
  return epd.substr(start, epd.find('"', start) - start);
}

// The first four fields of a FEN or an EPD line.
std::string position_fields(const std::string& text) {
  std::istringstream in(text);
  std::string fields, word;
  // The words are joined by single blanks and the rest is dropped, so the counters of a FEN and
  // the opcodes of an EPD line do not disturb a comparison. A text of fewer than four words gives
  // the words it has.
  for (int i = 0; i < 4 && in >> word; ++i) fields += (i ? " " : "") + word;
  return fields;
}

// A null polyglot selects the kestrum book; otherwise the tests pass an empty Book beside the
// polyglot one. The move source ends with this call, so the suite returned has to answer entries()
// and play_line() without it.
SuitePositions suite_of(const Book& book, const PolyglotBook* polyglot, int first_ply, int last_ply,
                        uint64_t min_count) {
  BookMoveSource source(book, polyglot);
  return SuitePositions(source, source.count_kind(), first_ply, last_ply, min_count);
}

TEST(SuitePositions, CountsMoveOrdersOfAKestrumBookAndMergesTranspositions) {
  // 1. e4 e5 2. Nf3 Nc6 and 1. Nf3 Nc6 2. e4 e5 reach one position; the Sicilian shares 1. e4.
  Book book;
  book.assign(test::records_of_lines(
      {"e2e4 e7e5 g1f3 b8c6", "g1f3 b8c6 e2e4 e7e5", "e2e4 c7c5 g1f3 d7d6"}));
  // With both bounds at 4, only the ends of the three lines count. Two of them meet in one
  // position, hence two entries with counts 2 and 1, the higher count first.
  const SuitePositions at4 = suite_of(book, nullptr, 4, 4, 1);
  EXPECT_EQ(at4.count_kind(), SuiteCount::LINES);
  ASSERT_EQ(at4.entries().size(), 2u);
  EXPECT_EQ(at4.entries()[0].key, key_after("e2e4 e7e5 g1f3 b8c6"));
  EXPECT_EQ(at4.entries()[0].count, 2u);
  EXPECT_EQ(at4.entries()[1].key, key_after("e2e4 c7c5 g1f3 d7d6"));
  EXPECT_EQ(at4.entries()[1].count, 1u);
  // The line played back reaches the entry's position.
  chess::Position pos;
  at4.play_line(0, pos);
  EXPECT_EQ(pos.ply, 4);
  EXPECT_EQ(pos.polyglot_key(), at4.entries()[0].key);

  // Plies 2 to 4: seven positions of one line each after the merged one, by key.
  const SuitePositions range = suite_of(book, nullptr, 2, 4, 1);
  // Plies 2 and 3 have three positions each, since no two lines meet there, and ply 4 has two: 3 +
  // 3 + 2 = 8.
  ASSERT_EQ(range.entries().size(), 8u);
  EXPECT_EQ(range.entries()[0].count, 2u);
  for (size_t i = 1; i < range.entries().size(); ++i) {
    EXPECT_EQ(range.entries()[i].count, 1u);
    // The first entry stands ahead by its count, so its key may be larger than the next one. Keys
    // only have to rise among the entries of equal count.
    if (i > 1) {
      EXPECT_LT(range.entries()[i - 1].key, range.entries()[i].key);
    }
  }
  EXPECT_EQ(suite_of(book, nullptr, 2, 4, 2).entries().size(), 1u);  // --min-games 2
}

TEST(SuitePositions, SumsTheWeightsOfAPolyglotBookAndKeepsTheHeaviestLine) {
  // The French after 1. e4 e6 2. d4 (weight 3) and 1. d4 e6 2. e4 (weight 2).
  std::vector<book::PolyglotEntry> entries = test::polyglot_entries({{"", "e2e4", 7},
                                                                     {"", "d2d4", 4},
                                                                     {"e2e4", "e7e6", 3},
                                                                     {"e2e4", "c7c5", 4},
                                                                     {"e2e4 e7e6", "d2d4", 3},
                                                                     {"e2e4 c7c5", "g1f3", 4},
                                                                     {"d2d4", "e7e6", 2},
                                                                     {"d2d4", "d7d5", 2},
                                                                     {"d2d4 e7e6", "e2e4", 2},
                                                                     {"d2d4 d7d5", "c2c4", 1}});
  // The expected counts are the sums of the weights of the last moves into a position: d2d4 with 3
  // and e2e4 with 2 make 5 for the French, g1f3 gives 4 for the Sicilian, and c2c4 gives 1.
  PolyglotBook polyglot;
  polyglot.assign(entries);
  Book unused;
  const SuitePositions suite = suite_of(unused, &polyglot, 3, 3, 1);
  EXPECT_EQ(suite.count_kind(), SuiteCount::WEIGHT);
  ASSERT_EQ(suite.entries().size(), 3u);
  EXPECT_EQ(suite.entries()[0].key, key_after("e2e4 e7e6 d2d4"));
  EXPECT_EQ(suite.entries()[0].count, 5u);
  EXPECT_EQ(suite.entries()[1].key, key_after("e2e4 c7c5 g1f3"));
  EXPECT_EQ(suite.entries()[1].count, 4u);
  EXPECT_EQ(suite.entries()[2].count, 1u);
  chess::Position pos;
  suite.play_line(0, pos);
  // File and rank count from 0, so (4, 3) is e4. Had the line of weight 2 been kept, the first
  // move would end on file 3.
  EXPECT_EQ(pos.history[0].move.to, chess::make_square(4, 3));  // 1. e4, the heavier way
  // The limit is inclusive: the position that weighs exactly 5 stays, those of 4 and 1 go.
  EXPECT_EQ(suite_of(unused, &polyglot, 3, 3, 5).entries().size(), 1u);
}

// A kestrum book of a few openings, with a transposition into the Queen's Gambit Declined.
void write_small_book(const TempDir& dir) {
  // The third, fourth and fifth lines end in the same position after six plies. At ply 6 the six
  // lines therefore give four positions, with counts 3, 1, 1 and 1, and the tests below rely on
  // these numbers. A change to the lines changes the scores a FakeEngine needs as well.
  write_file(dir.file(book::BOOK_FILE_NAME), test::book_bytes(test::records_of_lines({
                                                 "e2e4 e7e5 g1f3 b8c6 f1b5 a7a6",
                                                 "e2e4 c7c5 g1f3 d7d6 d2d4 c5d4",
                                                 "d2d4 d7d5 c2c4 e7e6 b1c3 g8f6",
                                                 "d2d4 g8f6 c2c4 e7e6 b1c3 d7d5",
                                                 "c2c4 e7e6 b1c3 d7d5 d2d4 g8f6",
                                                 "e2e4 e7e6 d2d4 d7d5 b1c3 f8b4",
                                             })));
}

TEST(SuiteCommand, EpdPositionsPlayOnTheRulesCoreInAStableOrder) {
  TempDir dir;
  write_small_book(dir);
  const BookRun run = run_book_tool(dir, "suite --ply 6");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> epd = lines_of(run.out);
  ASSERT_EQ(epd.size(), 4u) << run.out;
  // The Queen's Gambit Declined, reached by three move orders, comes first.
  EXPECT_EQ(opcode_text(epd[0], "c1"), "lines 3") << run.out;
  // Only the opening code at the start of c2 is compared, so the wording of the name after it may
  // change.
  EXPECT_EQ(opcode_text(epd[0], "c2").substr(0, 4), "D35 ") << run.out;
  for (const std::string& line : epd) {
    SCOPED_TRACE(line);
    // The moves of c0 lead to the position, which the rules core sets up.
    chess::Position played;
    played.set_up_as(chess::Position::initial());
    // The moves must play without an error before the position is worth comparing, so a failure
    // here ends the test.
    ASSERT_EQ(play_move_text(opcode_text(line, "c0"), 1, played, 0).error, MoveTextError::NONE);
    char fen[chess::FEN_SIZE];
    // Six plies give move number 4 here. The number only completes the FEN, for position_fields
    // cuts both counters off before the comparison.
    EXPECT_EQ(position_fields(chess::write_fen(played, played.ply / 2 + 1, fen)),
              position_fields(line));
    chess::Position loaded;
    EXPECT_TRUE(loaded.load_fen(position_fields(line).c_str()));
    // A position set up from the four fields alone must have the same key as the one reached by
    // playing the moves, which ties the written fields to the board state and not just to their
    // text.
    EXPECT_EQ(loaded.key(), played.key());
  }
  // The same again, and the same in a file; --count keeps the first ones.
  EXPECT_EQ(run_book_tool(dir, "suite --ply 6").out, run.out);
  const BookRun to_file = run_book_tool(dir, "suite --ply 6 -o suite.epd");
  EXPECT_EQ(to_file.status, 0);
  // With -o the positions go to the file and standard output carries this summary alone.
  EXPECT_EQ(to_file.out, "suite.epd: 4 positions\n");
  EXPECT_EQ(read_file(dir.file("suite.epd")), run.out);
  EXPECT_EQ(run_book_tool(dir, "suite --ply 6 --count 2").out, epd[0] + "\n" + epd[1] + "\n");
  // --min-games 2 keeps the transposed position alone.
  EXPECT_EQ(run_book_tool(dir, "suite --ply 6 --min-games 2").out, epd[0] + "\n");
  const BookRun none = run_book_tool(dir, "suite --ply 6 --min-games 4 -o none.epd");
  // The highest count in the book is 3, so a minimum of 4 leaves nothing. An empty suite is a
  // failure with status 1, and no empty file is left behind.
  EXPECT_EQ(none.status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.file("none.epd")));
}

TEST(SuiteCommand, PgnGamesReadBackByPgnExtractToTheSamePositions) {
  if (!std::filesystem::exists(PGN_EXTRACT)) GTEST_SKIP() << "pgn-extract is not installed";
  TempDir dir;
  write_small_book(dir);
  // Both runs use the same range of plies and no limit, so game i of the PGN has to be line i of
  // the EPD. The comparison below goes by index and fails if the two formats differ in order.
  const BookRun epd = run_book_tool(dir, "suite --ply 3-6");
  const BookRun pgn = run_book_tool(dir, "suite --ply 3-6 --format pgn -o suite.pgn");
  ASSERT_EQ(pgn.status, 0) << pgn.err;
  // -F: each game with a comment of its final position's FEN.
  const testing_support::RunResult extracted = testing_support::run_program(
      PGN_EXTRACT, dir.path().string(), "-s -F --nocomments suite.pgn", "");
  ASSERT_EQ(extracted.status, 0);
  ASSERT_EQ(extracted.out.substr(0, 1), "[") << extracted.out;  // no complaint first
  std::vector<std::string> fens;
  // Each FEN stands in a comment that opens with a brace, a blank and a quote, three characters,
  // so the text starts at `at` + 3 and runs to the next quote. The step of one in the loop header
  // keeps find from returning the same match again.
  for (size_t at = 0; (at = extracted.out.find("{ \"", at)) != std::string::npos; ++at) {
    fens.push_back(extracted.out.substr(at + 3, extracted.out.find('"', at + 3) - at - 3));
  }
  const std::vector<std::string> lines = lines_of(epd.out);
  ASSERT_EQ(fens.size(), lines.size()) << extracted.out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Placement, side and castling; the en passant field is written by each program its way.
    const std::string theirs = position_fields(fens[i]);
    const std::string ours = position_fields(lines[i]);
    // Cutting at the last blank removes the fourth field: "... b KQkq e3" becomes "... b KQkq".
    EXPECT_EQ(theirs.substr(0, theirs.rfind(' ')), ours.substr(0, ours.rfind(' ')));
  }
  EXPECT_NE(read_file(dir.file("suite.pgn")).find("[Round \"1\"]\n[White"), std::string::npos);
}

TEST(SuiteCommand, AnExplorerCountsTheGamesThatReachAPositionByAnyOrder) {
  TempDir dir;
  write_file(dir.file("games.pgn"),
             "[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bb5 1-0\n\n"
             "[Result \"1/2-1/2\"]\n\n1. Nf3 Nc6 2. e4 e5 3. Bc4 1/2-1/2\n\n"
             "[Result \"0-1\"]\n\n1. e4 e5 2. Nf3 Nc6 3. d4 0-1\n\n"
             "[Result \"1-0\"]\n\n1. d4 d5 2. c4 e6 1-0\n");
  // The database is built by the real program from the four games, so this test covers the way
  // from PGN to suite. The first three games share their position after four plies and the fourth
  // stands alone.
  const testing_support::RunResult built = testing_support::run_program(
      KESTRUM_BIN, dir.path().string(), "--pgn --explorer db games.pgn", "");
  ASSERT_EQ(built.status, 0) << built.err;
  const BookRun run = run_book_tool(dir, "--explorer db suite --ply 4");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(opcode_text(lines[0], "c0"), "1. e4 e5 2. Nf3 Nc6");  // two games of three
  EXPECT_EQ(opcode_text(lines[0], "c1"), "games 3");
  EXPECT_EQ(opcode_text(lines[1], "c1"), "games 1");
  const BookRun pgn = run_book_tool(dir, "--explorer db suite --ply 5 --count 1 --format pgn");
  // At ply 5 the first three games have parted with Bb5, Bc4 and d4, and the fourth has ended.
  // Every position there counts one game, so the tag reads 1 whichever of them comes first.
  EXPECT_NE(pgn.out.find("[Games \"1\"]"), std::string::npos) << pgn.out;
  // The query's filters: the games have no time control.
  const BookRun blitz = run_book_tool(dir, "--explorer db suite --ply 4 --speeds blitz");
  EXPECT_EQ(blitz.status, 1);
  EXPECT_NE(blitz.err.find("the suite holds no position"), std::string::npos) << blitz.err;
  // Naming two sources is a fault of the command line and gives 2, while the empty suite above
  // gives 1.
  EXPECT_EQ(run_book_tool(dir, "--explorer db suite --ply 4 --book x").status, 2);
}

// The EPD of suite --ply 6 of the small book, and a fake engine that scores each of its
// positions as scores[i] says (or as `mode` makes it fail), run through a script in dir.
struct FakeEngine {
  // The constructor writes the book, a score table and an executable script into dir under fixed
  // names. A second FakeEngine in the same directory replaces the files of the first, so only the
  // latest one is in force. Nothing is removed when the object ends; the files last as long as the
  // directory.
  FakeEngine(const TempDir& dir, const std::vector<std::string>& scores, const char* mode) {
    write_small_book(dir);
    const std::vector<std::string> epd = lines_of(run_book_tool(dir, "suite --ply 6").out);
    // A constructor cannot hold a fatal assertion, so a wrong number of scores is only recorded
    // here, and the loop below stops at the shorter of the two lists.
    EXPECT_EQ(epd.size(), scores.size());
    std::string table;
    for (size_t i = 0; i < epd.size() && i < scores.size(); ++i) {
      chess::Position pos;
      pos.set_up_as(chess::Position::initial());
      EXPECT_EQ(play_move_text(opcode_text(epd[i], "c0"), 1, pos, 0).error, MoveTextError::NONE);
      // A row of the table needs a legal move beside the score, and the first one generated will
      // do. This takes for granted that no position of the small book is mate or stalemate, as
      // list[0] is read without looking at the count.
      chess::Move list[chess::MAX_MOVES];
      pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
      char move[chess::COORDINATE_SIZE];
      std::istringstream fields(epd[i]);
      std::string placement, side;
      fields >> placement >> side;
      // A row is the placement, the side to move, the move and the score, for example "... w a2a3
      // cp 100". Castling and en passant fields are left out.
      table += placement + " " + side + " " + chess::move_to_coordinates(pos, list[0], move) + " " +
               scores[i] + "\n";
      positions.push_back(epd[i].substr(0, epd[i].find(" c0 ")));
    }
    write_file(dir.file("table"), table);
    path = dir.file("engine");
    // exec puts the engine in the place of the shell, under the same process. A crash then shows
    // as a death by signal, which the crash test expects in the message; a shell in between would
    // turn it into an ordinary exit status.
    write_file(path, std::string("#!/bin/sh\nexec '") + KESTRUM_FAKE_UCI_ENGINE + "' " + mode +
                         " '" + dir.file("table") + "'\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  std::vector<std::string> positions;  // the EPD's positions, in the suite's order
  std::string path;
};

TEST(SuiteEval, KeepsTheScoresInTheWindowOrItsNegativeNeverAMate) {
  TempDir dir;
  const FakeEngine engine(dir, {"cp 100", "mate 3", "cp -95", "cp 50"}, "table");
  struct Case {
    const char* options;
    std::vector<std::string> kept;  // each position's text after it
  };
  // The window 90:110 also admits -110 to -90, so 100 and -95 stay while 50 and the mate go. With
  // --count 1 the limit applies to what the window keeps. Without a window all four are written,
  // the mate as dm instead of ce. The depth is 12 when no option sets it, and --nodes writes acn
  // in place of acd.
  const Case CASES[] = {
      {"--window 90:110", {"0 ce 100; acd 12;", "2 ce -95; acd 12;"}},
      {"--window 90:110 --count 1", {"0 ce 100; acd 12;"}},
      {"--window -60:60 --nodes 5000", {"3 ce 50; acn 5000;"}},
      {"--depth 3", {"0 ce 100; acd 3;", "1 dm 3; acd 3;", "2 ce -95; acd 3;", "3 ce 50; acd 3;"}},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.options);
    // Three engines work at once and may finish in any order, yet the output is compared byte for
    // byte with the order of the suite.
    const BookRun run =
        run_book_tool(dir, "suite --ply 6 --eval '" + engine.path + "' --jobs 3 " + c.options);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string expected;
    for (const std::string& kept : c.kept) {
      const size_t index = size_t(kept[0] - '0');
      const std::string line = lines_of(run_book_tool(dir, "suite --ply 6").out)[index];
      expected += line + " " + kept.substr(2) + "\n";
    }
    EXPECT_EQ(run.out, expected);
  }
  // The PGN takes the score as a comment after the last move.
  const BookRun pgn =
      run_book_tool(dir, "suite --ply 6 --format pgn --eval '" + engine.path + "' --count 2");
  // No window is given, so the first two positions stay, one with a centipawn score and one with a
  // mate. After six plies White is to move, so the score has the same sign for the side to move
  // and for White.
  EXPECT_NE(pgn.out.find("{score +100 cp for white, depth 12} *"), std::string::npos) << pgn.out;
  EXPECT_NE(pgn.out.find("{white mates in 3, depth 12} *"), std::string::npos) << pgn.out;
}

TEST(SuiteEval, AnEngineThatFailsStopsTheRunWithoutAFile) {
  TempDir dir;
  const std::vector<std::string> scores = {"cp 1", "cp 2", "cp 3", "cp 4"};
  struct Case {
    const char* mode;
    const char* message;
  };
  // Positions are numbered from 1 in the messages.
  const Case CASES[] = {
      {"crash", "ended on position 2 ("},
      {"hang", "hung on position 1 ("},
      {"garbage", "answered nonsense on position 1 ("},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.mode);
    const FakeEngine engine(dir, scores, c.mode);
    // The earlier suite is laid down anew for each mode, so one case cannot pass or fail by what
    // the last one left.
    write_file(dir.file("suite.epd"), EARLIER_SUITE);
    // One job fixes the order in which positions are scored, and with it the number in the
    // message. The timeout of one second keeps the hang case short.
    const BookRun run = run_book_tool(dir,
                                      "suite --ply 6 -o suite.epd --jobs 1 --timeout 1 "
                                      "--eval '" +
                                          engine.path + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("no suite written"), std::string::npos) << run.err;
    // The old suite must survive a failed run byte for byte: a target opened or cut short before
    // the scores are in would show here.
    EXPECT_EQ(read_file(dir.file("suite.epd")), EARLIER_SUITE);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();  // no temporary file
    }
  }
  // The temporary FakeEngine is gone once this statement ends, but its path has been copied into
  // the command by then and its files stay in dir.
  const BookRun crash = run_book_tool(
      dir, "suite --ply 6 --jobs 1 --eval '" + FakeEngine(dir, scores, "crash").path + "'");
  EXPECT_NE(crash.err.find("killed by signal 11"), std::string::npos) << crash.err;
  const BookRun garbage = run_book_tool(
      dir, "suite --ply 6 --jobs 1 --eval '" + FakeEngine(dir, scores, "garbage").path + "'");
  // The message quotes the line the engine sent, so that a user can see what was wrong with it.
  EXPECT_NE(garbage.err.find("\"info depth 1 score cp lots\" where UCI wants a score"),
            std::string::npos)
      << garbage.err;
  const BookRun missing = run_book_tool(dir, "suite --ply 6 --eval ./no-such-engine");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot run engine ./no-such-engine: No such file or directory"),
            std::string::npos)
      << missing.err;
}

TEST(SuiteEval, StockfishScoresASmallSuite) {
  if (!std::filesystem::exists(STOCKFISH)) GTEST_SKIP() << STOCKFISH << " is not installed";
  TempDir dir;
  write_small_book(dir);
  const BookRun plain = run_book_tool(dir, "suite --ply 4-6");
  const BookRun run = run_book_tool(
      dir, std::string("suite --ply 4-6 --count 5 --depth 6 --jobs 2 --eval ") + STOCKFISH);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> scored = lines_of(run.out);
  const std::vector<std::string> lines = lines_of(plain.out);
  // The range of plies holds more than five positions, so it is --count that sets this number.
  ASSERT_EQ(scored.size(), 5u) << run.out;
  for (size_t i = 0; i < scored.size(); ++i) {
    // Only the start of each line is compared, since the scores depend on the Stockfish installed.
    // Without a window, the five scored positions are the first five of the plain suite.
    EXPECT_EQ(scored[i].substr(0, lines[i].size()), lines[i]);
    // The ending " acd 6;" is seven characters long, and the depth must be the one asked for.
    EXPECT_EQ(scored[i].substr(scored[i].size() - 7), " acd 6;") << scored[i];
  }
}

TEST(UciLine, ReadsScoresAndBestMovesAndPassesOverTheRest) {
  struct Case {
    const char* line;
    UciLine kind;
    bool mate;
    int value;
    const char* move;
  };
  // A bound counts as a score, and so does a value with a plus sign or with tabs and double blanks
  // around it. Lines of a second variation and free text after "info string" are passed over, even
  // where they hold the word score. A score that is missing, of an unknown kind or too large is
  // BAD_SCORE, so it is told apart from lines that carry none. A bare bestmove is still BESTMOVE,
  // with an empty move.
  const Case CASES[] = {
      {"info depth 12 seldepth 15 multipv 1 score cp 31 nodes 1200 pv e2e4", UciLine::SCORE, false,
       31, ""},
      {"info depth 9 score mate -2 pv h7h8", UciLine::SCORE, true, -2, ""},
      {"info depth 9 score cp 20 lowerbound", UciLine::SCORE, false, 20, ""},
      {"info\tdepth 3  score  cp  +7", UciLine::SCORE, false, 7, ""},
      {"info depth 9 multipv 2 score cp 20", UciLine::OTHER, false, 0, ""},
      {"info string score cp lots", UciLine::OTHER, false, 0, ""},
      {"info depth 1 score cp lots", UciLine::BAD_SCORE, false, 0, ""},
      {"info depth 1 score", UciLine::BAD_SCORE, false, 0, ""},
      {"info depth 1 score wdl 1 2 3", UciLine::BAD_SCORE, false, 0, ""},
      {"info depth 1 score cp 99999999", UciLine::BAD_SCORE, false, 0, ""},
      {"bestmove e7e8q ponder a1a2", UciLine::BESTMOVE, false, 0, "e7e8q"},
      {"bestmove", UciLine::BESTMOVE, false, 0, ""},
      {"readyok", UciLine::OTHER, false, 0, ""},
      {"", UciLine::OTHER, false, 0, ""},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.line);
    // Fresh objects for each line keep a value of the case before from passing as the result of
    // this one.
    EngineScore score;
    std::string move;
    EXPECT_EQ(read_uci_line(c.line, score, move), c.kind);
    // For the other kinds the mate and value columns are fillers and are not compared.
    if (c.kind == UciLine::SCORE) {
      EXPECT_EQ(score.mate, c.mate);
      EXPECT_EQ(score.value, c.value);
    }
    if (c.kind == UciLine::BESTMOVE) {
      // The word after bestmove is taken with its promotion letter; the ponder move is left out.
      EXPECT_EQ(move, c.move);
    }
  }
}

TEST(SuiteCommand, CommandLineFaults) {
  TempDir dir;
  write_small_book(dir);
  struct Case {
    const char* args;
    const char* first_line;
  };
  // The engine "e" does not exist in dir, yet its cases expect a message about an option: the
  // command line is checked in full before an engine is started. The bounds named in the messages
  // are part of what is tested, so a changed limit has to be changed here too.
  const Case CASES[] = {
      {"suite", "kestrum-book: suite needs --ply N or --ply N-M"},
      {"suite --ply 0",
       "kestrum-book: --ply \"0\": N or N-M, plies from the initial position, "
       "1 <= N <= M <= 70"},
      {"suite --ply 5-3",
       "kestrum-book: --ply \"5-3\": N or N-M, plies from the initial position, "
       "1 <= N <= M <= 70"},
      {"suite --ply 4 --format fen", "kestrum-book: --format \"fen\": the format is epd or pgn"},
      {"suite --ply 4 --depth 8", "kestrum-book: option --depth goes with --eval ENGINE only"},
      {"suite --ply 4 --eval e --depth 8 --nodes 9",
       "kestrum-book: --depth and --nodes together: give one of them"},
      {"suite --ply 4 --eval e --window 30:-30",
       "kestrum-book: --window \"30:-30\": the window is A:B, centipawns from -100000 to 100000, "
       "A <= B"},
      {"suite --ply 4 --eval e --jobs 0",
       "kestrum-book: --jobs \"0\": the engines at once are a number from 1 to 1024"},
      {"suite --ply 4 --ply 5", "kestrum-book: option --ply given twice"},
      {"suite --ply 4 --moves e4", "kestrum-book: option --moves does not go with this command"},
      {"suite --ply 4 x", "kestrum-book: this command takes no argument, not \"x\""},
      {"suite --ply 4 -o ''", "kestrum-book: option -o needs a file name, not an empty word"},
      {"--book a suite --ply 4 --explorer d",
       "kestrum-book: --book and --explorer together: give one of them"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.args);
    const BookRun run = run_book_tool(dir, c.args);
    EXPECT_EQ(run.status, 2);
    // Only the first line is compared, which leaves the program free to print more below it.
    // Without a newline, find gives npos and the whole text is taken.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first_line);
  }
  // -o over the user's games is refused before any work, in either format; over a suite of the
  // format it is written.
  write_file(dir.file("games.pgn"), "[Event \"Club\"]\n[Result \"1-0\"]\n\n1. e4 1-0\n\n");
  for (const char* format : {"epd", "pgn"}) {
    SCOPED_TRACE(format);
    const BookRun games =
        run_book_tool(dir, std::string("suite --ply 2 --format ") + format + " -o games.pgn");
    // Status 1 and not 2: the command line is in order, and it is the file found at the target
    // that stops the run.
    EXPECT_EQ(games.status, 1);
    EXPECT_EQ(games.err,
              "kestrum-book: cannot write suite file games.pgn: the file there is not a suite of "
              "kestrum-book's, and only a suite is replaced: write the suite under another name, "
              "or move the file away first\n");
    EXPECT_NE(read_file(dir.file("games.pgn")).find("[Event \"Club\"]"), std::string::npos);
    const std::string out = std::string("again.") + format;
    const std::string args = std::string("suite --ply 1 --format ") + format + " -o " + out;
    // The first run creates the file and the second meets it. If the first failed, the second
    // would prove nothing about replacing, so it ends the test.
    ASSERT_EQ(run_book_tool(dir, args).status, 0);
    EXPECT_EQ(run_book_tool(dir, args).status, 0) << "a suite replaces the one before";
  }
  // -o over the book itself is refused before any work.
  const BookRun over = run_book_tool(dir, "suite --ply 2 -o sbook.morvane");
  // The refusal gives 1, as for games.pgn above.
  EXPECT_EQ(over.status, 1);
  EXPECT_NE(over.err.find("cannot write suite file sbook.morvane"), std::string::npos) << over.err;
}

}  // namespace
}  // namespace inspect
