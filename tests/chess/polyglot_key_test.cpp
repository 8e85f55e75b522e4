// SPDX-License-Identifier: MIT
// Tests of the polyglot key: the published check keys, the castling and en passant terms, and a
// recount from the board along random games.
#include "chess/polyglot_key.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "chess/position.h"
#include "test_util.h"

namespace chess {
namespace {

using test::move_text;
using test::play;
using test::square;

TEST(PolyglotRandom, HoldsTheTableInItsPublishedOrder) {
  EXPECT_EQ(PolyglotRandom[0], 0x9d39247e33776d41ull);
  EXPECT_EQ(PolyglotRandom[POLYGLOT_CASTLE_OFFSET], 0x31d71dce64b2c310ull);
  EXPECT_EQ(PolyglotRandom[POLYGLOT_EN_PASSANT_OFFSET], 0x70cc73d90bc26e24ull);
  EXPECT_EQ(POLYGLOT_TURN_KEY, 0xf8d626aaaf278509ull);
  EXPECT_EQ(PolyglotCastleKeys[15], 0u);
  EXPECT_EQ(
      PolyglotCastleKeys[LOST_WHITE_QUEEN_SIDE | LOST_BLACK_KING_SIDE | LOST_BLACK_QUEEN_SIDE],
      PolyglotRandom[POLYGLOT_CASTLE_OFFSET]);
}

// The check keys that come with the format's description, from the initial position.
TEST(PolyglotKey, PublishedCheckKeys) {
  struct Case {
    const char* moves;
    uint64_t key;
  };
  const Case CASES[] = {
      {"", 0x463b96181691fc9c},
      {"e2e4", 0x823c9b50fd114196},
      {"e2e4 d7d5", 0x0756b94461c50fb0},
      {"e2e4 d7d5 e4e5", 0x662fafb965db29d4},
      {"e2e4 d7d5 e4e5 f7f5", 0x22a48b5a8e47ff78},
      {"e2e4 d7d5 e4e5 f7f5 e1e2", 0x652a607ca3f242c1},
      {"e2e4 d7d5 e4e5 f7f5 e1e2 e8f7", 0x00fdd303c946bdd9},
      {"a2a4 b7b5 h2h4 b5b4 c2c4", 0x3c8123ea7b067637},
      {"a2a4 b7b5 h2h4 b5b4 c2c4 b4c3 a1a3", 0x5c3f9b829b279560},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.moves);
    Position pos;
    ASSERT_TRUE(pos.load_fen(START_FEN));
    ASSERT_TRUE(play(pos, c.moves));
    EXPECT_EQ(pos.polyglot_key(), c.key);
  }
}

// The key recounted from the board, with the castling rights and en passant file given.
// held: bit i for right i still held (white short, white long, black short, black long).
uint64_t recount(const Position& pos, int held, int en_passant_file) {
  uint64_t key = 0;
  for (int sq = A1; sq <= H8; ++sq) {
    const int slot = pos.board[sq];
    if (on_board(sq) && slot != EMPTY) key ^= polyglot_piece_key(slot, sq);
  }
  for (int right = 0; right < 4; ++right) {
    if (held >> right & 1) key ^= PolyglotRandom[POLYGLOT_CASTLE_OFFSET + right];
  }
  if (en_passant_file >= 0) key ^= PolyglotRandom[POLYGLOT_EN_PASSANT_OFFSET + en_passant_file];
  if (pos.side_to_move == WHITE) key ^= PolyglotRandom[POLYGLOT_TURN_OFFSET];
  return key;
}

// Which double steps give the position an en passant file: only one with a pawn of the side to
// move right beside it, legal capture or not, and only right after the step.
TEST(PolyglotKey, EnPassantFileOnlyBesideAPawnOfTheSideToMove) {
  struct Case {
    const char* fen;
    const char* moves;
    int file;
  };
  const Case CASES[] = {
      {START_FEN, "", -1},
      {START_FEN, "e2e4", -1},                      // no black pawn beside e4
      {START_FEN, "e2e4 d7d5 e4e5 f7f5", 5},        // white e5 beside f5
      {START_FEN, "e2e4 d7d5 e4e5 f7f5 g1f3", -1},  // the chance is gone a ply later
      {START_FEN, "e2e4 d7d5 e4e5 f7f6", -1},       // a single step
      {"4k3/8/8/8/1p6/8/P7/4K3 w", "a2a4", 0},      // a-file: one neighbour, then the border
      {"4k3/8/8/8/6p1/8/7P/4K3 w", "h2h4", 7},      // h-file
      {"4k3/8/8/8/1P6/8/P7/4K3 w", "a2a4", -1},     // the pawn beside is the mover's own
      {"4k3/8/8/8/2p5/8/P7/4K3 w", "a2a4", -1},     // two files away
      // Black's d4 pawn may not take: the capture would open the rank from h4 to the king on
      // a4. The file counts all the same.
      {"8/8/8/8/k2p3R/8/4P3/4K3 w", "e2e4", 4},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(testing::Message() << c.fen << " then " << c.moves);
    Position pos;
    ASSERT_TRUE(pos.load_fen(c.fen));
    ASSERT_TRUE(play(pos, c.moves));
    EXPECT_EQ(pos.polyglot_en_passant_file(), c.file);
    EXPECT_EQ(pos.polyglot_key(), recount(pos, 15 & ~pos.current().castle_lost, c.file));
  }
}

// Castling rights as FEN has them: lost by a king or rook move or by a capture of the rook at
// home, never by a blocked or attacked path, and not regained when king or rook return.
TEST(PolyglotKey, CastlingRightsFollowKingAndRookMovesAndRookCaptures) {
  struct Case {
    const char* fen;
    const char* moves;
    int held;  // bits as in recount
  };
  const char* const BOTH = "r3k2r/8/8/8/8/8/8/R3K2R w";
  const Case CASES[] = {
      {BOTH, "", 15},
      {BOTH, "a1a8", 1 | 4},  // white's a1 rook leaves, black's a8 rook is taken at home
      {BOTH, "h1h2 h8h7 h2h1 h7h8", 2 | 8},
      {BOTH, "e1d1 e8d8 d1e1 d8e8", 0},
      {BOTH, "O-O", 4 | 8},
      {BOTH, "a1b1 O-O-O", 1},
      {"r3k2r/8/8/8/2b5/8/8/RN2K1NR w", "", 15},  // f1 attacked, b1 and g1 blocked
      {"4k3/8/8/8/8/8/8/R3K2R w", "", 1 | 2},
      {"r3k3/8/8/8/8/8/8/4K2R w", "", 1 | 8},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(testing::Message() << c.fen << " then " << c.moves);
    Position pos;
    ASSERT_TRUE(pos.load_fen(c.fen));
    ASSERT_TRUE(play(pos, c.moves));
    EXPECT_EQ(pos.polyglot_key(), recount(pos, c.held, -1));
  }
}

// Along random games, the key equals a recount with the rights and the en passant file that the
// test tracks by itself from the moves played.
TEST(PolyglotKey, RandomGamesAgreeWithARecount) {
  const char* const starts[] = {
      START_FEN,
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w",
      "r3k2r/8/8/8/8/8/8/R3K2R w",
      "4k3/pppppppp/8/8/8/8/PPPPPPPP/4K3 w",
  };
  // Rights and the squares whose leaving or entering loses them.
  struct Right {
    Square rook;
    Square king;
  };
  const Right RIGHTS[4] = {{H1, E1}, {A1, E1}, {H8, E8}, {A8, E8}};
  int en_passant_keys = 0;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    const char* const fen = starts[seed % std::size(starts)];
    SCOPED_TRACE(testing::Message() << "seed " << seed << " from " << fen);
    std::mt19937 rng(seed);
    Position pos;
    // Every other game with the key not kept up by make_move, but computed when asked.
    pos.tracks_polyglot_key = seed % 2 == 0;
    ASSERT_TRUE(pos.load_fen(fen));
    int held = 0;
    for (int right = 0; right < 4; ++right) {
      const Piece colour = right < 2 ? WHITE : BLACK;
      if (pos.board[RIGHTS[right].king] == make_piece(KING, colour) &&
          pos.board[RIGHTS[right].rook] == make_piece(ROOK, colour)) {
        held |= 1 << right;
      }
    }
    int file = -1;
    for (int ply = 0; ply < 150; ++ply) {
      ASSERT_EQ(pos.polyglot_key(), recount(pos, held, file)) << "at ply " << ply;
      en_passant_keys += file >= 0;
      Move moves[MAX_MOVES];
      const int32_t count = pos.generate_moves(moves, MAX_MOVES, pos.in_check());
      if (count == 0) break;
      const Move m = moves[rng() % uint32_t(count)];
      const std::string text = move_text(m);
      const int side = pos.side_to_move;
      pos.make_move(m);
      // Castling texts name no squares; the castling side loses both rights.
      if (text[0] == 'O') {
        held &= side == WHITE ? ~3 : ~12;
      } else {
        const Square from = square(text.c_str());
        const Square to = square(text.c_str() + 2);
        for (int right = 0; right < 4; ++right) {
          const Right& r = RIGHTS[right];
          if (from == r.king || from == r.rook || to == r.rook) held &= ~(1 << right);
        }
      }
      file = -1;
      const int rank_from = text[1] - '1', rank_to = text[3] - '1';
      if (text[0] != 'O' && piece_kind(pos.board[square(text.c_str() + 2)]) == PAWN &&
          (rank_to - rank_from == 2 || rank_from - rank_to == 2)) {
        const Square to = square(text.c_str() + 2);
        const int pawn = make_piece(PAWN, pos.side_to_move);
        if ((square_file(to) > 0 && pos.board[to - 1] == pawn) ||
            (square_file(to) < 7 && pos.board[to + 1] == pawn)) {
          file = square_file(to);
        }
      }
    }
  }
  EXPECT_GT(en_passant_keys, 20);
}

}  // namespace
}  // namespace chess
