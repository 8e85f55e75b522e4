// SPDX-License-Identifier: MIT
// Players of an explorer database: the names given to --player by the builds that added to it,
// each with the ids of the games it added, and one player's games replayed into an index of their
// positions, from which a position's moves are summed for the games where the player had one
// colour.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "explorer/database.h"
#include "explorer/keys.h"
#include "explorer/query.h"

namespace explorer {

// 'w' first(8) name -> varint count: the games first to first + count - 1 were added by a build
// given --player name. One key an add, written with the database's record; readers that know no
// 'w' keys pass over them.
constexpr char PLAYER_TAG = 'w';
std::string player_key(uint64_t first, const std::string& name);
std::string player_value(uint64_t games);

// A player the database was built for, and the games added for that name.
struct PlayerGames {
  std::string name;                                   // as the first build for it spelled it
  std::vector<std::pair<uint64_t, uint64_t>> ranges;  // first id, count
  uint64_t games = 0;
};

// The players of the database in the order their first builds added them; names that fold to
// the same words (book::FoldedName) are one player. Returns false with message set when the
// database cannot be read.
bool read_players(Database& database, std::vector<PlayerGames>& players, std::string& message);

// The players' names, comma-separated, for a message.
std::string player_names(const std::vector<PlayerGames>& players);

// The player of players that name names (the same folded words), or null.
const PlayerGames* find_player(const std::vector<PlayerGames>& players, const std::string& name);

// Modes of a game: rated when both players have a rating.
constexpr uint32_t RATED_MODE = 1;
constexpr uint32_t CASUAL_MODE = 2;
// A comma list of rated and casual (any case) as mode bits; false for anything else.
bool parse_modes(const char* list, uint32_t& modes);

// The threads a player's games are replayed on at most (chosen, not measured against others: the
// replay of 200,000 games on one thread took 3.3 s).
constexpr int MOST_INDEX_THREADS = 8;

// One player's games, replayed once, each ply kept with its position: a position's moves are then
// a binary search and a walk over the plies that reached it.
class PlayerIndex {
 public:
  // Replays the games of player from the games store with the database's readers, on up to
  // threads threads, counting the first ply_limit plies as the build did. Returns false with
  // message set when a game cannot be read.
  bool build(Database& database, const PlayerGames& player, uint32_t ply_limit,
             std::string& message, int threads = 1);

  // The moves of the position of key in the games where the player had colour (chess::WHITE or
  // BLACK), over those that filter and modes take, as summarize_position gives them: results,
  // and the player's and the opponents' rating sums (mover_rating_sum is the player's, whoever
  // moves). recent gets up to n of those games, the latest added first.
  void summarize(int colour, const PositionKey& key, const QueryFilter& filter, uint32_t modes,
                 PositionSummary& summary, int n, std::vector<ListedGame>& recent) const;

  // The games where the player had colour (chess::WHITE or BLACK).
  uint64_t games(int colour) const { return games_[colour == chess::WHITE ? 0 : 1].size(); }

 private:
  struct Game {
    uint64_t id = 0;
    uint16_t month = 0;
    uint16_t rating = 0, opponent_rating = 0;  // both 0 unless both are known
    uint8_t speed = 0;
    uint8_t group = UNRATED;
    Result result = UNFINISHED;
  };
  // 16 bytes: the index of 200,000 games holds 9.8 million.
  struct Ply {
    uint64_t hi = 0;
    uint32_t game = 0;  // in games_[colour]
    uint16_t lo = 0;    // the position key's lo, which is below 2^16
    uint16_t move = 0;  // polyglot's code, without SIDE_BIT
    bool operator<(const Ply& o) const {
      return hi != o.hi ? hi < o.hi : lo != o.lo ? lo < o.lo : game < o.game;
    }
  };
  // Counts the game g, which played the move of m.
  static void count_game(MoveSummary& m, const Game& g);
  std::vector<Game> games_[2];
  std::vector<Ply> plies_[2];  // sorted by position
};

}  // namespace explorer
