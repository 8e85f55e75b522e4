// SPDX-License-Identifier: MIT
// SAN writer: chosen positions for each rule, and a round trip through the move text parser over
// every legal move of positions from real games.
#include "chess/san.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "chess/movetext.h"
#include "chess/position.h"

namespace chess {
namespace {

struct Case {
  const char* fen;
  const char* before;  // coordinate moves played first, space-separated
  const char* move;    // coordinate text of the move written
  const char* san;
};

// Each board shows one rule; the comment says which.
const Case CASES[] = {
    // Queens on a1, c1 and a3 all reach b2: both origin coordinates, then the rank, then the file.
    {"4k3/8/8/8/8/Q7/8/Q1Q4K w", "", "a1b2", "Qa1b2"},
    {"4k3/8/8/8/8/Q7/8/Q1Q4K w", "", "a3b2", "Q3b2"},
    {"4k3/8/8/8/8/Q7/8/Q1Q4K w", "", "c1b2", "Qcb2"},
    // Knights on b1 and f3 both reach d2, unless the bishop on d5 pins the one on f3.
    {"4k3/8/8/8/8/5N2/8/1N5K w", "", "b1d2", "Nbd2"},
    {"4k3/8/8/3b4/8/5N2/8/1N5K w", "", "b1d2", "Nd2"},
    // Rooks on one file: the rank tells them apart.
    {"4k3/R7/8/8/8/8/8/R6K w", "", "a1a4", "R1a4"},
    // Captures, with a pawn's file, and en passant onto an empty square.
    {"4k3/8/8/3p4/4P3/2N5/8/4K3 w", "", "e4d5", "exd5"},
    {"4k3/8/8/3p4/4P3/2N5/8/4K3 w", "", "c3d5", "Nxd5"},
    {"4k3/2p5/8/3P4/8/8/8/4K3 b", "c7c5", "d5c6", "dxc6"},
    // Promotions with and without capture and check; black promotes too.
    {"3r3k/4P3/8/8/8/8/8/4K3 w", "", "e7d8q", "exd8=Q+"},
    {"3r3k/4P3/8/8/8/8/8/4K3 w", "", "e7d8n", "exd8=N"},
    {"3r3k/4P3/8/8/8/8/8/4K3 w", "", "e7e8r", "e8=R+"},
    {"4k3/8/8/8/8/8/4p3/K7 b", "", "e2e1q", "e1=Q+"},
    // Castling, once with the rook giving check; a back-rank mate.
    {"3k4/8/8/8/8/8/8/R3K3 w", "", "e1c1", "O-O-O+"},
    {"r3k2r/8/8/8/8/8/8/4K3 b", "", "e8g8", "O-O"},
    {"3k4/8/8/8/8/8/8/R3K3 w", "", "a1a8", "Ra8+"},
    {"6k1/5ppp/8/8/8/8/8/R3K3 w", "", "a1a8", "Ra8#"},
    // The same back-rank check is no mate when a knight can take the rook.
    {"6k1/5ppp/1n6/8/8/8/8/R3K3 w", "", "a1a8", "Ra8+"},
};

// Finds the legal move with the given coordinate text, or returns false.
bool find_move(Position& pos, const char* text, Move* list, int32_t count, Move& out) {
  char written[COORDINATE_SIZE];
  for (int32_t i = 0; i < count; ++i) {
    if (std::strcmp(move_to_coordinates(pos, list[i], written), text) == 0) {
      out = list[i];
      return true;
    }
  }
  return false;
}

bool play_line(Position& pos, const char* line) {
  char text[16];
  int used = 0;
  while (std::sscanf(line, "%15s%n", text, &used) == 1) {
    line += used;
    Move list[MAX_MOVES];
    const int32_t count = pos.generate_moves(list, MAX_MOVES, pos.in_check());
    Move m;
    if (!find_move(pos, text, list, count, m)) return false;
    pos.make_move(m);
  }
  return true;
}

TEST(SanWriter, WritesEachRuleOfTheNotation) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(std::string(c.fen) + " " + c.before + " " + c.move);
    Position pos;
    ASSERT_TRUE(pos.load_fen(c.fen));
    ASSERT_TRUE(play_line(pos, c.before));
    Move list[MAX_MOVES];
    const int32_t count = pos.generate_moves(list, MAX_MOVES, pos.in_check());
    Move m;
    ASSERT_TRUE(find_move(pos, c.move, list, count, m));
    char san[SAN_SIZE];
    EXPECT_STREQ(move_to_san(pos, m, list, count, san), c.san);
  }
}

TEST(SanWriter, CastlingInCoordinatesIsTheKingsStep) {
  Position pos;
  ASSERT_TRUE(pos.load_fen("r3k2r/8/8/8/8/8/8/R3K2R w"));
  std::vector<std::string> castlings;
  for (const char* line : {"", "a1b1"}) {
    ASSERT_TRUE(play_line(pos, line));
    Move list[MAX_MOVES];
    const int32_t count = pos.generate_moves(list, MAX_MOVES, pos.in_check());
    char text[COORDINATE_SIZE];
    for (int32_t i = 0; i < count; ++i) {
      if (is_castling(list[i])) castlings.push_back(move_to_coordinates(pos, list[i], text));
    }
  }
  EXPECT_EQ(castlings, (std::vector<std::string>{"e1g1", "e1c1", "e8g8", "e8c8"}));
}

// Replays the games of a collection in plain export format (tag lines, then numbered move text)
// and calls visit(game, pos, token) before each move is played; game counts from 0. Stops when
// visit returns false. Returns the number of games begun.
template <class Visit>
int replay_games(std::FILE* in, Visit visit) {
  Position pos;
  int games = 0;
  bool playing = false;
  char line[256];
  while (std::fgets(line, sizeof line, in)) {
    if (line[0] == '[') {
      if (std::strncmp(line, "[Event ", 7) == 0) {
        ++games;
        EXPECT_TRUE(pos.load_fen(START_FEN));
        playing = true;
      }
      continue;
    }
    char token[64];
    int used = 0;
    for (const char* p = line; playing && std::sscanf(p, "%63s%n", token, &used) == 1; p += used) {
      if (token[std::strlen(token) - 1] == '.') continue;  // move number
      if (!std::strcmp(token, "1-0") || !std::strcmp(token, "0-1") ||
          !std::strcmp(token, "1/2-1/2") || !std::strcmp(token, "*")) {
        playing = false;
      } else if (!visit(games - 1, pos, token)) {
        return games;
      }
    }
  }
  return games;
}

// Round trip: every legal move of the positions of the bundled engine games, written in either
// form, reads back as that move. Reference: the move each game played is written exactly as the
// game text has it, which another program wrote (check and mate marks and disambiguation included).
TEST(SanWriter, EveryLegalMoveOfRealGamesReadsBack) {
  constexpr int ROUND_TRIP_GAMES = 300;
  std::FILE* in = std::fopen(KESTRUM_TEST_DATA "/../../examples/engine-300.pgn", "r");
  ASSERT_NE(in, nullptr);
  long moves_read_back = 0;
  long plies = 0;
  const int games = replay_games(in, [&](int game, Position& pos, const char* token) {
    Move list[MAX_MOVES];
    const int32_t count = pos.generate_moves(list, MAX_MOVES, pos.in_check());
    const uint32_t key = pos.key();
    char san[SAN_SIZE];
    char coordinates[COORDINATE_SIZE];
    for (int32_t i = 0; game < ROUND_TRIP_GAMES && i < count; ++i) {
      move_to_san(pos, list[i], list, count, san);
      move_to_coordinates(pos, list[i], coordinates);
      if (parse_move(san, list, count) != &list[i] ||
          parse_move(coordinates, list, count) != &list[i]) {
        ADD_FAILURE() << "game " << game + 1 << " ply " << pos.ply << ": " << san << " / "
                      << coordinates << " does not read back";
        return false;
      }
      ++moves_read_back;
    }
    const Move* played = parse_move(token, list, count);
    if (!played) {
      ADD_FAILURE() << "game " << game + 1 << ": " << token << " names no legal move";
      return false;
    }
    if (std::strcmp(move_to_san(pos, *played, list, count, san), token) != 0) {
      ADD_FAILURE() << "game " << game + 1 << ": " << token << " written as " << san;
      return false;
    }
    if (pos.key() != key) {
      ADD_FAILURE() << "game " << game + 1 << ": writing changed the position";
      return false;
    }
    pos.make_move(*played);
    ++plies;
    return true;
  });
  std::fclose(in);
  EXPECT_EQ(games, 300);
  // The sum of the games' PlyCount tags.
  EXPECT_EQ(plies, 28544);
  EXPECT_GT(moves_read_back, 800000);
}

}  // namespace
}  // namespace chess
