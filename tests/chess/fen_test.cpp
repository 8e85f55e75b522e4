// SPDX-License-Identifier: MIT
#include "chess/fen.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace chess {
namespace {

using test::play;

// The FEN of a set-up and the moves played from it: castling rights as the kings and rooks left
// them, the en passant target only where a pawn of the side to move stands beside the pawn that
// made its double step, and the half-move clock counting from the set-up's 0.
TEST(WriteFen, GivesEveryFieldOfThePositionReached) {
  struct Case {
    const char* fen;
    const char* moves;
    int number;
    const char* expected;
  };
  const Case CASES[] = {
      {START_FEN, "", 1, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"},
      // No black pawn beside e4: no target.
      {START_FEN, "e2e4", 1, "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
      {START_FEN, "e2e4 g8f6 e4e5 d7d5", 3,
       "rnbqkb1r/ppp1pppp/5n2/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3"},
      {START_FEN, "g1f3 g8f6 f3g1 f6g8", 3,
       "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 4 3"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w", "e1e2 a8b8", 2, "1r2k2r/8/8/8/8/8/4K3/R6R w k - 2 2"},
      {"4k3/8/8/8/8/8/8/4K3 b", "", 40, "4k3/8/8/8/8/8/8/4K3 b - - 0 40"},
      // A black pawn beside the white pawn that stepped twice.
      {"4k3/8/8/8/5p2/8/4P3/4K3 w", "e2e4", 9, "4k3/8/8/8/4Pp2/8/8/4K3 b - e3 0 9"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(std::string(c.fen) + " / " + c.moves);
    Position pos;
    ASSERT_TRUE(pos.load_fen(c.fen));
    ASSERT_TRUE(play(pos, c.moves));
    char fen[FEN_SIZE];
    EXPECT_STREQ(write_fen(pos, c.number, fen), c.expected);
    // What it writes sets up the same position again.
    Position again;
    ASSERT_TRUE(again.load_fen(fen));
    EXPECT_EQ(again.key(), pos.key());
  }
}

TEST(WriteFen, FitsTheLongestFields) {
  Position pos;
  ASSERT_TRUE(pos.load_fen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w"));
  pos.history[0].quiet_plies = UINT16_MAX;
  char fen[FEN_SIZE];
  EXPECT_STREQ(write_fen(pos, INT32_MAX, fen),
               "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 65535 2147483647");
}

TEST(FenErrorText, NamesEachFault) {
  EXPECT_STREQ(fen_error_text(FenError::UNEXPECTED_END), "error: unexpected end of fen line");
  EXPECT_STREQ(fen_error_text(FenError::BAD_LINE), "error in fen line");
  EXPECT_STREQ(fen_error_text(FenError::BAD_SIDE), "error: side to move must be either 'w' or 'b'");
}

}  // namespace
}  // namespace chess
