// SPDX-License-Identifier: MIT
// Tests of the legal move generator: perft node counts of published positions, the fixed order
// of the list, en passant, castling conditions, pins and the guard of the caller's array.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chess/perft.h"
#include "chess/position.h"
#include "test_util.h"

namespace chess {
namespace {

using test::legal_move_texts;
using test::legal_moves;
using test::move_text;
using test::play;
using test::square;

using Texts = std::vector<std::string>;

struct PerftCase {
  const char* name;
  const char* fen;
  std::vector<uint64_t> nodes;  // by depth from 1
};

// Node counts from the Chess Programming Wiki, page "Perft Results": the initial position and
// positions 2 ("Kiwipete"), 3, 4 and 5. The castling rights that follow from each placement are
// the ones the published counts assume, and none has an en passant target.
const PerftCase PERFT_CASES[] = {
    {"initial", START_FEN, {20, 400, 8902, 197281, 4865609}},
    {"kiwipete",
     "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w",
     {48, 2039, 97862, 4085603}},
    {"position 3", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w", {14, 191, 2812, 43238, 674624}},
    {"position 4",
     "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w",
     {6, 264, 9467, 422333}},
    {"position 5", "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w", {44, 1486, 62379, 2103487}},
};

void expect_perft(const PerftCase& c, int depth) {
  SCOPED_TRACE(testing::Message() << c.name << " depth " << depth);
  Position pos;
  ASSERT_TRUE(pos.load_fen(c.fen));
  const test::Snapshot before = test::snapshot(pos);
  EXPECT_EQ(perft(pos, depth), c.nodes[depth - 1]);
  EXPECT_TRUE(test::same_state(before, pos));
}

TEST(Perft, MatchesPublishedCountsBelowTheDeepestDepth) {
  for (const PerftCase& c : PERFT_CASES) {
    for (int depth = 1; depth < int(c.nodes.size()); ++depth) expect_perft(c, depth);
  }
}

// The deepest counts, one test a position; the sanitizer and Debug builds leave them out (ctest
// -E Deep).
class DeepPerft : public testing::TestWithParam<PerftCase> {};

TEST_P(DeepPerft, MatchesThePublishedCountAtTheDeepestDepth) {
  expect_perft(GetParam(), int(GetParam().nodes.size()));
}

INSTANTIATE_TEST_SUITE_P(Deep, DeepPerft, testing::ValuesIn(PERFT_CASES),
                         [](const testing::TestParamInfo<PerftCase>& param_info) {
                           std::string name;
                           for (const char* c = param_info.param.name; *c; ++c) {
                             if (*c != ' ') name += *c;
                           }
                           return name;
                         });

TEST(MoveGenerator, ListsTheInitialMovesInPieceListOrder) {
  Position pos;
  ASSERT_TRUE(pos.load_fen(START_FEN));
  EXPECT_EQ(legal_move_texts(pos), (Texts{"b1c3", "b1a3", "g1h3", "g1f3", "a2a3", "a2a4", "b2b3",
                                          "b2b4", "c2c3", "c2c4", "d2d3", "d2d4", "e2e3", "e2e4",
                                          "f2f3", "f2f4", "g2g3", "g2g4", "h2h3", "h2h4"}));
  for (const Move& m : legal_moves(pos)) {
    SCOPED_TRACE(move_text(m));
    EXPECT_EQ(m.moved, pos.board[m.from]);
    EXPECT_EQ(m.placed, m.moved);
    EXPECT_EQ(m.captured, EMPTY);
    EXPECT_EQ(m.special, 0);
    EXPECT_EQ(m.sort_value, 0);
    EXPECT_EQ(m.depth_step, 100);
  }
}

// Black's pawns stand on lower squares than its knights, so they come first.
TEST(MoveGenerator, ListsBlacksRepliesToE4InPieceListOrder) {
  Position pos;
  ASSERT_TRUE(pos.load_fen(START_FEN));
  ASSERT_TRUE(play(pos, "e2e4"));
  EXPECT_EQ(legal_move_texts(pos), (Texts{"a7a6", "a7a5", "b7b6", "b7b5", "c7c6", "c7c5", "d7d6",
                                          "d7d5", "e7e6", "e7e5", "f7f6", "f7f5", "g7g6", "g7g5",
                                          "h7h6", "h7h5", "b8a6", "b8c6", "g8f6", "g8h6"}));
}

// A pawn's moves: push (or its four promotions, queen first), double step, then the capture
// towards the a-file for white (the h-file for black), then the other capture.
TEST(MoveGenerator, ListsPawnMovesPushFirstAndPromotionsQueenFirst) {
  struct Case {
    const char* fen;
    const char* from;
    Texts moves;
  };
  const Case cases[] = {
      {"r1n1k3/1P6/8/8/8/8/8/4K3 w",
       "b7",
       {"b7b8q", "b7b8r", "b7b8b", "b7b8n", "b7a8q", "b7a8r", "b7a8b", "b7a8n", "b7c8q", "b7c8r",
        "b7c8b", "b7c8n"}},
      {"4k3/8/8/8/8/8/1p6/R1N1K3 b",
       "b2",
       {"b2b1q", "b2b1r", "b2b1b", "b2b1n", "b2c1q", "b2c1r", "b2c1b", "b2c1n", "b2a1q", "b2a1r",
        "b2a1b", "b2a1n"}},
      {"4k3/8/8/8/8/8/6p1/4KN1R b",
       "g2",
       {"g2g1q", "g2g1r", "g2g1b", "g2g1n", "g2h1q", "g2h1r", "g2h1b", "g2h1n", "g2f1q", "g2f1r",
        "g2f1b", "g2f1n"}},
      {"4k3/8/8/8/8/8/7p/4K3 b", "h2", {"h2h1q", "h2h1r", "h2h1b", "h2h1n"}},
      {"4k3/8/8/8/8/3p1p2/4P3/4K3 w", "e2", {"e2e3", "e2e4", "e2d3", "e2f3"}},
      {"4k3/4p3/3P1P2/8/8/8/8/4K3 b", "e7", {"e7e6", "e7e5", "e7f6", "e7d6"}},
      {"4k3/8/8/8/8/4n3/4P3/4K3 w", "e2", {}},
      {"4k3/8/8/8/4n3/8/4P3/4K3 w", "e2", {"e2e3"}},
      {"4k3/4p3/4N3/8/8/8/8/4K3 b", "e7", {}},
      {"4k3/4p3/8/4N3/8/8/8/4K3 b", "e7", {"e7e6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    Position pos;
    ASSERT_TRUE(pos.load_fen(c.fen));
    Texts from_square;
    for (const Move& m : legal_moves(pos)) {
      if (m.from != square(c.from)) continue;
      from_square.push_back(move_text(m));
      EXPECT_EQ(m.moved, pos.board[m.from]);
      EXPECT_EQ(m.captured, pos.board[m.to]);
      EXPECT_EQ(piece_colour(m.placed), pos.side_to_move);
    }
    EXPECT_EQ(from_square, c.moves);
  }
}

// En passant comes after all other moves but castling, and only right after a double step.
TEST(MoveGenerator, OffersEnPassantOnlyRightAfterADoubleStep) {
  struct Case {
    const char* fen;
    const char* line;
    Texts en_passant;
  };
  const Case cases[] = {
      {"4k3/3p4/8/4P3/8/8/8/4K3 b", "d7d5", {"e5d6"}},
      {"4k3/3p4/8/2P1P3/8/8/8/4K3 b", "d7d5", {"c5d6", "e5d6"}},
      {"4k3/8/8/8/3p4/8/4P3/4K3 w", "e2e4", {"d4e3"}},
      {"4k3/8/8/8/3p1p2/8/4P3/4K3 w", "e2e4", {"d4e3", "f4e3"}},
      // Not after a single step, a rook's two-rank move or one move later.
      {"4k3/8/3p4/4P3/8/8/8/4K3 b", "d6d5", {}},
      {"4k3/8/8/8/8/1p6/8/R3K3 w", "a1a3", {}},
      {"4k3/3p4/8/4P3/8/8/8/4K3 b", "d7d5 e1e2 e8e7", {}},
      // Never in a set-up position, whatever its en passant field says.
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "", {}},
      // Taking would leave both pawns off the fifth rank and the king open to the rook.
      {"4k3/3p4/8/K3P2r/8/8/8/8 b", "d7d5", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fen << " after " << c.line);
    Position pos;
    ASSERT_TRUE(pos.load_fen(c.fen));
    ASSERT_TRUE(play(pos, c.line));
    const std::vector<Move> moves = legal_moves(pos);
    Texts en_passant;
    for (size_t i = 0; i < moves.size(); ++i) {
      if (!is_en_passant(moves[i])) continue;
      en_passant.push_back(move_text(moves[i]));
      EXPECT_GE(i, moves.size() - c.en_passant.size()) << "en passant before other moves";
    }
    EXPECT_EQ(en_passant, c.en_passant);
  }
}

TEST(MoveGenerator, EnPassantRecordNamesTheTakenPawnInSpecial) {
  Position pos;
  ASSERT_TRUE(pos.load_fen("4k3/3p4/8/4P3/8/8/8/4K3 b"));
  ASSERT_TRUE(play(pos, "d7d5"));
  const std::vector<Move> moves = legal_moves(pos);
  ASSERT_FALSE(moves.empty());
  const Move& m = moves.back();
  EXPECT_EQ(m.from, square("e5"));
  EXPECT_EQ(m.to, 74);
  EXPECT_EQ(m.special, 64);
  EXPECT_EQ(m.captured, EMPTY);
  EXPECT_EQ(m.moved, WHITE_PAWN);
  EXPECT_EQ(m.placed, WHITE_PAWN);
}

TEST(MoveGenerator, PinnedRookMovesOnlyAlongThePinLine) {
  Position pos;
  ASSERT_TRUE(pos.load_fen("4r2k/8/8/8/8/8/4R3/4K3 w"));
  Texts rook_moves;
  for (const Move& m : legal_moves(pos)) {
    if (m.from == square("e2")) rook_moves.push_back(move_text(m));
  }
  EXPECT_EQ(rook_moves, (Texts{"e2e3", "e2e4", "e2e5", "e2e6", "e2e7", "e2e8"}));
}

TEST(MoveGenerator, CastlesOnlyWithFreeUnattackedPathAndRightsKept) {
  struct Case {
    const char* fen;
    const char* line;
    bool king_side;
    bool queen_side;
  };
  const Case cases[] = {
      {"r3k2r/8/8/8/8/8/8/R3K2R w", "", true, true},
      {"r3k2r/8/8/8/8/8/8/R3K2R b", "", true, true},
      // A bishop on h2 attacks g1, a rook on f8 attacks f1; a bishop on a3 attacks c1 (or f8).
      {"4k3/8/8/8/8/8/7b/R3K2R w", "", false, true},
      {"4kr2/8/8/8/8/8/8/R3K2R w", "", false, true},
      {"4k3/8/8/8/8/b7/8/R3K2R w", "", true, false},
      {"3rk3/8/8/8/8/8/8/R3K2R w", "", true, false},
      {"r3k2r/8/8/8/8/B7/8/4K3 b", "", false, true},
      // b1 and the rook's own square may be attacked.
      {"4k3/8/8/8/4b3/8/8/R3K2R w", "", true, true},
      // In check: no castling at all.
      {"4r1k1/8/8/8/8/8/8/R3K2R w", "", false, false},
      // Every square between king and rook must be empty, b1 included.
      {"r3k2r/8/8/8/8/8/8/RN2K2R w", "", true, false},
      {"r3k2r/8/8/8/8/8/8/R3K1NR w", "", false, true},
      // Rights lost by moves stay lost when king or rook return.
      {"r3k2r/8/8/8/8/8/8/R3K2R w", "e1e2 e8e7 e2e1 e7e8", false, false},
      {"r3k2r/8/8/8/8/8/8/R3K2R w", "h1h2 a8a7 h2h1 a7a8", false, true},
      {"r3k2r/8/8/8/8/8/8/R3K2R w", "h1h2 a8a7 h2h1", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fen << " after " << c.line);
    Position pos;
    ASSERT_TRUE(pos.load_fen(c.fen));
    ASSERT_TRUE(play(pos, c.line));
    const std::vector<Move> moves = legal_moves(pos);
    const Texts texts = test::move_texts(moves);
    const bool white = pos.side_to_move == WHITE;
    bool king_side = false;
    bool queen_side = false;
    for (size_t i = 0; i < moves.size(); ++i) {
      const Move& m = moves[i];
      if (!is_castling(m)) continue;
      (m.special == CASTLE_KING_SIDE ? king_side : queen_side) = true;
      EXPECT_EQ(m.from, A1);
      EXPECT_EQ(m.to, A1);
      EXPECT_EQ(m.depth_step, 100);
      // The king's step towards the rook is legal too, and listed earlier among its moves.
      const std::string step =
          m.special == CASTLE_KING_SIDE ? (white ? "e1f1" : "e8f8") : (white ? "e1d1" : "e8d8");
      EXPECT_NE(std::find(texts.begin(), texts.begin() + long(i), step), texts.begin() + long(i))
          << step << " missing before " << texts[i];
    }
    EXPECT_EQ(king_side, c.king_side);
    EXPECT_EQ(queen_side, c.queen_side);
  }
}

TEST(MoveGenerator, AttackedSquareOnTheKingsPathStopsCastlingButNotTheKingStep) {
  Position pos;
  ASSERT_TRUE(pos.load_fen("4k3/8/8/8/8/8/7b/4K2R w"));
  const Texts texts = legal_move_texts(pos);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "e1f1"), texts.end());
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "O-O"), texts.end());
}

// The generator also checks for the rook, not only for a clear castle_lost bit.
TEST(MoveGenerator, NoCastlingWithoutTheOwnRookOnItsSquare) {
  struct Case {
    const char* fen;
    Texts castlings;
  };
  const Case cases[] = {
      {"4k3/8/8/8/8/8/8/R3K2N w", {"O-O-O"}},
      {"b3k2r/8/8/8/8/8/8/4K3 b", {"O-O"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    Position pos;
    ASSERT_TRUE(pos.load_fen(c.fen));
    pos.history[0].castle_lost = 0;
    Texts castlings;
    for (const Move& m : legal_moves(pos)) {
      if (is_castling(m)) castlings.push_back(move_text(m));
    }
    EXPECT_EQ(castlings, c.castlings);
  }
}

TEST(MoveGenerator, CheckmateAndStalemateGiveNoMoves) {
  const char* const fens[] = {
      "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w",
      "R5k1/5ppp/8/8/8/8/8/6K1 b",
      "7k/5Q2/6K1/8/8/8/8/8 b",
      "k7/8/1Q6/8/8/8/8/6K1 b",
  };
  for (const char* fen : fens) {
    SCOPED_TRACE(fen);
    Position pos;
    ASSERT_TRUE(pos.load_fen(fen));
    EXPECT_EQ(legal_move_texts(pos), Texts{});
  }
}

// However many legal moves there are, nothing is written past `capacity` entries.
TEST(MoveGenerator, WritesNoMoreThanCapacityMoves) {
  struct Case {
    const char* fen;
    int32_t capacity;
  };
  // 218 legal moves, the most known in one position.
  const char* const crowded = "R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w";
  const Case cases[] = {
      {START_FEN, 5},
      {START_FEN, 0},
      {START_FEN, 19},
      // The castling records come last; the last one or both overflow.
      {"r3k2r/8/8/8/8/8/8/R3K2R w", 25},
      {"r3k2r/8/8/8/8/8/8/R3K2R w", 24},
      {crowded, 200},
      {crowded, 217},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fen << " capacity " << c.capacity);
    Position pos;
    ASSERT_TRUE(pos.load_fen(c.fen));
    const std::vector<Move> all = legal_moves(pos);
    ASSERT_GT(int32_t(all.size()), c.capacity);

    Move out[MAX_MOVES + 8];
    std::memset(out, 0xa5, sizeof out);
    const int32_t count = pos.generate_moves(out, c.capacity, pos.in_check());
    EXPECT_EQ(count, c.capacity);
    for (int32_t i = 0; i < std::min(count, c.capacity); ++i) {
      EXPECT_EQ(move_text(out[i]), move_text(all[size_t(i)])) << "entry " << i;
    }
    const unsigned char* tail = reinterpret_cast<const unsigned char*>(out + c.capacity);
    const size_t tail_size = sizeof out - size_t(c.capacity) * sizeof(Move);
    EXPECT_EQ(std::count(tail, tail + tail_size, 0xa5), long(tail_size));
  }
  Position pos;
  ASSERT_TRUE(pos.load_fen(crowded));
  EXPECT_EQ(legal_moves(pos).size(), 218u);
}

// A list of exactly the room the caller gives, or one more slot, on the heap: a store past it
// is caught by the address sanitizer. The king and queen position leaves the queen 27 slots at
// capacity 30, one fewer than the branch-free path writes, and 28 at capacity 31.
TEST(MoveGenerator, FillsAListOfExactlyItsCapacity) {
  const char* const FENS[] = {
      "K7/8/8/8/3Q4/8/8/7k w",
      START_FEN,
      "r3k2r/8/8/8/8/8/8/R3K2R w",
      "R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w",
  };
  for (const char* fen : FENS) {
    Position pos;
    ASSERT_TRUE(pos.load_fen(fen));
    const std::vector<Move> all = legal_moves(pos);
    for (const size_t extra : {0, 1}) {
      SCOPED_TRACE(testing::Message() << fen << " capacity " << all.size() + extra);
      const int32_t capacity = int32_t(all.size() + extra);
      const std::unique_ptr<Move[]> out(new Move[size_t(capacity)]);
      ASSERT_EQ(pos.generate_moves(out.get(), capacity, pos.in_check()), int32_t(all.size()));
      for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(move_text(out[i]), move_text(all[i])) << "entry " << i;
      }
    }
  }
  Position pos;
  ASSERT_TRUE(pos.load_fen(FENS[0]));
  EXPECT_EQ(legal_moves(pos).size(), 30u);
}

}  // namespace
}  // namespace chess
