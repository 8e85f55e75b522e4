// SPDX-License-Identifier: MIT
// Tests of the step tables, the attack test and the pin table.
#include "chess/attack.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "chess/position.h"
#include "test_util.h"

namespace chess {
namespace {

using test::square;

// A step of 10 * rank change + file change, with both changes in -2..2.
std::pair<int, int> file_rank_change(int step) {
  const int rank = (step + 25) / 10 - 2;
  return {step - 10 * rank, rank};
}

// The generator and the attack test rely on the border to stop every step that leaves the
// board, and on indexes 0-3 being the rook's directions and 4-7 the bishop's.
TEST(StepTables, EveryStepOffTheBoardLandsOnTheBorder) {
  Position pos;
  ASSERT_TRUE(pos.load_fen("4k3/8/8/8/8/8/8/4K3 w"));
  std::set<std::pair<int, int>> knight_jumps;
  for (const int16_t step : KNIGHT_OFFSETS) {
    const auto [df, dr] = file_rank_change(step);
    EXPECT_EQ(std::abs(df) * std::abs(dr), 2) << "knight step " << step;
    knight_jumps.insert({df, dr});
  }
  EXPECT_EQ(knight_jumps.size(), 8u);
  for (int d = 0; d < 8; ++d) {
    const auto [df, dr] = file_rank_change(DIRECTION_OFFSETS[d]);
    if (d < 4) {
      EXPECT_EQ(std::abs(df) + std::abs(dr), 1) << "direction " << d;
    } else {
      EXPECT_TRUE(std::abs(df) == 1 && std::abs(dr) == 1) << "direction " << d;
    }
  }

  std::vector<int16_t> steps(DIRECTION_OFFSETS.begin(), DIRECTION_OFFSETS.end());
  steps.insert(steps.end(), KNIGHT_OFFSETS.begin(), KNIGHT_OFFSETS.end());
  for (int sq = A1; sq <= H8; ++sq) {
    if (!on_board(sq)) continue;
    for (const int16_t step : steps) {
      const auto [df, dr] = file_rank_change(step);
      const int file = square_file(sq) + df;
      const int rank = square_rank(sq) + dr;
      const int t = sq + step;
      ASSERT_TRUE(t >= 0 && t < BOARD_SIZE) << sq << " + " << step;
      if (file >= 0 && file < 8 && rank >= 0 && rank < 8) {
        EXPECT_EQ(t, make_square(file, rank));
        EXPECT_NE(pos.board[t], EDGE);
      } else {
        EXPECT_EQ(pos.board[t], EDGE) << sq << " + " << step;
      }
    }
  }
}

TEST(SquareAttacked, FindsTheAttackersOfASquare) {
  struct Case {
    const char* fen;
    const char* sq;
    int by;
    int16_t expected;
  };
  const char* const white_pawn_e4 = "7k/8/8/8/4P3/8/8/K7 w";
  const char* const black_pawn_d5 = "7k/8/8/3p4/8/8/8/K7 w";
  const char* const black_king_e2 = "K7/8/8/8/8/8/4k3/8 w";
  const char* const queen_d4 = "K7/8/8/8/3Q4/8/8/7k w";
  const Case cases[] = {
      {white_pawn_e4, "d5", WHITE, ATTACK_OTHER},
      {white_pawn_e4, "f5", WHITE, ATTACK_OTHER},
      {white_pawn_e4, "e5", WHITE, ATTACK_NONE},
      {white_pawn_e4, "d3", WHITE, ATTACK_NONE},
      {white_pawn_e4, "d5", BLACK, ATTACK_NONE},
      {black_pawn_d5, "c4", BLACK, ATTACK_OTHER},
      {black_pawn_d5, "e4", BLACK, ATTACK_OTHER},
      {black_pawn_d5, "d4", BLACK, ATTACK_NONE},
      {black_pawn_d5, "e6", BLACK, ATTACK_NONE},
      // Next to the black king and nothing else: king only; a knight on b4 also reaches d3.
      {black_king_e2, "d3", BLACK, ATTACK_KING_ONLY},
      {black_king_e2, "f1", BLACK, ATTACK_KING_ONLY},
      {black_king_e2, "e4", BLACK, ATTACK_NONE},
      {"K7/8/8/8/1n6/8/4k3/8 w", "d3", BLACK, ATTACK_OTHER},
      {"K7/8/8/8/1n6/8/4k3/8 w", "f3", BLACK, ATTACK_KING_ONLY},
      {"N6k/8/8/8/8/8/8/K7 b", "c7", WHITE, ATTACK_OTHER},
      {"N6k/8/8/8/8/8/8/K7 b", "b6", WHITE, ATTACK_OTHER},
      {"N6k/8/8/8/8/8/8/K7 b", "b7", WHITE, ATTACK_NONE},
      // The first occupied square on a line decides, whatever its colour.
      {"K7/8/8/8/8/8/8/R1N4k w", "b1", WHITE, ATTACK_OTHER},
      {"K7/8/8/8/8/8/8/R1N4k w", "d1", WHITE, ATTACK_NONE},
      {"K7/8/8/8/8/8/8/R1n4k w", "c1", WHITE, ATTACK_OTHER},
      {"K7/8/8/8/8/8/8/R1n4k w", "e1", WHITE, ATTACK_NONE},
      // A queen attacks along all eight lines.
      {queen_d4, "h4", WHITE, ATTACK_OTHER},
      {queen_d4, "a4", WHITE, ATTACK_OTHER},
      {queen_d4, "d8", WHITE, ATTACK_OTHER},
      {queen_d4, "d1", WHITE, ATTACK_OTHER},
      {queen_d4, "g7", WHITE, ATTACK_OTHER},
      {queen_d4, "a1", WHITE, ATTACK_OTHER},
      {queen_d4, "a7", WHITE, ATTACK_OTHER},
      {queen_d4, "g1", WHITE, ATTACK_OTHER},
      {queen_d4, "e6", WHITE, ATTACK_NONE},
      // A bishop does not attack along a rank, nor a rook along a diagonal.
      {"K7/8/8/8/3B4/8/8/7k w", "h4", WHITE, ATTACK_NONE},
      {"K7/8/8/8/3B4/8/8/7k w", "a7", WHITE, ATTACK_OTHER},
      {"K7/8/8/8/3R4/8/8/7k w", "g7", WHITE, ATTACK_NONE},
      {"K7/8/8/8/3R4/8/8/7k w", "d8", WHITE, ATTACK_OTHER},
      // A piece on the tested square does not attack it; rays do not wrap around the edge.
      {"K7/8/8/8/3R4/8/8/7k w", "d4", WHITE, ATTACK_NONE},
      {"K7/8/8/8/7R/8/8/6k1 w", "a5", WHITE, ATTACK_NONE},
      {"K7/8/8/8/7R/8/8/6k1 w", "a4", WHITE, ATTACK_OTHER},
      {"K7/8/8/8/7R/8/8/6k1 w", "h8", WHITE, ATTACK_OTHER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fen << " " << c.sq << " by " << c.by);
    Position pos;
    ASSERT_TRUE(pos.load_fen(c.fen));
    EXPECT_EQ(pos.square_attacked(square(c.sq), c.by), c.expected);
  }
}

TEST(PinTable, MarksTheKingAndEveryPinnedPieceWithTheLineStep) {
  struct Case {
    const char* fen;
    std::vector<std::pair<const char*, int16_t>> marked;  // all other entries 0
  };
  const Case cases[] = {
      {"4r2k/8/8/8/8/8/4B3/4K3 w", {{"e1", 1}, {"e2", 10}}},
      {"4b2k/8/8/8/8/8/4B3/4K3 w", {{"e1", 1}}},
      {"7k/8/8/8/1b6/8/3N4/4K3 w", {{"e1", 1}, {"d2", 9}}},
      {"7k/8/8/8/8/8/8/K1N4r w", {{"a1", 1}, {"c1", 1}}},
      {"7q/8/8/8/8/8/1R6/K6k w", {{"a1", 1}, {"b2", 11}}},
      {"4k3/4r3/8/8/8/8/8/4R1K1 b", {{"e8", 1}, {"e7", 10}}},
      {"k7/8/8/8/1b5b/8/3N1N2/r2QKB1r w", {{"e1", 1}, {"d1", 1}, {"f1", 1}, {"d2", 9}, {"f2", 11}}},
      // Two own pieces on the line: neither is pinned.
      {"4q2k/8/8/8/4N3/8/4B3/4K3 w", {{"e1", 1}}},
      {"4q2k/8/8/8/4R3/8/4B3/4K3 w", {{"e1", 1}}},
      // An enemy piece first, then an own piece, then the rook.
      {"k3r3/8/8/4B3/8/4n3/8/4K3 w", {{"e1", 1}}},
      // Knights, pawns, kings and the border pin nothing.
      {"7k/8/8/8/4n3/8/4B3/4K3 w", {{"e1", 1}}},
      {"7k/8/8/8/8/4p3/4B3/4K3 w", {{"e1", 1}}},
      {"8/8/8/8/4k3/8/4B3/4K3 w", {{"e1", 1}}},
      {"7k/8/8/8/8/8/8/3RK3 w", {{"e1", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    Position pos;
    ASSERT_TRUE(pos.load_fen(c.fen));
    pos.fill_pin_table(0);
    PinTable expected{};
    for (const auto& [name, value] : c.marked) expected[square(name)] = value;
    for (int sq = 0; sq < BOARD_SIZE; ++sq) {
      EXPECT_EQ(pos.pin_table[sq], expected[sq]) << test::square_name(sq) << " (" << sq << ")";
    }
  }
}

TEST(PinTable, AllPinnedModeMarksEverySquareAndNormalModeClearsItAgain) {
  Position pos;
  ASSERT_TRUE(pos.load_fen("4r2k/8/8/8/8/8/4B3/4K3 w"));
  pos.fill_pin_table(1);
  for (int sq = 0; sq < BOARD_SIZE; ++sq) {
    EXPECT_EQ(pos.pin_table[sq], sq >= 20 && sq < 100 ? ALL_PINNED : 0) << sq;
  }
  EXPECT_EQ(ALL_PINNED, 0x0101);
  pos.fill_pin_table(0);
  for (int sq = 0; sq < BOARD_SIZE; ++sq) {
    const int16_t expected = sq == E1 ? 1 : sq == square("e2") ? 10 : 0;
    EXPECT_EQ(pos.pin_table[sq], expected) << sq;
  }
}

}  // namespace
}  // namespace chess
