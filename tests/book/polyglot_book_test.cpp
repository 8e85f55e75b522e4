// SPDX-License-Identifier: MIT
// Polyglot entries: move encoding of generated moves (castling as king takes rook, promotions,
// en passant), entry bytes in big-endian order, decoding back, and the order of a book.
#include "book/output/polyglot_book.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "chess/position.h"
#include "chess/test_util.h"

namespace {

using book::PolyglotEntry;
using book::PolyglotMove;
using chess::test::square;

// The generated move with this coordinate text ("e7e8q", "O-O"), played after `before`.
chess::Move find_move(chess::Position& pos, const char* fen, const char* before, const char* text) {
  // The checks here do not stop the function, since gtest's fatal assertions need a void return
  // type.
  EXPECT_TRUE(pos.load_fen(fen));
  EXPECT_TRUE(chess::test::play(pos, before));
  for (const chess::Move& m : chess::test::legal_moves(pos)) {
    if (chess::test::move_text(m) == text) return m;
  }
  // The default move returned after this failure only lets the caller go on; the test has already
  // failed.
  ADD_FAILURE() << text << " is not a legal move";
  return chess::Move{};
}

TEST(PolyglotMove, EncodingOfGeneratedMoves) {
  struct Case {
    const char* fen;
    const char* before;
    const char* text;
    uint16_t move;
    const char* from;  // decoded squares
    const char* to;
    int promotion;
  };
  const char* const START = chess::START_FEN;
  const char* const CASTLES = "r3k2r/8/8/8/8/8/8/R3K2R w";
  const char* const WHITE_PROMOTES = "3r3k/4P3/8/8/8/8/8/K7 w";
  const char* const BLACK_PROMOTES = "k7/8/8/8/8/8/4p3/7K b";
  // Squares count from a1 = 0 along the ranks. The low six bits hold the target, the next six the
  // origin, and the bits from 12 up the promotion, 1 for a knight to 4 for a queen. So e2e4 is 12
  // * 64 + 28 = 0x031c, and e7e8q is 4 * 4096 + 52 * 64 + 60 = 0x4d3c. En passant carries no mark
  // of its own: e5d6 is just 36 * 64 + 43 = 0x092b. In CASTLES, a1b1 hands the move to Black; the
  // rook then attacks b8, which the king does not cross, so O-O-O stays legal.
  const Case CASES[] = {
      {START, "", "e2e4", 0x031c, "e2", "e4", 0},
      {START, "", "g1f3", 0x0195, "g1", "f3", 0},
      {START, "", "b1a3", 0x0050, "b1", "a3", 0},
      {START, "e2e4", "d7d5", 0x0ce3, "d7", "d5", 0},
      {CASTLES, "", "O-O", 0x0107, "e1", "h1", 0},
      {CASTLES, "", "O-O-O", 0x0100, "e1", "a1", 0},
      {CASTLES, "a1b1", "O-O", 0x0f3f, "e8", "h8", 0},
      {CASTLES, "a1b1", "O-O-O", 0x0f38, "e8", "a8", 0},
      {WHITE_PROMOTES, "", "e7e8q", 0x4d3c, "e7", "e8", chess::QUEEN},
      {WHITE_PROMOTES, "", "e7e8r", 0x3d3c, "e7", "e8", chess::ROOK},
      {WHITE_PROMOTES, "", "e7e8b", 0x2d3c, "e7", "e8", chess::BISHOP},
      {WHITE_PROMOTES, "", "e7e8n", 0x1d3c, "e7", "e8", chess::KNIGHT},
      {WHITE_PROMOTES, "", "e7d8r", 0x3d3b, "e7", "d8", chess::ROOK},
      {BLACK_PROMOTES, "", "e2e1q", 0x4304, "e2", "e1", chess::QUEEN},
      {BLACK_PROMOTES, "", "e2e1n", 0x1304, "e2", "e1", chess::KNIGHT},
      {START, "e2e4 a7a6 e4e5 d7d5", "e5d6", 0x092b, "e5", "d6", 0},  // en passant
      {START, "a2a3 d7d5 a3a4 d5d4 e2e4", "d4e3", 0x06d4, "d4", "e3", 0},
      {"4k3/8/8/8/8/8/8/4K2R w", "", "e1f1", 0x0105, "e1", "f1", 0},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(testing::Message() << c.fen << " then " << c.before << " then " << c.text);
    chess::Position pos;
    const chess::Move m = find_move(pos, c.fen, c.before, c.text);
    // find_move leaves pos after the moves of `before`, so this is the side that plays m. Castling
    // depends on it: O-O is 0x0107 for White and 0x0f3f for Black.
    const uint16_t move = book::encode_polyglot_move(m, pos.side_to_move);
    EXPECT_EQ(move, c.move) << std::hex << move;
    const PolyglotMove decoded = book::decode_polyglot_move(move);
    EXPECT_EQ(decoded.from, square(c.from));
    EXPECT_EQ(decoded.to, square(c.to));
    EXPECT_EQ(decoded.promotion, c.promotion);
  }
}

// Every legal move of a position has its own polyglot move, and decoding names its squares.
TEST(PolyglotMove, DistinctWithinAPositionAndDecodedToItsSquares) {
  const char* const FENS[] = {
      chess::START_FEN,
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w",
      "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w",
      "k7/8/8/8/8/8/4p3/7K b",
  };
  for (const char* fen : FENS) {
    SCOPED_TRACE(fen);
    chess::Position pos;
    ASSERT_TRUE(pos.load_fen(fen));
    std::vector<uint16_t> seen;
    for (const chess::Move& m : chess::test::legal_moves(pos)) {
      const uint16_t move = book::encode_polyglot_move(m, pos.side_to_move);
      // Castling is recorded before it is skipped below, so it still counts in the search for
      // duplicates.
      seen.push_back(move);
      // Castling decodes to the rook's square as its target, h1 for White's O-O, so its squares
      // are left to the table of the test above.
      if (chess::is_castling(m)) continue;
      const PolyglotMove decoded = book::decode_polyglot_move(move);
      EXPECT_EQ(decoded.from, m.from);
      EXPECT_EQ(decoded.to, m.to);
      // A piece put down that differs from the one moved means a promotion. The decoded kind has
      // no colour, so a black queen must compare equal to chess::QUEEN.
      EXPECT_EQ(decoded.promotion, m.placed == m.moved ? 0 : chess::piece_kind(m.placed));
    }
    // Sorting brings equal codes side by side, which is what adjacent_find looks for. Four
    // promotions of one pawn to one square share their low twelve bits, so only the promotion bits
    // keep them apart.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  }
}

TEST(PolyglotEntry, BytesAreBigEndianAndDecodeBack) {
  const PolyglotEntry entry{0x463b96181691fc9cull, 0x031c, 0x0102, 0x0a0b0c0d};
  unsigned char bytes[book::POLYGLOT_ENTRY_SIZE];
  book::encode_polyglot_entry(entry, bytes);
  // Eight bytes of key, then two, two and four for the other fields. The three fields after the
  // key share no byte value, so swapped fields or a reversed byte order would show.
  const unsigned char expected[book::POLYGLOT_ENTRY_SIZE] = {0x46, 0x3b, 0x96, 0x18, 0x16, 0x91,
                                                             0xfc, 0x9c, 0x03, 0x1c, 0x01, 0x02,
                                                             0x0a, 0x0b, 0x0c, 0x0d};
  EXPECT_TRUE(std::equal(bytes, bytes + book::POLYGLOT_ENTRY_SIZE, expected));
  EXPECT_EQ(book::decode_polyglot_entry(bytes), entry);

  // Set top bits would expose a byte widened as a signed value, which would fill the bits above it
  // with ones. Values with only their outer bits set would expose a shift that drops either end.
  const PolyglotEntry extremes[] = {
      {0, 0, 0, 0},
      {~0ull, 0xffff, 0xffff, 0xffffffffu},
      {0x8000000000000001ull, 0x8001, 0x8000, 0x80000001u},
  };
  for (const PolyglotEntry& e : extremes) {
    book::encode_polyglot_entry(e, bytes);
    EXPECT_EQ(book::decode_polyglot_entry(bytes), e);
  }
}

TEST(PolyglotEntry, BookOrderIsKeyThenHighestWeightThenMove) {
  // Under key 2, the moves 0x031c and 0x0050 tie at weight 5 and start in the wrong order.
  // std::sort is not stable, so the comparison itself must settle the tie by the lower move. The
  // key of all ones must come last, which a signed comparison would put first.
  std::vector<PolyglotEntry> entries = {
      {2, 0x031c, 5, 0}, {1, 0x0195, 2, 0}, {2, 0x0195, 9, 0},
      {2, 0x0050, 5, 0}, {1, 0x031c, 7, 0}, {0xffffffffffffffffull, 1, 1, 0},
  };
  std::sort(entries.begin(), entries.end(), book::polyglot_entry_before);
  const std::vector<PolyglotEntry> expected = {
      {1, 0x031c, 7, 0}, {1, 0x0195, 2, 0}, {2, 0x0195, 9, 0},
      {2, 0x0050, 5, 0}, {2, 0x031c, 5, 0}, {0xffffffffffffffffull, 1, 1, 0},
  };
  EXPECT_EQ(entries, expected);
}

// A position's weights that no longer fit 16 bits are halved together, rounding up, as often as
// the heaviest needs: proportions and the order of the moves stay, and no weight becomes 0.
TEST(PolyglotWeights, HeaviestFitsSixteenBitsInProportion) {
  struct Case {
    std::vector<uint32_t> weights;
    std::vector<uint32_t> fitted;
    int halvings;
  };
  // Rounding up can make neighbours equal but never swaps them: 65536 and 65535 both become 32768.
  // Two rounds take 156789 to 78395 and then 39198, and 5 to 3 and then 2. INT32_MAX is still
  // 65536 after 15 halvings, one too many for 16 bits, so it needs the sixteenth.
  const Case CASES[] = {
      {{65535, 3, 1}, {65535, 3, 1}, 0},  // fits: unchanged
      {{65536, 65535, 3, 2, 1}, {32768, 32768, 2, 1, 1}, 1},
      {{177576, 156789, 5}, {44394, 39198, 2}, 2},  // 1. e4 and 1. d4 of 380,690 master games
      {{uint32_t(INT32_MAX), 1}, {32768, 1}, 16},   // the largest a cell holds
      {{}, {}, 0},
  };
  for (const Case& c : CASES) {
    std::vector<uint32_t> weights = c.weights;
    SCOPED_TRACE(testing::PrintToString(c.weights));
    // The weights are changed in place, hence the copy of the constant case, and the result is the
    // number of halvings. For the empty case data() may be null, so nothing may be read when the
    // size is 0.
    EXPECT_EQ(book::fit_weights(weights.data(), weights.size()), c.halvings);
    EXPECT_EQ(weights, c.fitted);
  }
}

}  // namespace
