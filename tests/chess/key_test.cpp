// SPDX-License-Identifier: MIT
// Tests of the position key: the fixed KeyTable that every book builder and reader shares, the
// index rules, and keys of known positions.
#include "chess/key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "chess/position.h"
#include "test_util.h"

namespace chess {
namespace {

// Literal values pin the table itself, so a change to how it is generated or ordered fails here
// even when the code that uses it stays self-consistent. Entries 63 and 64 are the end of row 0
// and the start of row 1.
TEST(KeyTable, MatchesTheFixedCheckValues) {
  const uint32_t first[8] = {0x8c78407c, 0xc3667b4a, 0x22ad4ced, 0x0bcae627,
                             0x5be2a9a3, 0xc4940655, 0x274c9dcb, 0xb55eb368};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(KeyTable[i], first[i]) << "entry " << i;
  EXPECT_EQ(KeyTable[8], 0xd90adb71u);
  EXPECT_EQ(KeyTable[9], 0x6f603ca5u);
  EXPECT_EQ(KeyTable[63], 0xf8910d56u);
  EXPECT_EQ(KeyTable[64], 0x98040476u);
  EXPECT_EQ(KeyTable[767], 0x4200fcb7u);
  // The XOR of the whole table changes if any single entry changes, but not if two entries swap
  // places; the literals above pin the order at the spots they name.
  uint32_t all = 0;
  for (const uint32_t value : KeyTable) all ^= value;
  EXPECT_EQ(all, 0x6f669c3eu);
}

// Keys are combined by XOR, so a zero entry would leave its piece out of the key, and two equal
// entries would cancel each other.
TEST(KeyTable, EntriesAreNonZeroDistinctAndNotTheSideKey) {
  std::array<uint32_t, 768> sorted = KeyTable;
  std::sort(sorted.begin(), sorted.end());
  // Sorted unsigned values put the smallest first, so this one check covers the whole table.
  EXPECT_NE(sorted[0], 0u);
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_FALSE(std::binary_search(sorted.begin(), sorted.end(), SIDE_KEY));
}

// An entry's index is 64 * row + square, with black on the even rows and white on the odd ones:
// the black king on h8 gives 64 * 10 + 63 = 703.
TEST(KeyTable, RowsFollowPieceAndColumnsFollowSquare) {
  struct Case {
    Piece piece;
    int row;
  };
  const Case cases[] = {
      {BLACK_PAWN, 0},
      {WHITE_PAWN, 1},
      {make_piece(KNIGHT, BLACK), 2},
      {make_piece(KNIGHT, WHITE), 3},
      {make_piece(BISHOP, BLACK), 4},
      {make_piece(BISHOP, WHITE), 5},
      {BLACK_ROOK, 6},
      {WHITE_ROOK, 7},
      {make_piece(QUEEN, BLACK), 8},
      {make_piece(QUEEN, WHITE), 9},
      {BLACK_KING, 10},
      {WHITE_KING, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.piece));
    EXPECT_EQ(piece_key_index(c.piece), c.row);
  }
  EXPECT_EQ(square_index(A1), 0);
  EXPECT_EQ(square_index(H1), 7);
  EXPECT_EQ(square_index(test::square("a2")), 8);
  EXPECT_EQ(square_index(A8), 56);
  EXPECT_EQ(square_index(H8), 63);
  EXPECT_EQ(piece_square_key(WHITE_PAWN, A1), KeyTable[64]);
  EXPECT_EQ(piece_square_key(BLACK_KING, H8), KeyTable[64 * 10 + 63]);
  EXPECT_EQ(piece_square_key(BLACK_PAWN, H1), KeyTable[7]);
}

TEST(PositionKey, KnownPositionsHaveTheirFixedKeys) {
  Position pos;
  ASSERT_TRUE(pos.load_fen("4k3/8/8/8/8/8/8/4K3 w"));
  // White king on e1 is row 11, square 4; black king on e8 is row 10, square 60. With white to
  // move, SIDE_KEY is not mixed in.
  EXPECT_EQ(pos.key(), KeyTable[64 * 11 + 4] ^ KeyTable[64 * 10 + 60]);
  EXPECT_EQ(pos.key(), 0x10755fa8u ^ 0x606b313au);
  ASSERT_TRUE(pos.load_fen(START_FEN));
  EXPECT_EQ(pos.key(), 0x7a6d89edu);
  EXPECT_EQ(pos.position_key(), 0x7a6d89edu);
}

TEST(PositionKey, SideToMoveChangesTheKeyByExactlyTheSideKey) {
  const char* const placements[] = {
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR",
      "4k3/8/8/8/8/8/8/4K3",
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R",
  };
  for (const char* placement : placements) {
    SCOPED_TRACE(placement);
    Position white;
    Position black;
    ASSERT_TRUE(white.load_fen((std::string(placement) + " w").c_str()));
    ASSERT_TRUE(black.load_fen((std::string(placement) + " b").c_str()));
    // The piece terms are the same in both keys and cancel out, leaving only the side's term.
    EXPECT_EQ(white.key() ^ black.key(), SIDE_KEY);
  }
}

// The key holds placement and side only: castling rights lost on the way do not change it.
TEST(PositionKey, SamePlacementReachedAfterKingsWalkedHasTheSameKey) {
  Position pos;
  ASSERT_TRUE(pos.load_fen("r3k2r/8/8/8/8/8/8/R3K2R w"));
  const uint32_t start_key = pos.key();
  ASSERT_TRUE(test::play(pos, "e1e2 e8e7 e2e1 e7e8"));
  // 15 is white's two bits (3) plus black's (12), which proves the rights really went before the
  // keys are compared. Four plies also bring the turn back to white.
  EXPECT_EQ(pos.current().castle_lost, 15);
  EXPECT_EQ(pos.key(), start_key);
  EXPECT_EQ(pos.position_key(), start_key);
}

}  // namespace
}  // namespace chess
