// SPDX-License-Identifier: MIT
// Explorer queries: the counts of one position's moves summed over the buckets a query chooses
// (speeds, rating groups, months), its top and recent games, the performance table, and a
// polyglot book made from the counts of every position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "book/cells/cell.h"
#include "explorer/database.h"
#include "explorer/game_record.h"
#include "explorer/keys.h"
#include "explorer/move_stats.h"

namespace explorer {

// Which buckets a query adds up. Every bucket by default.
struct QueryFilter {
  uint32_t speeds = (1u << SPEED_COUNT) - 1;         // bit s: speed s
  uint32_t groups = (1u << RATING_GROUP_COUNT) - 1;  // bit g: rating group g
  // Months from since to until, both included; with either given, games whose date is not
  // known to the month are left out.
  uint16_t since = 0;
  uint16_t until = UINT16_MAX;
  bool dated = false;

  bool takes(const Bucket& b) const {
    if (!(speeds >> b.speed & 1) || !(groups >> b.group & 1)) return false;
    if (!dated) return true;
    return month_month(b.month) != 0 && b.month >= since && b.month <= until;
  }
  // Each parser returns false for a value it does not take.
  // A comma list of speed names (any case): ultraBullet, bullet, blitz, rapid, classical,
  // correspondence, none.
  bool set_speeds(const char* list);
  // A comma list of ratings, each choosing the group that holds it, or "unrated".
  bool set_ratings(const char* list);
  bool set_since(const char* month);
  bool set_until(const char* month);
};

// One move of a position, summed over the buckets taken.
struct MoveSummary {
  uint16_t move = 0;  // polyglot's code, without SIDE_BIT
  MoveStats stats;    // counts and sums; the lists are the merged lists of every bucket
  // The counts of the buckets of rating groups, whose games have both ratings.
  uint64_t rated_white = 0, rated_draws = 0, rated_black = 0, rated_games = 0;
  uint16_t first_month = 0, last_month = 0;  // of the dated buckets, 0 when none

  // The mean rating of the players who made the move, and of their opponents; 0 when unrated.
  int average_rating() const;
  int average_opponent_rating() const;
  // The opponents' mean rating plus the rating difference of the mover's score (FIDE's table),
  // over the rated games; 0 when there are none.
  int performance(bool white_moves) const;
};

// Adds the stats of one bucket, or a summary, into m: its counts, its rated games' counts when
// the bucket is of a rating group, its months.
void add_bucket(MoveSummary& m, const Bucket& b, const MoveStats& s);
void add_summary(MoveSummary& a, const MoveSummary& b);

struct PositionSummary {
  std::vector<MoveSummary> moves;  // most played first, then by move code
  MoveSummary total;               // every move added up (move 0)
};

// The moves of the position of key, over the buckets that filter takes. Returns false with
// message set when the database cannot be read.
bool summarize_position(Database& database, const PositionKey& key, const QueryFilter& filter,
                        PositionSummary& summary, std::string& message);

// The games of a month that reached a position, by result.
struct MonthTotals {
  uint16_t month = 0;
  uint64_t white = 0, draws = 0, black = 0;
};
// The position's games month by month over the buckets that filter takes, from the first month
// to the last, months without games at zero; games dated to the year only, or not at all, are
// left out. Returns false with message set when the database cannot be read.
bool position_history(Database& database, const PositionKey& key, const QueryFilter& filter,
                      std::vector<MonthTotals>& history, std::string& message);

// A game of a position's lists, with the move it played there.
struct ListedGame {
  uint16_t move = 0;
  GameRef ref;
};
// The strongest n games of the summary's moves (rating descending, then id), and the latest n.
std::vector<ListedGame> top_games(const PositionSummary& summary, int n);
std::vector<ListedGame> recent_games(const PositionSummary& summary, int n);

// Reads the stored game id. Returns 1 when found, 0 when there is no such game, -1 with message
// set when it cannot be read.
int read_game(Database& database, uint64_t id, GameRecord& game, std::string& message);

// The rating difference that a score p (0 to 1) gives in FIDE's table, interpolated between its
// 101 entries: -800 at 0, 0 at 0.5, +800 at 1.
double fide_rating_difference(double p);

// How a polyglot book is made from the counts, as kestrum --pgn --polyglot --keep-all would make
// it of the same games.
struct BookRequest {
  QueryFilter filter;
  uint32_t min_games = 0;     // as kestrum's --min-games
  bool weight_games = false;  // as --weight games
};

// The entries of that book as cells, sorted by key then move code, weights and games as the
// builder's last steps leave them. Returns false with message set when the database cannot be
// read.
bool book_cells(Database& database, const BookRequest& request,
                std::vector<book::FirstMetCell>& cells, std::string& message);

}  // namespace explorer
