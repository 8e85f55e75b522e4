// SPDX-License-Identifier: MIT
// Tests of position set-up from FEN text and of the position model it builds: piece lists,
// ply record 0, castling rights from the placement, and rejection of text it cannot use.
#include "chess/position.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_util.h"

namespace chess {
namespace {

using test::is_consistent;
using test::piece_list;
using test::play;
using test::square;

TEST(PositionSetUp, InitialPositionHasKingFirstListsSumsAndNoLostRights) {
  Position pos;
  ASSERT_TRUE(pos.load_fen(START_FEN));
  EXPECT_EQ(pos.king_square(WHITE), E1);
  EXPECT_EQ(pos.king_square(BLACK), E8);
  EXPECT_EQ(piece_list(pos, WHITE),
            (std::vector<Square>{25, 21, 22, 23, 24, 26, 27, 28, 31, 32, 33, 34, 35, 36, 37, 38}));
  EXPECT_EQ(piece_list(pos, BLACK),
            (std::vector<Square>{95, 81, 82, 83, 84, 85, 86, 87, 88, 91, 92, 93, 94, 96, 97, 98}));
  EXPECT_EQ(pos.side_to_move, WHITE);
  EXPECT_EQ(pos.ply, 0);
  EXPECT_EQ(pos.current().material_to_move, 4350);
  EXPECT_EQ(pos.current().material_other, 4350);
  EXPECT_EQ(pos.current().castle_lost, 0);
  EXPECT_EQ(pos.current().quiet_plies, 0);
  EXPECT_EQ(pos.board[E1], WHITE_KING);
  EXPECT_EQ(pos.board[H8], BLACK_ROOK);
  EXPECT_EQ(pos.board[square("d1")], make_piece(QUEEN, WHITE));
  EXPECT_EQ(pos.board[square("e4")], EMPTY);
  EXPECT_TRUE(is_consistent(pos));
}

// Each text must set up exactly the position of its canonical six-field form.
TEST(PositionSetUp, LooseAndFullFormsOfOneTextGiveTheSamePosition) {
  struct Case {
    const char* text;
    const char* canonical;
  };
  const char* const start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
  const Case cases[] = {
      {START_FEN, start},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR W KQkq - 0 1", start},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w - e3 7 40", start},
      {"rnbqkbnr;pppppppp;8;8;8;8;PPPPPPPP;RNBQKBNR;w", start},
      {"rnbqkbnr pppppppp 8 8 8 8 PPPPPPPP RNBQKBNR B",
       "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b - - 0 1"},
      {"rnbqkbnr/pppppppp/8/44/8/8/PPPPPPPP/RNBQKBNR w", start},
      // A separator cuts a rank short; every further separator skips one more rank.
      {"4k///////4K w", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
      {"r3k/pp//////R3K2R w", "r3k3/pp6/8/8/8/8/8/R3K2R w - - 0 1"},
      {"4k3/8/8/8/8/8/8/4KR2 b", "4k3/8/8/8/8/8/8/4KR2 b - - 0 1"},
      // The side to move may be in check; only the other side may not.
      {"4k3/4R3/8/8/8/8/8/4K3 b", "4k3/4R3/8/8/8/8/8/4K3 b - - 0 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Position expected;
    ASSERT_TRUE(expected.load_fen(c.canonical));
    Position pos;
    ASSERT_TRUE(pos.load_fen(c.text));
    EXPECT_EQ(pos.board, expected.board);
    EXPECT_EQ(pos.side_to_move, expected.side_to_move);
    EXPECT_EQ(piece_list(pos, WHITE), piece_list(expected, WHITE));
    EXPECT_EQ(piece_list(pos, BLACK), piece_list(expected, BLACK));
    EXPECT_EQ(pos.ply, 0);
    EXPECT_EQ(pos.key(), expected.key());
    EXPECT_EQ(pos.current().castle_lost, expected.current().castle_lost);
    EXPECT_TRUE(is_consistent(pos));
  }
}

TEST(PositionSetUp, DerivesCastlingRightsAndMaterialFromThePlacementOnly) {
  struct Case {
    const char* fen;
    uint8_t castle_lost;
    int16_t material_to_move;
    int16_t material_other;
  };
  const Case cases[] = {
      // Rook on h1 only: the queen's side (2) is lost, the king's side (1) is not.
      {"4k3/8/8/8/8/8/8/4K2R w KQ", 2 | 12, 550, 0},
      // Rook on a8 only: the king's side (4) is lost, the queen's side (8) is not.
      {"r3k3/8/8/8/8/8/8/4K3 w kq", 3 | 4, 0, 550},
      // A king off e1 loses both rights of its colour whatever the castling field says.
      {"r3k2r/8/8/8/8/8/8/R4K1R w KQkq", 3, 1100, 1100},
      {"r3k2r/8/8/8/8/8/8/R3K2R w -", 0, 1100, 1100},
      // A rook of the other colour on a home square gives no right.
      {"4k1nR/8/8/8/8/8/8/r1N1K3 w", 15, 900, 900},
      // With black to move, material_to_move is black's sum.
      {"4k3/8/8/8/8/8/8/Q3K3 b", 15, 0, 1050},
      {"3qk3/pppppppp/8/8/8/8/8/4K3 b", 15, 1850, 0},
      {"rnbqkbnr/pppppppp/8/8/8/8/8/4K3 w", 3, 0, 4350},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    Position pos;
    ASSERT_TRUE(pos.load_fen(c.fen));
    EXPECT_EQ(pos.current().castle_lost, c.castle_lost);
    EXPECT_EQ(pos.current().material_to_move, c.material_to_move);
    EXPECT_EQ(pos.current().material_other, c.material_other);
    EXPECT_EQ(pos.current().quiet_plies, 0);
    EXPECT_TRUE(is_consistent(pos));
  }
}

// Bad text gets its message on stdout and result 1, and never writes a piece off the board or
// past the board array (the piece links lie right behind it).
TEST(PositionSetUp, RejectsBadTextWithItsMessageAndWritesNothingOffTheBoard) {
  const FenError end = FenError::UNEXPECTED_END;
  const FenError bad = FenError::BAD_LINE;
  const FenError side = FenError::BAD_SIDE;
  struct Case {
    const char* text;
    FenError error;
  };
  const Case cases[] = {
      {"", end},
      {"rnbqkbnr/pppppppp/8/8", end},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR", end},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR/", side},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR  w", side},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x", side},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR -", side},
      {"rnbqkbnr\tpppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w", bad},
      {"rnbqkbnr/ppppxppp/8/8/8/8/PPPPPPPP/RNBQKBNR w", bad},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR-w", bad},
      // Ranks that run past the h-file.
      {"rnbqkbnrr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w", bad},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNRR w", bad},
      {"4k3/8/8/8/8/8/8/4K3p w", bad},
      {"9/4k3/8/8/8/8/8/4K3 w", bad},
      {"44k/8/8/8/8/8/8/4K3 w", bad},
      {"k8/8/8/8/8/8/8/8/K7 w", bad},
      {"4k3/8/8/8/8/8/8/4K5 w", bad},
      {"pppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppp w", bad},
      {"99999999999999999999999999999999999999999999999999999999999999 w", bad},
      // Not exactly one king of each colour.
      {"8/8/8/8/8/8/8/8 w", bad},
      {"4k3/8/8/8/8/8/8/8 w", bad},
      {"8/8/8/8/8/8/8/4K3 w", bad},
      {"4k3/8/8/8/8/8/8/3KK3 w", bad},
      {"3kk3/8/8/8/8/8/8/4K3 b", bad},
      // The side that is not to move stands in check.
      {"4k3/4R3/8/8/8/8/8/4K3 w", bad},
      {"4k3/8/8/8/8/8/8/r3K3 b", bad},
      {"4k3/8/8/8/8/8/3p4/4K3 b", bad},
      {"8/8/8/8/8/8/8/3kK3 w", bad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    Position pos;
    ASSERT_TRUE(pos.load_fen("4k3/8/8/8/8/8/8/4K3 w"));
    std::memset(&pos.links, 0xab, sizeof pos.links);
    FenError error = FenError::NONE;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(pos.load_fen(c.text, &error));
    // The rules core prints nothing; its callers say what is wrong.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(error, c.error);
    for (int sq = 0; sq < BOARD_SIZE; ++sq) {
      if (!on_board(sq)) {
        EXPECT_EQ(pos.board[sq], EDGE) << "square " << sq;
      }
    }
    // Set-up only stores the king squares into the list heads; nothing else of the links.
    for (int sq = 0; sq < BOARD_SIZE; ++sq) {
      if (sq != WHITE && sq != BLACK) {
        EXPECT_EQ(pos.links[sq].next, 0xab) << "square " << sq;
      }
      EXPECT_EQ(pos.links[sq].prev, 0xab) << "square " << sq;
    }
    // The position is usable again after the next successful set-up.
    ASSERT_TRUE(pos.load_fen(START_FEN));
    EXPECT_TRUE(is_consistent(pos));
  }
}

TEST(PositionSetUp, DiscardsTheWholePreviousGame) {
  Position fresh;
  ASSERT_TRUE(fresh.load_fen(START_FEN));
  // A set-up from the text and a copy of the initial position must give the same position.
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copy of the initial position" : "set-up from text");
    Position pos;
    ASSERT_TRUE(pos.load_fen(START_FEN));
    // Captures reorder the lists; the next set-up must rebuild them in square order.
    ASSERT_TRUE(play(pos, "e2e4 d7d5 e4d5 d8d5 b1c3 d5a2 a1a2 e7e5"));
    if (copy) {
      pos.set_up_as(Position::initial());
    } else {
      ASSERT_TRUE(pos.load_fen(START_FEN));
    }
    EXPECT_EQ(pos.ply, 0);
    EXPECT_EQ(pos.board, fresh.board);
    EXPECT_EQ(piece_list(pos, WHITE), piece_list(fresh, WHITE));
    EXPECT_EQ(piece_list(pos, BLACK), piece_list(fresh, BLACK));
    EXPECT_EQ(pos.current().castle_lost, 0);
    EXPECT_EQ(pos.current().quiet_plies, 0);
    EXPECT_EQ(pos.key(), fresh.key());
    EXPECT_TRUE(is_consistent(pos));
    EXPECT_EQ(test::legal_move_texts(pos), test::legal_move_texts(fresh));
  }
}

// `slot & colour` must stop a step at an own piece and at the border, and only there.
TEST(PieceCodes, ColourTestStopsAtOwnPiecesAndTheBorderOnly) {
  for (int colour = WHITE; colour <= BLACK; ++colour) {
    const int enemy = colour ^ 3;
    EXPECT_NE(EDGE & colour, 0);
    EXPECT_EQ(EMPTY & colour, 0);
    for (int kind = PAWN; kind <= KING; ++kind) {
      SCOPED_TRACE(kind);
      EXPECT_NE(make_piece(kind, colour) & colour, 0);
      EXPECT_EQ(make_piece(kind, enemy) & colour, 0);
      EXPECT_EQ(piece_colour(make_piece(kind, colour)), colour);
      EXPECT_EQ(piece_kind(make_piece(kind, colour)), kind);
      EXPECT_EQ(make_piece(kind, colour) & 0xfc, kind << 4);
    }
  }
  EXPECT_EQ(piece_kind(EDGE), 0);
  EXPECT_EQ(PieceValue[piece_kind(EDGE)], 0);
}

}  // namespace
}  // namespace chess
