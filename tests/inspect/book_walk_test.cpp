// SPDX-License-Identifier: MIT
// Book walk: matching records to legal moves, and what the tree walk visits and where it stops.
#include "inspect/book_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "book/output/polyglot_book.h"
#include "chess/movetext.h"
#include "chess/san.h"
#include "inspect/inspect_test_util.h"

namespace inspect {
namespace {

using test::polyglot_entries;
using test::records_of_lines;

// Each visit as "depth SAN", with "(repetition)", "(depth)" or the code of a move not legal.
class StepRecorder : public TreeVisitor {
 public:
  explicit StepRecorder(size_t max_steps = 1000) : max_steps_(max_steps) {}

  bool visit(chess::Position& pos, const TreeStep& step) override {
    if (steps.size() == max_steps_) return false;
    std::string text = std::to_string(step.depth) + " ";
    if (!step.move) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%04x", step.move_code);
      steps.push_back(text + code + " (not legal)");
      return true;
    }
    char san[chess::SAN_SIZE];
    text += chess::move_to_san(pos, *step.move, step.list, step.count, san);
    if (step.cut == TreeCut::REPETITION) text += " (repetition)";
    if (step.cut == TreeCut::TRANSPOSITION) text += " (transposition)";
    if (step.cut == TreeCut::DEPTH) text += " (depth)";
    steps.push_back(text);
    return true;
  }
  std::vector<std::string> steps;

 private:
  size_t max_steps_;
};

TEST(BookMoves, MatchesEachRecordToItsLegalMoveOrToNone) {
  chess::Position pos;
  ASSERT_TRUE(pos.load_fen(chess::START_FEN));
  std::vector<BookRecord> records = records_of_lines({"e2e4", "g1f3"});
  // e2 to f4 is no move of the initial position.
  records.push_back(BookRecord{pos.key(), 0x2338});
  Book book;
  book.assign(records);
  chess::Move list[chess::MAX_MOVES];
  const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, 0);
  const std::vector<BookMove> moves = list_book_moves(book, pos.key(), list, count);
  ASSERT_EQ(moves.size(), 3u);
  EXPECT_EQ(moves[0].move_code, 0x1b2e);
  EXPECT_EQ(list[moves[0].legal_index].from, chess::G1);
  EXPECT_EQ(moves[1].move_code, 0x2337);
  EXPECT_EQ(book::encode_move(list[moves[1].legal_index]), 0x2337);
  EXPECT_EQ(moves[2].move_code, 0x2338);
  EXPECT_EQ(moves[2].legal_index, -1);
}

// 1. Nf3 d5 2. d4 and 1. d4 d5 2. Nf3 reach one position, which has the book move Nf6: its moves
// are walked the first time only. 1. Nc3 Nc6 2. Nb1 Nb8 returns to the start.
TEST(BookTree, WalksEachPositionOnceAndCutsRepetitionAndDepth) {
  Book book;
  book.assign(records_of_lines({"g1f3 d7d5 d2d4", "d2d4 d7d5 g1f3 g8f6", "b1c3 b8c6 c3b1 c6b8",
                                "e2e4 e7e5 g1f3 b8c6 f1b5 a7a6"}));
  chess::Position pos;
  ASSERT_TRUE(pos.load_fen(chess::START_FEN));
  const uint32_t key = pos.key();
  StepRecorder recorder;
  EXPECT_EQ(walk_book_tree(book, pos, 5, recorder), 4);
  EXPECT_EQ(recorder.steps, (std::vector<std::string>{
                                "0 Nc3", "1 Nc6", "2 Nb1", "3 Nb8 (repetition)", "0 Nf3", "1 d5",
                                "2 d4", "3 Nf6", "0 d4", "1 d5", "2 Nf3 (transposition)", "0 e4",
                                "1 e5", "2 Nf3", "3 Nc6", "4 Bb5 (depth)"}));
  EXPECT_EQ(pos.ply, 0);
  EXPECT_EQ(pos.key(), key);
}

// Records for every order of the pawn steps a3, b3, c3, d3 of white and a6, b6, c6, d6 of black:
// 576 lines of eight plies through 280 records.
std::vector<BookRecord> records_of_every_order(chess::Position& pos, int white_left,
                                               int black_left) {
  std::vector<BookRecord> records;
  const bool white = pos.side_to_move == chess::WHITE;
  const int left = white ? white_left : black_left;
  chess::Move list[chess::MAX_MOVES];
  const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, 0);
  for (int file = 0; file < 4; ++file) {
    if (!(left >> file & 1)) continue;
    const std::string text = std::string(1, char('a' + file)) + (white ? "3" : "6");
    const chess::Move* m = chess::parse_move(text.c_str(), list, count);
    records.push_back(BookRecord{pos.key(), book::encode_move(*m)});
    pos.make_move(*m);
    const std::vector<BookRecord> below =
        white ? records_of_every_order(pos, white_left & ~(1 << file), black_left)
              : records_of_every_order(pos, white_left, black_left & ~(1 << file));
    pos.unmake_move(*m);
    records.insert(records.end(), below.begin(), below.end());
  }
  return records;
}

TEST(BookTree, WorkGrowsWithTheBookNotWithTheMoveOrders) {
  chess::Position pos;
  ASSERT_TRUE(pos.load_fen(chess::START_FEN));
  std::vector<BookRecord> records = records_of_every_order(pos, 15, 15);
  std::sort(records.begin(), records.end());
  records.erase(std::unique(records.begin(), records.end()), records.end());
  Book book;
  book.assign(records);
  StepRecorder recorder(records.size() + 1);
  EXPECT_EQ(walk_book_tree(book, pos, 8, recorder), 4);
  // Each position is reached first at the same depth by every order, so each record is visited
  // once: followed the first time, marked as a transposition afterwards.
  EXPECT_EQ(recorder.steps.size(), records.size());
  EXPECT_EQ(recorder.steps[0], "0 a3");
  EXPECT_EQ(recorder.steps[1], "1 a6");
}

// After 1. e3 e6 2. e4 e5 and after 1. e4 e5 the same position comes, with the book move Nf3:
// the first way reaches it one ply above the depth limit, the second one three plies above, so
// its moves are walked again, deeper.
TEST(BookTree, WalksAPositionAgainWhenItComesWithMoreDepthToGo) {
  Book book;
  book.assign(records_of_lines({"e2e3 e7e6 e3e4 e6e5 g1f3 b8c6 f1b5", "e2e4 e7e5"}));
  chess::Position pos;
  ASSERT_TRUE(pos.load_fen(chess::START_FEN));
  StepRecorder recorder;
  walk_book_tree(book, pos, 5, recorder);
  EXPECT_EQ(recorder.steps,
            (std::vector<std::string>{"0 e3", "1 e6", "2 e4", "3 e5", "4 Nf3 (depth)", "0 e4",
                                      "1 e5", "2 Nf3", "3 Nc6", "4 Bb5 (depth)"}));
}

TEST(BookTree, EndsWhenTheVisitorSaysSo) {
  Book book;
  book.assign(records_of_lines({"e2e4 e7e5 g1f3 b8c6", "d2d4 d7d5"}));
  chess::Position pos;
  ASSERT_TRUE(pos.load_fen(chess::START_FEN));
  const uint32_t key = pos.key();
  StepRecorder recorder(3);
  EXPECT_EQ(walk_book_tree(book, pos, 6, recorder), 2);
  EXPECT_EQ(recorder.steps, (std::vector<std::string>{"0 d4", "1 d5", "0 e4"}));
  EXPECT_EQ(pos.ply, 0);
  EXPECT_EQ(pos.key(), key);
}

// Castling is written king takes rook (e1h1), and matches the legal castling move.
TEST(BookMoves, ListsPolyglotMovesHighestWeightFirst) {
  const char* italian = "e2e4 e7e5 g1f3 b8c6 f1c4 f8c5";
  std::vector<book::PolyglotEntry> entries = polyglot_entries(
      {{italian, "d2d3", 7}, {italian, "e1g1", 40}, {italian, "c2c3", 7}, {italian, "b2b4", 2}});
  // A move of no piece of the position, under the same key.
  entries.push_back(book::PolyglotEntry{entries[0].key, 0x03b6, 9, 0});  // g2 to g7
  PolyglotBook book;
  book.assign(entries);
  chess::Position pos;
  ASSERT_TRUE(pos.load_fen(chess::START_FEN));
  for (const char* text : {"e4", "e5", "Nf3", "Nc6", "Bc4", "Bc5"}) {
    chess::Move list[chess::MAX_MOVES];
    const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
    pos.make_move(*chess::parse_move(text, list, count));
  }
  chess::Move list[chess::MAX_MOVES];
  const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
  const std::vector<BookMove> moves =
      list_polyglot_moves(book, pos.polyglot_key(), list, count, pos.side_to_move);
  std::vector<std::string> seen;
  for (const BookMove& bm : moves) {
    char san[chess::SAN_SIZE] = "-";
    if (bm.legal_index >= 0) chess::move_to_san(pos, list[bm.legal_index], list, count, san);
    seen.push_back(std::string(san) + " " + std::to_string(bm.weight));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"O-O 40", "- 9", "c3 7", "d3 7", "b4 2"}));
}

TEST(BookTree, WalksAPolyglotBookByItsKeys) {
  PolyglotBook book;
  book.assign(polyglot_entries({{"", "e2e4", 3},
                                {"", "d2d4", 5},
                                {"e2e4", "c7c5", 1},
                                {"d2d4", "d7d5", 1},
                                {"d2d4 d7d5", "c2c4", 1}}));
  chess::Position pos;
  ASSERT_TRUE(pos.load_fen(chess::START_FEN));
  StepRecorder recorder;
  EXPECT_EQ(walk_polyglot_tree(book, pos, pos.polyglot_key(), 4, recorder), 2);
  EXPECT_EQ(recorder.steps, (std::vector<std::string>{"0 d4", "1 d5", "2 c4", "0 e4", "1 c5"}));
}

TEST(BookTree, ShowsAMoveCodeThatMatchesNoLegalMoveWithoutFollowingIt) {
  chess::Position pos;
  ASSERT_TRUE(pos.load_fen(chess::START_FEN));
  std::vector<BookRecord> records = records_of_lines({"e2e4 e7e5"});
  records.push_back(BookRecord{pos.key(), 0x2338});
  std::sort(records.begin(), records.end());
  Book book;
  book.assign(records);
  StepRecorder recorder;
  EXPECT_EQ(walk_book_tree(book, pos, 3, recorder), 2);
  EXPECT_EQ(recorder.steps, (std::vector<std::string>{"0 e4", "1 e5", "0 0x2338 (not legal)"}));
}

}  // namespace
}  // namespace inspect
