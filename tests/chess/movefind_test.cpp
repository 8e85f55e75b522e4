// SPDX-License-Identifier: MIT
// Tests of the direct move finder against its reference, the generated list matched by
// parse_move: on positions built for the hard cases, on every ply of engine-2k and variants-2k
// and of seeded random games, for the played token and a table of tokens made from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "chess/attack.h"
#include "chess/fen.h"
#include "chess/movetext.h"
#include "chess/position.h"
#include "chess/san.h"
#include "cli/run_binary.h"
#include "test_util.h"

namespace chess {
namespace {

// The FEN of a position, to name it in a failure message.
std::string placement(const Position& pos) {
  char fen[FEN_SIZE];
  return write_fen(pos, 1, fen);
}

// Runs the finder and the reference on tokens of one position and keeps the first disagreements.
class Comparison {
 public:
  // Requires: list[0..count) is what generate_moves gave for pos.
  void check(const Position& pos, const Move* list, int32_t count, const std::string& token) {
    ++checked_;
    Move found{};
    const int result = pos.find_move(token.c_str(), found);
    // The same token with its length given, as the default reader gives it (no token here holds
    // a zero byte).
    Move found_by_length{};
    const int by_length = pos.find_move(token.c_str(), found_by_length, int(token.size()));
    const Move* expected = parse_move(token.c_str(), list, count);
    const bool same = result == (expected != nullptr) && by_length == result &&
                      (!expected || (std::memcmp(&found, expected, sizeof found) == 0 &&
                                     std::memcmp(&found_by_length, expected, sizeof found) == 0));
    if (same) return;
    ++failed_;
    if (failures_.size() >= 10) return;
    failures_.push_back(placement(pos) + " ply " + std::to_string(pos.ply) + " \"" + token +
                        "\": finder " + (result ? test::move_text(found) : "none") + ", parser " +
                        (expected ? test::move_text(*expected) : "none"));
  }

  testing::AssertionResult agreed() const {
    if (checked_ == 0) return testing::AssertionFailure() << "no token checked";
    if (failed_ == 0) return testing::AssertionSuccess();
    testing::AssertionResult result = testing::AssertionFailure();
    result << failed_ << " of " << checked_ << " tokens differ:";
    for (const std::string& f : failures_) result << "\n  " << f;
    return result;
  }

 private:
  long checked_ = 0;
  long failed_ = 0;
  std::vector<std::string> failures_;
};

std::string square_text(int sq) { return test::square_name(sq); }

// Tokens made from the legal move m: each SAN form, coordinate forms, wrong piece letters,
// wrong or missing disambiguation, wrong promotion letters, trailing marks.
void add_move_tokens(Position& pos, const Move& m, const Move* list, int32_t count,
                     std::vector<std::string>& tokens) {
  char text[SAN_SIZE];
  const std::string san = move_to_san(pos, m, list, count, text);
  const std::string coordinates = move_to_coordinates(pos, m, text);
  for (const char* mark : {"", "+", "#", "!?", "\r", "\t", "\r\t", "e.p."}) {
    tokens.push_back(san + mark);
    tokens.push_back(coordinates + mark);
  }
  if (is_castling(m)) return;
  std::string bare = san;
  while (bare.back() == '+' || bare.back() == '#') bare.pop_back();
  tokens.push_back(bare);

  const std::string from = square_text(m.from);
  const std::string to = square_text(m.to);
  const char letter = " PNBRQK"[piece_kind(m.moved)];
  const std::string piece = piece_kind(m.moved) == PAWN ? "" : std::string(1, letter);
  // The promotion as the parser reads it in its four spellings.
  std::vector<std::string> promotions = {""};
  if (m.placed != m.moved) {
    const char p = " PNBRQK"[piece_kind(m.placed)];
    promotions = {std::string("=") + p, std::string(1, p), std::string(1, char(p - 'A' + 'a')),
                  std::string("=") + char(p - 'A' + 'a')};
  }
  for (const std::string& promo : promotions) {
    tokens.push_back(piece + to + promo);
    tokens.push_back(piece + "x" + to + promo);
    tokens.push_back(piece + from[0] + to + promo);
    tokens.push_back(piece + from[1] + to + promo);
    tokens.push_back(piece + from + to + promo);
    tokens.push_back(piece + from + "-" + to + promo);
    tokens.push_back(piece + from + "x" + to + promo);
    tokens.push_back(from + to + promo);
  }
  // Wrong piece letters, with and without the origin square, and a lower-case letter.
  for (const char* other : {"K", "Q", "R", "B", "N", "P", "n", "b", "q"}) {
    tokens.push_back(other + to + promotions[0]);
    tokens.push_back(other + from + to + promotions[0]);
  }
  // Every file and rank as the one disambiguating character.
  for (int i = 0; i < 8; ++i) {
    tokens.push_back(piece + char('a' + i) + to + promotions[0]);
    tokens.push_back(piece + char('1' + i) + to + promotions[0]);
  }
  // Every promotion letter, the king's included, and none, on pawn moves.
  if (piece_kind(m.moved) == PAWN) {
    for (const char* promo : {"", "=Q", "=R", "=B", "=N", "=K", "=P", "K", "q", "n", "=", "=="}) {
      tokens.push_back(to + promo);
      tokens.push_back(from.substr(0, 1) + "x" + to + promo);
      tokens.push_back(from + to + promo);
    }
  }
}

// Castling in every spelling, for either colour, whether or not castling is legal.
void add_castling_tokens(std::vector<std::string>& tokens) {
  for (const char* t :
       {"O-O",   "O-O-O", "o-o",   "o-o-o", "0-0", "0-0-0", "O-O+", "O-O-O#", "O-O-O-O",
        "O-O-",  "O-0",   "OO",    "O-",    "O",   "e1g1",  "e1c1", "e8g8",   "e8c8",
        "e1g1+", "e8c8q", "e1-g1", "Ke1g1", "Kg1", "Kc8",   "e1",   "e8"}) {
    tokens.push_back(t);
  }
}

// The squares a piece on from steps or slides to, ignoring whether its king would be safe: the
// moves a pinned piece or a king walking into check would make, and some no rule allows.
std::vector<int> reach(const Position& pos, int from) {
  std::vector<int> squares;
  const int slot = pos.board[from];
  const int kind = piece_kind(slot);
  const int ahead = piece_colour(slot) == WHITE ? 10 : -10;
  const auto add = [&](int t) {
    if (pos.board[t] != EDGE) squares.push_back(t);
  };
  if (kind == PAWN) {
    for (const int t : {from + ahead, from + 2 * ahead, from + ahead - 1, from + ahead + 1}) {
      if (t >= 0 && t < BOARD_SIZE) add(t);
    }
  } else if (kind == KNIGHT || kind == KING) {
    for (const int step : kind == KNIGHT ? KNIGHT_OFFSETS : DIRECTION_OFFSETS) add(from + step);
  } else {
    for (int d = kind == BISHOP ? 4 : 0; d < (kind == ROOK ? 4 : 8); ++d) {
      for (int t = from + DIRECTION_OFFSETS[d]; pos.board[t] != EDGE; t += DIRECTION_OFFSETS[d]) {
        add(t);
        if (pos.board[t] != EMPTY) break;
      }
    }
  }
  return squares;
}

// A coordinate token and a short token for each square that each piece of the side to move
// reaches by its own rule of movement.
void add_probe_tokens(const Position& pos, std::vector<std::string>& tokens) {
  for (int from = A1; from <= H8; ++from) {
    const int slot = pos.board[from];
    if (slot == EMPTY || slot == EDGE || piece_colour(slot) != pos.side_to_move) continue;
    for (const int to : reach(pos, from)) {
      const bool promotes = piece_kind(slot) == PAWN && (to > 90 || to < 30);
      tokens.push_back(square_text(from) + square_text(to) + (promotes ? "q" : ""));
      tokens.push_back(piece_kind(slot) == PAWN
                           ? square_text(from).substr(0, 1) + "x" + square_text(to)
                           : std::string(1, " PNBRQK"[piece_kind(slot)]) + square_text(to));
    }
  }
}

// Compares both ways of finding on the played token and every derived token of one position.
// Returns false when the reference finds no move for `played`.
bool compare_ply(Position& pos, const std::string& played, Comparison& comparison,
                 std::vector<std::string>& tokens, Move* chosen) {
  Move list[MAX_MOVES];
  const int32_t count = pos.generate_moves(list, MAX_MOVES, pos.in_check());
  const Move* m = parse_move(played.c_str(), list, count);
  tokens.clear();
  tokens.push_back(played);
  add_castling_tokens(tokens);
  add_probe_tokens(pos, tokens);
  if (m) add_move_tokens(pos, *m, list, count, tokens);
  for (const std::string& token : tokens) comparison.check(pos, list, count, token);
  if (m) *chosen = *m;
  return m != nullptr;
}

TEST(FindMove, AgreesWithTheParserOnPositionsBuiltForItsTraps) {
  struct Case {
    const char* fen;
    const char* line;  // played first
    const char* token;
    const char* expected;  // coordinate text of the move; "" for none
  };
  const Case cases[] = {
      // En passant that would uncover the king along its rank, and one that takes a checker.
      {"8/2p5/8/KP5r/8/8/8/7k b", "c7c5", "bxc6", ""},
      {"8/2p5/8/KP5r/8/8/8/7k b", "c7c5", "b6", "b5b6"},
      {"8/8/8/2k5/4p3/8/3P4/4K3 w", "d2d4", "exd3", "e4d3"},
      {"8/8/8/2k5/4p3/8/3P4/4K3 w", "d2d4", "Kxd4", "c5d4"},
      // En passant only right after the double step.
      {"8/8/8/2k5/4p3/8/3P4/4K3 w", "d2d4 c5b5 e1e2", "exd3", ""},
      // A pinned knight, and a rook that moves along its pin.
      {"4k3/4r3/8/8/8/8/4N3/4K3 w", "", "Nc3", ""},
      {"4k3/4r3/8/8/8/8/4R3/4K3 w", "", "Re5", "e2e5"},
      {"4k3/4r3/8/8/8/8/4R3/4K3 w", "", "Rxe7", "e2e7"},
      {"4k3/4r3/8/8/8/8/4R3/4K3 w", "", "Rd2", ""},
      // Two knights reach f3, the one on d2 is pinned: no ambiguity.
      {"4k3/8/8/b7/8/8/3N4/4K1N1 w", "", "Nf3", "g1f3"},
      {"4k3/8/8/8/8/8/3N4/4K1N1 w", "", "Nf3", ""},
      // Double check: only the king moves, and not along the rook's file.
      {"4r1k1/8/8/8/8/3n4/8/4KB2 w", "", "Bxd3", ""},
      {"4r1k1/8/8/8/8/3n4/8/4KB2 w", "", "Kd2", "e1d2"},
      {"4r1k1/8/8/8/8/3n4/8/4KB2 w", "", "Ke2", ""},
      // A king stepping away along the checking rank, a block, a move that ignores the check.
      {"4k3/8/8/8/8/8/1R6/r3K3 w", "", "Kf1", ""},
      {"4k3/8/8/8/8/8/1R6/r3K3 w", "", "Ke2", "e1e2"},
      {"4k3/8/8/8/8/8/1R6/r3K3 w", "", "Rb1", "b2b1"},
      {"4k3/8/8/8/8/8/1R6/r3K3 w", "", "Rb3", ""},
      // Castling through an attacked square, and with only b1 attacked.
      {"4k3/8/8/8/8/8/6b1/R3K2R w", "", "O-O", ""},
      {"4k3/8/8/8/8/8/6b1/R3K2R w", "", "e1g1", ""},
      {"4k3/8/8/8/8/8/6b1/R3K2R w", "", "O-O-O", "O-O-O"},
      {"1r2k3/8/8/8/8/8/8/R3K2R w", "", "O-O-O", "O-O-O"},
      {"1r2k3/8/8/8/8/8/8/R3K2R w", "", "0-0", "O-O"},
      // In check no castling; after the king has moved neither.
      {"4k3/8/8/8/8/8/4r3/R3K2R w", "", "O-O", ""},
      {"4k3/8/8/8/8/8/8/R3K2R w", "e1f1 e8d8 f1e1 d8e8", "O-O", ""},
      // Promotion needs its letter, and a king is no promotion piece.
      {"3r3k/4P3/8/8/8/8/8/4K3 w", "", "e8", ""},
      {"3r3k/4P3/8/8/8/8/8/4K3 w", "", "e8=K", ""},
      {"3r3k/4P3/8/8/8/8/8/4K3 w", "", "exd8=n", "e7d8n"},
      {"3r3k/4P3/8/8/8/8/8/4K3 w", "", "e7d8R+", "e7d8r"},
      // A promotion letter on a move that does not promote.
      {START_FEN, "", "e4Q", ""},
      {START_FEN, "", "Nf3q", ""},
      {START_FEN, "", "e4+", "e2e4"},
      // The origin square names the piece whatever the letter; an empty origin names nothing.
      {START_FEN, "", "Bg1f3", "g1f3"},
      {START_FEN, "", "e3e4", ""},
      {START_FEN, "", "e7e5", ""},
      // No legal move at all.
      {"7k/5Q2/6K1/8/8/8/8/8 b", "", "Kh7", ""},
      {"7k/5Q2/6K1/8/8/8/8/8 b", "", "Kg8", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fen << " after " << c.line << ": " << c.token);
    Position pos;
    ASSERT_TRUE(pos.load_fen(c.fen));
    ASSERT_TRUE(test::play(pos, c.line));
    // An exact-size heap copy, so that reading past the terminator is caught by the sanitizer.
    const size_t size = std::strlen(c.token) + 1;
    const std::unique_ptr<char[]> token(new char[size]);
    std::memcpy(token.get(), c.token, size);
    Move found{};
    const int result = pos.find_move(token.get(), found);
    EXPECT_EQ(result ? test::move_text(found) : "", c.expected);
    const std::vector<Move> moves = test::legal_moves(pos);
    const Move* expected = parse_move(token.get(), moves.data(), int32_t(moves.size()));
    EXPECT_EQ(expected ? test::move_text(*expected) : "", c.expected);
    if (result && expected) {
      EXPECT_EQ(std::memcmp(&found, expected, sizeof found), 0);
    }
  }
}

// Every ply of engine-2k and variants-2k, its tokens cut as the game reader cuts them: after a '.',
// white's token and black's, each ended by a space or line end; a game ends at its first token
// that names no move. Unlike the reader it follows games past 70 plies.
class FindMoveOnCorpus : public testing::TestWithParam<const char*> {};

TEST_P(FindMoveOnCorpus, AgreesWithTheParserOnEveryPly) {
  const std::string source = testing_support::collection(GetParam());
  ASSERT_FALSE(source.empty());
  FILE* in = popen(("zstd -dcq '" + source + "'").c_str(), "r");
  ASSERT_NE(in, nullptr);
  std::string text;
  char chunk[1 << 16];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) text.append(chunk, n);
  ASSERT_EQ(pclose(in), 0);

#if defined(KESTRUM_SANITIZED) || !defined(NDEBUG)
  const int game_step = 8;  // the sanitizers and unoptimised builds make every ply ten times dearer
#else
  const int game_step = 1;
#endif
  Comparison comparison;
  std::vector<std::string> tokens;
  Position pos;
  long plies = 0;
  int games = 0;
  for (size_t at = text.find("Result"); at != std::string::npos; at = text.find("Result", at + 1)) {
    if (games++ % game_step != 0) continue;
    pos.set_up_as(Position::initial());
    const size_t next_game = text.find("Result", at + 1);
    size_t p = at;
    // Cuts the token at p, after the blanks there.
    const auto next_token = [&] {
      while (p < text.size() && (text[p] == ' ' || text[p] == '\n')) ++p;
      const size_t end = std::min(text.find_first_of(" \n", p), text.size());
      std::string token = text.substr(p, end - p);
      p = end;
      return token;
    };
    const auto play_token = [&](const std::string& token) {
      Move m;
      if (token.empty() || !compare_ply(pos, token, comparison, tokens, &m)) return false;
      pos.make_move(m);
      ++plies;
      return true;
    };
    while (pos.ply + 2 < HISTORY_SIZE) {
      p = text.find('.', p);
      if (p == std::string::npos || p > next_game) break;
      ++p;
      if (!play_token(next_token())) break;
      const std::string black = next_token();
      if (black.empty() || black[0] == '[' || !play_token(black)) break;
    }
  }
  EXPECT_GT(plies, 20000 / game_step);
  EXPECT_TRUE(comparison.agreed());
}

INSTANTIATE_TEST_SUITE_P(Collections, FindMoveOnCorpus,
                         testing::Values("engine-2k.pgn.zst", "variants-2k.pgn.zst"),
                         [](const testing::TestParamInfo<const char*>& param_info) {
                           return testing_support::collection_case_name(param_info.param);
                         });

// How often the random games met each kind of move and position the finder treats apart.
struct Seen {
  long promotions = 0, under_promotions = 0, en_passant = 0, checks = 0, double_checks = 0;
  long pins = 0;
  long castlings[3][3] = {};  // [colour][special]
};

// Pieces of the side not to move that attack the king of the side to move.
int checkers(const Position& pos) {
  const int king = pos.king_square(pos.side_to_move);
  int n = 0;
  for (int sq = A1; sq <= H8; ++sq) {
    const int slot = pos.board[sq];
    if (slot == EMPTY || slot == EDGE || piece_colour(slot) == pos.side_to_move) continue;
    if (piece_kind(slot) == PAWN) {
      const int ahead = piece_colour(slot) == WHITE ? 10 : -10;
      n += sq + ahead - 1 == king || sq + ahead + 1 == king;
      continue;
    }
    for (const int t : reach(pos, sq)) n += t == king;
  }
  return n;
}

TEST(FindMove, AgreesWithTheParserOnEveryPlyOfRandomGames) {
  // Random legal moves, preferring half of the time the rare kinds (en passant, castling,
  // promotion), from the initial position and from positions rich in castling and promotion.
  const char* const starts[] = {
      START_FEN,
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w",
      "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w",
      "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b",
  };
#if defined(KESTRUM_SANITIZED) || !defined(NDEBUG)
  const int games_per_start = 40;
#else
  const int games_per_start = 150;
#endif
  std::mt19937 random(20261222);
  Comparison comparison;
  Seen seen;
  std::vector<std::string> tokens;
  Position pos;
  for (const char* start : starts) {
    for (int game = 0; game < games_per_start; ++game) {
      ASSERT_TRUE(pos.load_fen(start));
      for (int ply = 0; ply < 250; ++ply) {
        const int in_check = pos.in_check();
        Move list[MAX_MOVES];
        const int32_t count = pos.generate_moves(list, MAX_MOVES, in_check);
        if (count == 0) break;
        for (int sq = A1; sq <= H8 && !in_check; ++sq) {
          if (on_board(sq) && sq != pos.king_square(pos.side_to_move) && pos.pin_table[sq]) {
            ++seen.pins;
            break;
          }
        }
        std::vector<const Move*> rare;
        for (int32_t i = 0; i < count; ++i) {
          if (list[i].special != 0 || list[i].placed != list[i].moved) rare.push_back(&list[i]);
        }
        const Move m = !rare.empty() && random() % 2 ? *rare[random() % rare.size()]
                                                     : list[random() % uint32_t(count)];
        char san[SAN_SIZE];
        const std::string played = move_to_san(pos, m, list, count, san);
        Move chosen{};
        ASSERT_TRUE(compare_ply(pos, played, comparison, tokens, &chosen)) << played;
        ASSERT_EQ(std::memcmp(&chosen, &m, sizeof m), 0) << played;
        if (is_castling(m)) ++seen.castlings[pos.side_to_move][m.special];
        if (is_en_passant(m)) ++seen.en_passant;
        if (m.placed != m.moved) {
          ++(piece_kind(m.placed) == QUEEN ? seen.promotions : seen.under_promotions);
        }
        pos.make_move(m);
        const int n = checkers(pos);
        seen.checks += n > 0;
        seen.double_checks += n > 1;
      }
    }
  }
  EXPECT_TRUE(comparison.agreed());
  EXPECT_GT(seen.promotions, 0);
  EXPECT_GT(seen.under_promotions, 0);
  EXPECT_GT(seen.en_passant, 0);
  EXPECT_GT(seen.checks, 0);
  EXPECT_GT(seen.double_checks, 0);
  EXPECT_GT(seen.pins, 0);
  for (const int colour : {WHITE, BLACK}) {
    for (const int special : {CASTLE_KING_SIDE, CASTLE_QUEEN_SIDE}) {
      EXPECT_GT(seen.castlings[colour][special], 0)
          << "colour " << colour << " special " << special;
    }
  }
}

}  // namespace
}  // namespace chess
