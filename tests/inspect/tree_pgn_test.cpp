// SPDX-License-Identifier: MIT
// tree --pgn: the exact game of a small book; games of built books read back by pgn-extract
// without a complaint and played, every variation, on the rules core, with as many moves as the
// text tree has lines; transpositions, --min-share and the move limit; serve's command line and
// the size of its page.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "chess/movetext.h"
#include "chess/position.h"
#include "inspect/inspect_test_util.h"
#include "inspect/serve_page.h"

namespace inspect {
namespace {

using test::BookRun;
using test::run_book_tool;
using testing_support::TempDir;
using testing_support::write_file;

constexpr const char* PGN_EXTRACT = "/usr/games/pgn-extract";

const std::string HEADERS =
    "[Event \"kestrum-book tree\"]\n[Site \"?\"]\n[Date \"????.??.??\"]\n[Round \"?\"]\n"
    "[White \"?\"]\n[Black \"?\"]\n[Result \"*\"]\n";

// Plays every move of a PGN game's move text, variations included, on the rules core from the
// position of its FEN tag or the initial one. Returns the number of moves played, or -1 after a
// failure that names the token.
int play_every_line(const std::string& pgn) {
  chess::Position pos;
  const size_t fen_tag = pgn.find("[FEN \"");
  const std::string fen = fen_tag == std::string::npos
                              ? ""
                              : pgn.substr(fen_tag + 6, pgn.find('"', fen_tag + 6) - fen_tag - 6);
  EXPECT_TRUE(pos.load_fen(fen.empty() ? chess::START_FEN : fen.c_str())) << fen;
  std::vector<chess::Move> line;                // the moves played from the root
  std::vector<std::vector<chess::Move>> saved;  // the lines that open variations left
  const auto go_to = [&](const std::vector<chess::Move>& target) {
    while (!line.empty()) {
      pos.unmake_move(line.back());
      line.pop_back();
    }
    for (const chess::Move& m : target) {
      pos.make_move(m);
      line.push_back(m);
    }
  };
  int moves = 0;
  size_t i = pgn.find("\n\n") + 2;
  while (i < pgn.size()) {
    const char c = pgn[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '{') {
      i = pgn.find('}', i) + 1;
    } else if (c == '(') {
      // A variation replaces the move before it.
      saved.push_back(line);
      std::vector<chess::Move> before(line.begin(), line.end() - 1);
      go_to(before);
      ++i;
    } else if (c == ')') {
      go_to(saved.back());
      saved.pop_back();
      ++i;
    } else {
      size_t end = i;
      while (end < pgn.size() && !std::isspace(static_cast<unsigned char>(pgn[end])) &&
             pgn[end] != ')' && pgn[end] != '(' && pgn[end] != '{') {
        ++end;
      }
      std::string token = pgn.substr(i, end - i);
      i = end;
      const size_t dots = token.find_last_of('.');
      if (dots != std::string::npos) token = token.substr(dots + 1);
      if (token.empty() || token == "*") continue;
      chess::Move list[chess::MAX_MOVES];
      const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
      const chess::Move* m = chess::parse_move(token.c_str(), list, count);
      if (!m) {
        ADD_FAILURE() << token << " is no legal move";
        return -1;
      }
      pos.make_move(*m);
      line.push_back(*m);
      ++moves;
    }
  }
  EXPECT_TRUE(saved.empty()) << "a variation is not closed";
  return moves;
}

TEST(TreePgn, WritesTheHeaviestMoveAsTheLineAndTheOthersAsVariations) {
  TempDir dir;
  write_file(dir.file("book.bin"),
             test::polyglot_bytes(test::polyglot_entries({{"", "e2e4", 3},
                                                          {"", "d2d4", 1},
                                                          {"e2e4", "c7c5", 6},
                                                          {"e2e4", "e7e5", 2},
                                                          {"d2d4", "d7d5", 1},
                                                          {"e2e4 c7c5", "g1f3", 5}})));
  struct Case {
    const char* args;
    std::string out;
  };
  const Case CASES[] = {
      {"tree --pgn --depth 2",
       HEADERS +
           "\n1. e4 {3, 75.0%} (1. d4 {1, 25.0%} d5 {1, 100.0%}) 1... c5 {6, 75.0%} (1... e5\n"
           "{2, 25.0%}) *\n"},
      {"tree --pgn --min-share 30",
       HEADERS + "\n1. e4 {3, 75.0%} c5 {6, 75.0%} 2. Nf3 {5, 100.0%} *\n"},
      // From --moves the game starts with them; from a FEN it sets the position up.
      {"tree --pgn --moves e4",
       HEADERS + "\n1. e4 c5 {6, 75.0%} (1... e5 {2, 25.0%}) 2. Nf3 {5, 100.0%} *\n"},
      {"tree --pgn rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1",
       HEADERS +
           "[SetUp \"1\"]\n[FEN \"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1\"]\n"
           "\n1... c5 {6, 75.0%} (1... e5 {2, 25.0%}) 2. Nf3 {5, 100.0%} *\n"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.args);
    const BookRun run = run_book_tool(dir, std::string("--book book.bin ") + c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
  const BookRun limited = run_book_tool(dir, "--book book.bin tree --pgn --max-lines 2");
  EXPECT_EQ(limited.out, HEADERS + "\n1. e4 {3, 75.0%} c5 {6, 75.0%} *\n");
  EXPECT_EQ(limited.err,
            "kestrum-book: tree stopped after 2 moves; --max-lines N raises the limit\n");
}

TEST(TreePgn, TranspositionsAreWrittenOnceWithAComment) {
  TempDir dir;
  // 1. d4 Nf6 2. c4 e6 and 1. c4 e6 2. d4 Nf6 reach one position, whose book move is 3. Nc3.
  write_file(dir.file(book::BOOK_FILE_NAME),
             test::book_bytes(
                 test::records_of_lines({"d2d4 g8f6 c2c4 e7e6 b1c3", "c2c4 e7e6 d2d4 g8f6 b1c3"})));
  const BookRun run = run_book_tool(dir, "tree --pgn");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.find("Nc3"), run.out.rfind("Nc3")) << run.out;  // written once
  EXPECT_NE(run.out.find("{transposition to the position after 1. "), std::string::npos) << run.out;
  EXPECT_EQ(play_every_line(run.out), 9) << run.out;
}

TEST(TreePgn, BuiltBooksReadBackByPgnExtractAndPlayOnTheRulesCore) {
  if (!std::filesystem::exists(PGN_EXTRACT)) GTEST_SKIP() << "pgn-extract is not installed";
  TempDir dir;
  const std::string games = KESTRUM_TEST_DATA "/../../examples/engine-300.pgn";
  const testing_support::RunResult built = testing_support::run_program_on_file(
      KESTRUM_BIN, dir.path().string(), "--polyglot book.bin", games);
  ASSERT_EQ(built.status, 0);
  testing_support::run_program_on_file(KESTRUM_BIN, dir.path().string(), "", games);
  for (const char* args :
       {"--book book.bin tree --depth 12", "tree --depth 12", "--book book.bin tree --min-share 40",
        "--book book.bin tree --moves d4 Nf6",
        "tree 'rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 1'"}) {
    SCOPED_TRACE(args);
    const BookRun text = run_book_tool(dir, args);
    const BookRun pgn = run_book_tool(dir, std::string(args) + " --pgn");
    ASSERT_EQ(pgn.status, 0) << pgn.err;
    const int lines = int(std::count(text.out.begin(), text.out.end(), '\n'));
    // --moves writes its moves first: two here.
    const int played = std::strstr(args, "--moves") ? 2 : 0;
    EXPECT_EQ(play_every_line(pgn.out), lines + played);
    write_file(dir.file("tree.pgn"), pgn.out);
    const testing_support::RunResult extracted =
        testing_support::run_program(PGN_EXTRACT, dir.path().string(), "-s tree.pgn 2>&1", "");
    EXPECT_EQ(extracted.status, 0);
    ASSERT_EQ(extracted.out.substr(0, 1), "[") << extracted.out;  // no complaint before the game
    EXPECT_EQ(play_every_line(extracted.out), lines + played) << extracted.out;
  }
}

TEST(Serve, CommandLineAndPageSize) {
  TempDir dir;
  struct Case {
    const char* args;
    const char* first_line;
  };
  const Case CASES[] = {
      {"serve --port 65536",
       "kestrum-book: --port \"65536\": the port is a number from 0 (any free one) to 65535"},
      {"serve --port x8",
       "kestrum-book: --port \"x8\": the port is a number from 0 (any free one) to 65535"},
      {"serve --port", "kestrum-book: option --port needs a value"},
      {"serve --open --open", "kestrum-book: option --open given twice"},
      {"serve book", "kestrum-book: this command takes no argument, not \"book\""},
      {"probe --port 1", "kestrum-book: option --port does not go with this command"},
      {"serve --pgn", "kestrum-book: option --pgn does not go with this command"},
      {"tree --min-share 101",
       "kestrum-book: --min-share \"101\": the share is a percentage from 0 to 100"},
      {"tree --min-share 1.2.3",
       "kestrum-book: --min-share \"1.2.3\": the share is a percentage from 0 to 100"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.args);
    const BookRun run = run_book_tool(dir, c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first_line);
  }
  // A book that cannot be read is said so before anything listens.
  const BookRun missing = run_book_tool(dir, "--book none serve --port 0");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "kestrum-book: cannot open book file none: No such file or directory\n");
  // --min-share needs weights.
  write_file(dir.file(book::BOOK_FILE_NAME), test::book_bytes(test::records_of_lines({"e2e4"})));
  const BookRun unweighted = run_book_tool(dir, "tree --min-share 5");
  EXPECT_EQ(unweighted.status, 2);
  EXPECT_EQ(unweighted.err,
            "kestrum-book: --min-share needs a book with weights (a polyglot book)\n");
  // The first load: page, script and style.
  EXPECT_LT(std::strlen(PAGE_HTML) + std::strlen(PAGE_SCRIPT) + std::strlen(PAGE_STYLE),
            100u * 1024);
}

}  // namespace
}  // namespace inspect
