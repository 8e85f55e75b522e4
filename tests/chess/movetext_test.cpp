// SPDX-License-Identifier: MIT
// Tests of the move text parser: SAN, the castling forms and coordinate notation, matched
// against the generated list.
#include "chess/movetext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chess/position.h"
#include "test_util.h"

namespace chess {
namespace {

TEST(ParseMove, FindsTheOneListedMoveATokenNames) {
  struct Case {
    const char* fen;
    const char* line;  // played first
    const char* token;
    const char* expected;  // coordinate text of the result; "" for none
  };
  const char* const castling = "r3k2r/8/8/8/8/8/8/R3K2R w";
  const char* const black_castling = "r3k2r/8/8/8/8/8/8/R3K2R b";
  const char* const king_side_only = "4k3/8/8/8/8/8/8/4K2R w";
  const char* const two_knights = "4k3/8/8/8/8/8/3N4/4K1N1 w";
  const char* const promotion = "3r3k/4P3/8/8/8/8/8/4K3 w";
  const Case cases[] = {
      {castling, "", "O-O-O", "O-O-O"},
      {castling, "", "o-o-o", "O-O-O"},
      {castling, "", "0-0-0", "O-O-O"},
      {castling, "", "O-O-O+", "O-O-O"},
      {castling, "", "O-O", "O-O"},
      {castling, "", "o-o", "O-O"},
      {castling, "", "0-0#", "O-O"},
      {castling, "", "e1g1", "O-O"},
      {castling, "", "e1c1", "O-O-O"},
      // With white to move, e8g8 is a square form naming no white piece.
      {castling, "", "e8g8", ""},
      {black_castling, "", "e8g8", "O-O"},
      {black_castling, "", "e8c8", "O-O-O"},
      {black_castling, "", "e1g1", ""},
      {king_side_only, "", "O-O-O", ""},
      {king_side_only, "", "O-O", "O-O"},
      // A king's move is never castling, and destination a1 never matches a castling record,
      // not even from an empty origin square.
      {castling, "", "Kg1", ""},
      {castling, "", "Kc1", ""},
      {castling, "", "Kf1", "e1f1"},
      {castling, "", "d4a1", ""},
      {castling, "", "a1", ""},
      {king_side_only, "", "a1a1", ""},
      {king_side_only, "", "Ka1", ""},
      {START_FEN, "", "e4", "e2e4"},
      {START_FEN, "", "Pe4", "e2e4"},
      {START_FEN, "", "e2e4", "e2e4"},
      {START_FEN, "", "e2-e4", "e2e4"},
      {START_FEN, "", "e4!?", "e2e4"},
      {START_FEN, "", "Nf3", "g1f3"},
      {START_FEN, "", "Ngf3", "g1f3"},
      {START_FEN, "", "N1f3", "g1f3"},
      {START_FEN, "", "Ng1f3", "g1f3"},
      {START_FEN, "", "Ng1-f3", "g1f3"},
      // In the origin-square form the piece letter is not compared.
      {START_FEN, "", "Bg1f3", "g1f3"},
      // A lower-case piece letter is no piece letter: a pawn move to f3.
      {START_FEN, "", "nf3", "f2f3"},
      {START_FEN, "", "E4", ""},
      {START_FEN, "", "e", ""},
      {START_FEN, "", "e5", ""},
      {START_FEN, "", "Nd2", ""},
      {two_knights, "", "Nf3", ""},
      {two_knights, "", "Ngf3", "g1f3"},
      {two_knights, "", "Ndf3", "d2f3"},
      {two_knights, "", "N2f3", "d2f3"},
      {two_knights, "", "Nxf3", ""},
      {"4k3/8/8/8/8/R7/8/R3K3 w", "", "R1a2", "a1a2"},
      {"4k3/8/8/8/8/R7/8/R3K3 w", "", "R3a2", "a3a2"},
      {"4k3/8/8/8/8/R7/8/R3K3 w", "", "Ra2", ""},
      {promotion, "", "e8", ""},
      {promotion, "", "e7e8", ""},
      {promotion, "", "e8Q", "e7e8q"},
      {promotion, "", "e8=Q", "e7e8q"},
      {promotion, "", "e8=q", "e7e8q"},
      {promotion, "", "e7e8q", "e7e8q"},
      {promotion, "", "e8=N+", "e7e8n"},
      {promotion, "", "exd8=N+", "e7d8n"},
      {promotion, "", "exd8R", "e7d8r"},
      {"4k3/3p4/8/4P3/8/8/8/4K3 b", "d7d5", "exd6", "e5d6"},
      {"4k3/3p4/8/4P3/8/8/8/4K3 b", "d7d5", "exd6e.p.", "e5d6"},
      {"4k3/3p4/8/4P3/8/8/8/4K3 b", "d7d5", "e5d6", "e5d6"},
      {"4k3/8/8/8/3p4/8/4P3/4K3 w", "e2e4", "dxe3", "d4e3"},
      // No legal move at all (stalemate): nothing to find.
      {"7k/5Q2/6K1/8/8/8/8/8 b", "", "Kh7", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fen << " after " << c.line << ": " << c.token);
    Position pos;
    ASSERT_TRUE(pos.load_fen(c.fen));
    ASSERT_TRUE(test::play(pos, c.line));
    const std::vector<Move> moves = test::legal_moves(pos);
    // An exact-size heap copy, so that reading past the terminator is caught by the sanitizer.
    const size_t size = std::strlen(c.token) + 1;
    const std::unique_ptr<char[]> token(new char[size]);
    std::memcpy(token.get(), c.token, size);
    const Move* found = parse_move(token.get(), moves.data(), int32_t(moves.size()));
    if (*c.expected == '\0') {
      EXPECT_EQ(found, nullptr) << "found " << test::move_text(*found);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_GE(found, moves.data());
      EXPECT_LT(found, moves.data() + moves.size());
      EXPECT_EQ(test::move_text(*found), c.expected);
    }
  }
}

// Strict piece letters: a letter in either case names only its own piece's moves; the list parser
// and the direct finder agree on every case.
TEST(ParseMove, StrictPieceLettersNameOnlyTheirPiece) {
  struct Case {
    const char* fen;
    const char* line;
    const char* token;
    const char* expected;  // "" for none
  };
  const char* const after_e4_e5 = "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w";
  // A black knight on c3 that both the b-pawn and the bishop on d2 can take.
  const char* const pawn_or_bishop = "4k3/8/8/8/8/2n5/PP1BPPPP/4K3 w";
  const Case cases[] = {
      {after_e4_e5, "", "nf3", "g1f3"},
      {after_e4_e5, "", "nxf3", "g1f3"},
      {after_e4_e5, "", "ngf3", "g1f3"},
      {after_e4_e5, "", "ng1f3", "g1f3"},
      {after_e4_e5, "", "qh5", "d1h5"},
      {after_e4_e5, "", "ke2", "e1e2"},
      // The piece it names cannot go there: none, never the pawn move the default rules make.
      {after_e4_e5, "", "nf4", ""},
      {after_e4_e5, "", "kf3", ""},
      {after_e4_e5, "", "rf3", ""},
      {START_FEN, "", "nc3", "b1c3"},
      {START_FEN, "", "nf3", "g1f3"},
      {START_FEN, "", "qd3", ""},
      // The letter in front of an origin square must name the piece there.
      {START_FEN, "", "Ng1f3", "g1f3"},
      {START_FEN, "", "Bg1f3", ""},
      {START_FEN, "", "Qd1d3", ""},
      {START_FEN, "", "g1f3", "g1f3"},
      // b: the b-pawn's move where one fits, else the bishop's.
      {pawn_or_bishop, "", "bxc3", "b2c3"},
      {pawn_or_bishop, "", "bc3", "b2c3"},
      {pawn_or_bishop, "", "Bxc3", "d2c3"},
      {pawn_or_bishop, "", "bb4", "b2b4"},
      {pawn_or_bishop, "", "be3", "d2e3"},
      {pawn_or_bishop, "", "bxe3", "d2e3"},
      {"rnbqkbnr/pppppppp/8/8/8/1P6/P1PPPPPP/RNBQKBNR w", "", "bb2", "c1b2"},
      // Followed by a rank digit, b is a file: a pawn or coordinate move, never a bishop's.
      {START_FEN, "", "b4", "b2b4"},
      {START_FEN, "", "b1c3", "b1c3"},
      {"rnbqkbnr/pppppppp/8/8/8/2N5/PPPPPPPP/R1BQKBNR w", "", "b1c3", ""},
      // What no letter begins is read as by the default rules.
      {"r3k2r/8/8/8/8/8/8/R3K2R w", "", "O-O", "O-O"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w", "", "o-o-o", "O-O-O"},
      {START_FEN, "", "e4", "e2e4"},
      {START_FEN, "", "pe4", "e2e4"},
      {"3r3k/4P3/8/8/8/8/8/4K3 w", "", "exd8=q", "e7d8q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fen << " after " << c.line << ": " << c.token);
    Position pos;
    ASSERT_TRUE(pos.load_fen(c.fen));
    ASSERT_TRUE(test::play(pos, c.line));
    const std::vector<Move> moves = test::legal_moves(pos);
    const Move* listed = parse_move_strict_letters(c.token, moves.data(), int32_t(moves.size()));
    Move found;
    const int direct = find_move_strict_letters(pos, c.token, found);
    if (*c.expected == '\0') {
      EXPECT_EQ(listed, nullptr) << "found " << test::move_text(*listed);
      EXPECT_EQ(direct, 0) << "found " << test::move_text(found);
    } else {
      ASSERT_NE(listed, nullptr);
      EXPECT_EQ(test::move_text(*listed), c.expected);
      ASSERT_EQ(direct, 1);
      EXPECT_EQ(test::move_text(found), c.expected);
    }
  }
  // A token too long to copy for its letter names no move; one that needs no copy is read.
  Position pos;
  ASSERT_TRUE(pos.load_fen(START_FEN));
  Move found;
  EXPECT_EQ(find_move_strict_letters(pos, ("nf3" + std::string(200, '!')).c_str(), found), 0);
  EXPECT_EQ(find_move_strict_letters(pos, ("Nf3" + std::string(200, '!')).c_str(), found), 1);
}

}  // namespace
}  // namespace chess
