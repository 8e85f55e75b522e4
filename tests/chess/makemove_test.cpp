// SPDX-License-Identifier: MIT
// Tests of make and unmake: the incremental key, material sums, piece lists and castling rights
// against a recount from the board, over seeded random games and for each kind of move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "chess/key.h"
#include "chess/position.h"
#include "test_util.h"

namespace chess {
namespace {

using test::is_consistent;
using test::legal_move_texts;
using test::legal_moves;
using test::move_text;
using test::piece_list;
using test::play;
using test::same_state;
using test::snapshot;
using test::square;

// The generated move with this coordinate text; fails the test when there is none.
Move find_move(Position& pos, const std::string& text) {
  for (const Move& m : legal_moves(pos)) {
    if (move_text(m) == text) return m;
  }
  ADD_FAILURE() << text << " is not a legal move";
  return Move{};
}

bool listed(Position& pos, const std::string& text) {
  const std::vector<std::string> texts = legal_move_texts(pos);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Random legal games from several starting positions. At every ply each legal move is made and
// taken back, then one of them is played for good; every step is checked against a recount.
TEST(MakeMove, RandomGamesKeepKeySumsListsAndRightsInStep) {
  const char* const starts[] = {
      START_FEN,
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w",
      "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w",
      "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w",
  };
  int captures = 0, promotions = 0, capture_promotions = 0, castlings = 0, en_passants = 0;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    const char* const fen = starts[seed % std::size(starts)];
    SCOPED_TRACE(testing::Message() << "seed " << seed << " from " << fen);
    std::mt19937 rng(seed);
    Position pos;
    ASSERT_TRUE(pos.load_fen(fen));
    ASSERT_TRUE(is_consistent(pos));
    for (int ply = 0; ply < 200; ++ply) {
      const std::vector<Move> moves = legal_moves(pos);
      if (moves.empty()) break;
      for (const Move& m : moves) {
        const test::Snapshot before = snapshot(pos);
        pos.make_move(m);
        ASSERT_TRUE(is_consistent(pos)) << "after " << move_text(m) << " at ply " << ply;
        const PlyRecord& rec = pos.current();
        ASSERT_EQ(rec.castle_lost & before.castle_lost, before.castle_lost);
        const bool resets = m.captured != EMPTY || is_en_passant(m) ||
                            (!is_castling(m) && piece_kind(m.moved) == PAWN);
        ASSERT_EQ(rec.quiet_plies, resets ? 0 : before.quiet_plies + 1) << move_text(m);
        ASSERT_EQ(pos.ply, before.ply + 1);
        pos.unmake_move(m);
        ASSERT_TRUE(same_state(before, pos)) << "after taking back " << move_text(m);
        ASSERT_TRUE(is_consistent(pos)) << "after taking back " << move_text(m);

        captures += m.captured != EMPTY;
        promotions += !is_castling(m) && m.placed != m.moved;
        capture_promotions += !is_castling(m) && m.placed != m.moved && m.captured != EMPTY;
        castlings += is_castling(m);
        en_passants += is_en_passant(m);
      }
      pos.make_move(moves[rng() % moves.size()]);
      ASSERT_TRUE(is_consistent(pos)) << "at ply " << ply;
    }
  }
  // The games must have exercised every kind of move.
  EXPECT_GT(captures, 0);
  EXPECT_GT(promotions, 0);
  EXPECT_GT(capture_promotions, 0);
  EXPECT_GT(castlings, 0);
  EXPECT_GT(en_passants, 0);
}

TEST(MakeMove, UpdatesSumsCounterAndRightsForEachKindOfMove) {
  struct Case {
    const char* fen;
    const char* line;  // played first
    const char* move;
    int16_t material_to_move;
    int16_t material_other;
    uint16_t quiet_plies;
    uint8_t castle_lost;
  };
  const Case cases[] = {
      // A double step resets the quiet count of four king moves.
      {"4k3/8/8/8/8/8/4P3/4K3 w", "e1d1 e8d8 d1e1 d8e8", "e2e4", 0, 100, 0, 15},
      {START_FEN, "g1f3 g8f6", "f3g1", 4350, 4350, 3, 0},
      // Promotions, with and without capture; a capture on a8 or a1 also loses that right.
      {"r3k3/1P6/8/8/8/8/8/4K3 w", "", "b7a8n", 0, 350, 0, 15},
      {"4k3/1P6/8/8/8/8/8/4K3 w", "", "b7b8q", 0, 1050, 0, 15},
      {"4k3/8/8/8/8/8/1p6/R3K3 b", "", "b2a1q", 0, 1050, 0, 15},
      // A king move from e1 loses both white rights, also when one was lost already.
      {"4k3/8/8/8/8/8/8/4K2R w", "", "e1f1", 0, 550, 1, 15},
      {"r3k2r/8/8/8/8/8/8/4K3 b", "", "h8h7", 0, 1100, 1, 3 | 4},
      // Taking a rook on its home square loses its right.
      {"4k3/8/8/8/8/8/1b6/R3K2R b", "", "b2a1", 550, 350, 0, 12 | 2},
      {"r3k2r/8/8/8/8/8/1B6/4K3 w", "", "b2h8", 550, 350, 0, 3 | 4},
      // En passant by either colour.
      {"4k3/3p4/8/4P3/8/8/8/4K3 b", "d7d5", "e5d6", 0, 100, 0, 15},
      {"4k3/8/8/8/3p4/8/4P3/4K3 w", "e2e4", "d4e3", 0, 100, 0, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fen << " after " << c.line << ": " << c.move);
    Position pos;
    ASSERT_TRUE(pos.load_fen(c.fen));
    ASSERT_TRUE(play(pos, c.line));
    const test::Snapshot before = snapshot(pos);
    const Move m = find_move(pos, c.move);
    pos.make_move(m);
    EXPECT_EQ(pos.current().material_to_move, c.material_to_move);
    EXPECT_EQ(pos.current().material_other, c.material_other);
    EXPECT_EQ(pos.current().quiet_plies, c.quiet_plies);
    EXPECT_EQ(pos.current().castle_lost, c.castle_lost);
    EXPECT_EQ(move_text(pos.history[pos.ply - 1].move), c.move);
    EXPECT_EQ(pos.history[pos.ply - 1].move.special, m.special);
    EXPECT_TRUE(is_consistent(pos));
    if (is_en_passant(m)) {
      EXPECT_EQ(pos.board[m.special], EMPTY);
      EXPECT_EQ(pos.board[m.to], m.placed);
    }
    pos.unmake_move(m);
    EXPECT_TRUE(same_state(before, pos));
    EXPECT_TRUE(is_consistent(pos));
  }
}

TEST(MakeMove, CastlingMovesKingAndRookAndLosesBothRightsOfTheColour) {
  struct Case {
    const char* fen;
    const char* move;
    const char* king_to;
    const char* rook_from;
    const char* rook_to;
    uint8_t castle_lost;
  };
  const Case cases[] = {
      {"r3k2r/8/8/8/8/8/8/R3K2R w", "O-O", "g1", "h1", "f1", 3},
      {"r3k2r/8/8/8/8/8/8/R3K2R w", "O-O-O", "c1", "a1", "d1", 3},
      {"r3k2r/8/8/8/8/8/8/R3K2R b", "O-O", "g8", "h8", "f8", 12},
      {"r3k2r/8/8/8/8/8/8/R3K2R b", "O-O-O", "c8", "a8", "d8", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fen << " " << c.move);
    Position pos;
    ASSERT_TRUE(pos.load_fen(c.fen));
    const int side = pos.side_to_move;
    const Square king_from = side == WHITE ? E1 : E8;
    const test::Snapshot before = snapshot(pos);
    Move m = find_move(pos, c.move);
    // Only special says which castling this is; the other fields must not matter.
    m.moved = 0x55;
    m.captured = 0x41;
    m.placed = 0x61;
    pos.make_move(m);
    EXPECT_EQ(pos.board[king_from], EMPTY);
    EXPECT_EQ(pos.board[square(c.rook_from)], EMPTY);
    EXPECT_EQ(pos.board[square(c.king_to)], make_piece(KING, side));
    EXPECT_EQ(pos.board[square(c.rook_to)], make_piece(ROOK, side));
    EXPECT_EQ(pos.board[side == WHITE ? B1 : B8], EMPTY);
    EXPECT_EQ(pos.king_square(side), square(c.king_to));
    EXPECT_EQ(pos.current().castle_lost, c.castle_lost);
    EXPECT_EQ(pos.current().quiet_plies, before.quiet_plies + 1);
    EXPECT_EQ(pos.current().material_to_move, before.material_other);
    EXPECT_EQ(pos.current().material_other, before.material_to_move);
    EXPECT_EQ(pos.key(), pos.position_key());
    EXPECT_TRUE(is_consistent(pos));
    pos.unmake_move(m);
    EXPECT_TRUE(same_state(before, pos));
    EXPECT_TRUE(is_consistent(pos));
  }
}

// Lists are ordered king first, then by square after set-up; a captured piece that comes back
// is inserted second, right after its king.
TEST(MakeMove, CapturedPieceComesBackSecondInItsList) {
  struct Case {
    const char* move;
    std::vector<Square> after_make;
    std::vector<Square> after_unmake;
  };
  // Black: king e8 (95), knight a4 (51), rook h4 (58), bishop h8 (98).
  const char* const fen = "4k2b/8/8/8/n2Q3r/8/8/4K3 w";
  const Case cases[] = {
      {"d4a4", {95, 58, 98}, {95, 51, 58, 98}},
      {"d4h4", {95, 51, 98}, {95, 58, 51, 98}},
      {"d4h8", {95, 51, 58}, {95, 98, 51, 58}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.move);
    Position pos;
    ASSERT_TRUE(pos.load_fen(fen));
    ASSERT_EQ(piece_list(pos, BLACK), (std::vector<Square>{95, 51, 58, 98}));
    const Move m = find_move(pos, c.move);
    pos.make_move(m);
    EXPECT_EQ(piece_list(pos, BLACK), c.after_make);
    EXPECT_EQ(piece_list(pos, WHITE), (std::vector<Square>{E1, m.to}));
    EXPECT_TRUE(is_consistent(pos));
    pos.unmake_move(m);
    EXPECT_EQ(piece_list(pos, BLACK), c.after_unmake);
    EXPECT_EQ(piece_list(pos, WHITE), (std::vector<Square>{E1, square("d4")}));
    EXPECT_TRUE(is_consistent(pos));
  }
}

// Regression: the right to castle was kept when the rook was taken on its home square, so a
// different rook arriving there later, with the king still at home, was offered castling.
TEST(MakeMove, RookTakenOnItsHomeSquareLosesCastlingForGood) {
  struct Case {
    const char* fen;
    const char* line;
    const char* castling;
    const char* same_placement;  // set up directly, where castling is legal
  };
  const Case cases[] = {
      {"4k3/8/8/7R/4b3/8/8/4K2R b", "e4h1 h5h1 e8d8", "O-O", "3k4/8/8/8/8/8/8/4K2R w"},
      {"4k3/8/8/7R/8/8/6p1/4K2R b", "g2h1n h5h1 e8d8", "O-O", "3k4/8/8/8/8/8/8/4K2R w"},
      {"r3k3/8/8/r7/8/8/8/4K2B w", "h1a8 a5a8 e1d1", "O-O-O", "r3k3/8/8/8/8/8/8/3K4 b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fen << " after " << c.line);
    Position control;
    ASSERT_TRUE(control.load_fen(c.same_placement));
    ASSERT_TRUE(listed(control, c.castling));
    Position pos;
    ASSERT_TRUE(pos.load_fen(c.fen));
    ASSERT_TRUE(play(pos, c.line));
    EXPECT_EQ(pos.board, control.board);
    EXPECT_FALSE(listed(pos, c.castling));
  }
}

}  // namespace
}  // namespace chess
