// SPDX-License-Identifier: MIT
// Move statistics: what the database keeps for one move of one position in one bucket (results,
// rating sums, the first game that played it, the top and the most recent games), how two of
// them add up, and their bytes. The database's merge operator sums them with add().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace explorer {

// A game as a move's lists name it: its id in the games store and the rounded-down average of
// both players' ratings (0 when either has none).
struct GameRef {
  uint64_t id = 0;
  uint16_t rating = 0;

  bool operator==(const GameRef&) const = default;
};

// Results of a game, as the counts keep them.
enum Result : uint8_t { WHITE_WINS, DRAW, BLACK_WINS, UNFINISHED };

constexpr int TOP_GAMES = 4;     // a move's strongest games kept, per bucket
constexpr int RECENT_GAMES = 4;  // and its latest games (the highest ids: the latest added)
// No first game: the move was played in unfinished games only.
constexpr uint64_t NO_FIRST = UINT64_MAX;

struct MoveStats {
  uint64_t white = 0;  // games won by White
  uint64_t draws = 0;
  uint64_t black = 0;       // games won by Black
  uint64_t unfinished = 0;  // games without a result ("*")
  // Sums of the ratings of the player who made the move and of his opponent, over the games of
  // the bucket; only buckets of a rating group have them, whose games all have both ratings.
  uint64_t mover_rating_sum = 0;
  uint64_t opponent_rating_sum = 0;
  // The first finished game that played the move: id * 1024 + the ply it was played at, the
  // least of those summed. A polyglot book orders moves of equal weight by it.
  uint64_t first = NO_FIRST;
  // Strongest first (rating descending, then id ascending), and latest first (id descending).
  uint8_t top_count = 0;
  uint8_t recent_count = 0;
  GameRef top[TOP_GAMES];
  GameRef recent[RECENT_GAMES];

  uint64_t games() const { return white + draws + black + unfinished; }
  bool operator==(const MoveStats&) const = default;
};

// The stats of one game that played the move at ply, of result r, with the mover's and the
// opponent's ratings (both 0 when the game is unrated).
MoveStats stats_of_game(uint64_t id, int ply, Result r, int mover_rating, int opponent_rating);

// Adds b into a: counts and sums added, the least first game, the lists of both merged. The sum
// is associative and commutative, so a database gets the same stats in whatever order and
// grouping its games arrive.
void add(MoveStats& a, const MoveStats& b);

// Bytes: the stats of one game (most records: a game's moves past the opening are its own) as
// varints of (ply << 3 | result << 1 | rated) + 1, the id, and for a rated game the two ratings;
// any other stats as 0, then varints of white, draws, black, unfinished, the two sums, first + 1
// (0 for none), the top list (count, then id and rating of each) and the recent list (count,
// then the ids and ratings).
void encode_stats(const MoveStats& stats, std::string& out);
// Returns false for bytes that encode_stats did not write: cut short, a list too long, bytes
// left over.
bool decode_stats(const char* bytes, size_t size, MoveStats& stats);

}  // namespace explorer
