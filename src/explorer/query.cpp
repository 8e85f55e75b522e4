// SPDX-License-Identifier: MIT
// Explorer queries: summing buckets, lists of games, the FIDE table, books from counts.
#include "explorer/query.h"

#include <rocksdb/iterator.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "book/output/polyglot_book.h"

namespace explorer {

namespace {

// Calls fn(item) for each item of a comma-separated list; false when fn refuses one or an item
// is empty.
template <typename Fn>
bool each_item(const char* list, Fn fn) {
  // Items are handed over as they are found, so fn has already seen those before a bad one.
  // "a,,b", "a," and an empty list are all refused for their empty item.
  std::string text(list);
  size_t at = 0;
  for (;;) {
    const size_t comma = text.find(',', at);
    const std::string item =
        text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (item.empty() || !fn(item)) return false;
    if (comma == std::string::npos) return true;
    at = comma + 1;
  }
}

// FIDE's table of rating differences for scores of 0.50 to 1.00 in steps of 0.01; the lower
// half is its mirror.
constexpr int FIDE_DP[51] = {0,   7,   14,  21,  29,  36,  43,  50,  57,  65,  72,  80,  87,
                             95,  102, 110, 117, 125, 133, 141, 149, 158, 166, 175, 184, 193,
                             202, 211, 220, 230, 240, 251, 262, 273, 284, 296, 309, 322, 336,
                             351, 366, 383, 401, 422, 444, 470, 501, 538, 589, 677, 800};

}  // namespace

bool QueryFilter::set_speeds(const char* list) {
  // The list replaces an earlier choice rather than adding to it. Each name sets the bit of its
  // place in SPEED_NAMES, so that order fixes the meaning of the mask.
  speeds = 0;
  return each_item(list, [this](const std::string& item) {
    for (int s = 0; s < SPEED_COUNT; ++s) {
      if (strcasecmp(item.c_str(), SPEED_NAMES[s]) == 0) {
        speeds |= 1u << s;
        return true;
      }
    }
    return false;
  });
}

// A number stands for its whole rating group, so two ratings of the same group select the same bit
// and repeating one changes nothing.
bool QueryFilter::set_ratings(const char* list) {
  groups = 0;
  return each_item(list, [this](const std::string& item) {
    if (strcasecmp(item.c_str(), "unrated") == 0) {
      groups |= 1u << UNRATED;
      return true;
    }
    char* end = nullptr;
    const long rating = std::strtol(item.c_str(), &end, 10);
    // strtol alone would accept a leading space or sign and stop quietly at a letter: the end test
    // refuses "1600x", the digit test "+1600". A number too big for long comes back as the largest
    // long and fails the limit. item[0] exists because each_item refuses empty items.
    if (*end != '\0' || rating < 0 || rating > 4000 || !std::isdigit(uint8_t(item[0]))) {
      return false;
    }
    groups |= 1u << rating_group(int(rating));
    return true;
  });
}

bool QueryFilter::set_since(const char* month) {
  dated = true;
  return parse_month(month, since);
}

bool QueryFilter::set_until(const char* month) {
  dated = true;
  return parse_month(month, until);
}

// Rounded down: a sum of 4801 over 2 games gives 2400. Unfinished rated games count here, in the
// sum and in the divisor, while performance leaves them out of its score.
int MoveSummary::average_rating() const {
  return rated_games == 0 ? 0 : int(stats.mover_rating_sum / rated_games);
}

int MoveSummary::average_opponent_rating() const {
  return rated_games == 0 ? 0 : int(stats.opponent_rating_sum / rated_games);
}

// The opponents' average plus the table's difference for the score. For White with 2 wins and 2
// draws, p = (2 + 1) / 4 = 0.75, the table gives 193, and opponents of 2400 make it 2593. The side
// matters only for whose wins are counted.
int MoveSummary::performance(bool white_moves) const {
  const uint64_t finished = rated_white + rated_draws + rated_black;
  if (finished == 0) return 0;
  const double wins = double(white_moves ? rated_white : rated_black);
  const double p = (wins + double(rated_draws) / 2) / double(finished);
  return int(std::lround(average_opponent_rating() + fide_rating_difference(p)));
}

// Reads the table between its steps in a straight line. A score below one half is looked up as its
// mirror and negated: 0.75 gives 193 and 0.25 gives -193.
double fide_rating_difference(double p) {
  p = std::clamp(p, 0.0, 1.0);
  const double sign = p < 0.5 ? -1 : 1;
  const double x = (p < 0.5 ? 1 - p : p) * 100 - 50;  // 0 to 50
  // Capped at 49 because low + 1 is read as well. At p = 1, x is 50, low 49 and frac 1, which
  // gives 677 + 123 = 800, the last entry.
  const int low = std::min(int(x), 49);
  const double frac = x - low;
  return sign * (FIDE_DP[low] + frac * (FIDE_DP[low + 1] - FIDE_DP[low]));
}

void add_bucket(MoveSummary& m, const Bucket& b, const MoveStats& s) {
  add(m.stats, s);
  // Unrated buckets carry no rating sums, so their games must stay out of rated_games, the divisor
  // of the averages; their results still count in m.stats.
  if (b.group != UNRATED) {
    m.rated_white += s.white;
    m.rated_draws += s.draws;
    m.rated_black += s.black;
    m.rated_games += s.games();
  }
  if (b.month != 0) {
    // A first_month of 0 means none seen yet, so the first dated bucket sets it whatever its
    // month.
    if (m.first_month == 0 || b.month < m.first_month) m.first_month = b.month;
    m.last_month = std::max(m.last_month, b.month);
  }
}

void add_summary(MoveSummary& a, const MoveSummary& b) {
  add(a.stats, b.stats);
  a.rated_white += b.rated_white;
  a.rated_draws += b.rated_draws;
  a.rated_black += b.rated_black;
  a.rated_games += b.rated_games;
  // A b without dates has first_month 0, which must not pass for the earliest month.
  if (b.first_month != 0 && (a.first_month == 0 || b.first_month < a.first_month)) {
    a.first_month = b.first_month;
  }
  a.last_month = std::max(a.last_month, b.last_month);
}

namespace {

// Calls fn(bucket, move, stats) for each record of the position of key. Returns false with
// message set when the database cannot be read.
template <typename Fn>
bool each_record(Database& database, const PositionKey& key, std::string& message, Fn fn) {
  char prefix[POSITION_PREFIX_SIZE];
  encode_position_prefix(key, prefix);
  rocksdb::ReadOptions options;
  // Lets RocksDB use its prefix filters and stop at the end of the prefix; the loop tests the
  // prefix itself too.
  options.prefix_same_as_start = true;
  std::unique_ptr<rocksdb::Iterator> it(database.db().NewIterator(options));
  MoveKey move_key;
  MoveStats stats;
  for (it->Seek(rocksdb::Slice(prefix, POSITION_PREFIX_SIZE));
       it->Valid() && it->key().starts_with(rocksdb::Slice(prefix, POSITION_PREFIX_SIZE));
       it->Next()) {
    if (!decode_move_key(it->key().data(), it->key().size(), move_key) ||
        !decode_stats(it->value().data(), it->value().size(), stats)) {
      message = database.path() + ": a record of the database cannot be read";
      return false;
    }
    // The side to move is the same throughout a position, so its bit is dropped and the callers
    // get the plain move code.
    fn(move_key.bucket, uint16_t(move_key.move & uint16_t(~SIDE_BIT)), stats);
  }
  if (!it->status().ok()) {
    message = database.path() + ": " + it->status().ToString();
    return false;
  }
  return true;
}

}  // namespace

// A move has a record for each bucket, so the records are first summed by move in a map, then
// listed. summary is emptied first and stays empty when reading fails.
bool summarize_position(Database& database, const PositionKey& key, const QueryFilter& filter,
                        PositionSummary& summary, std::string& message) {
  summary = PositionSummary{};
  std::map<uint16_t, MoveSummary> moves;
  const bool read = each_record(database, key, message,
                                [&](const Bucket& bucket, uint16_t move, const MoveStats& stats) {
                                  // This return passes over one record; the walk goes on to the
                                  // next.
                                  if (!filter.takes(bucket)) return;
                                  MoveSummary& m = moves[move];
                                  m.move = move;
                                  add_bucket(m, bucket, stats);
                                });
  if (!read) return false;
  for (auto& [move, m] : moves) {
    if (m.stats.games() == 0) continue;
    summary.moves.push_back(m);
    add_summary(summary.total, m);
  }
  // The map gave the moves in ascending code, and the stable sort keeps that order among moves
  // with equally many games.
  std::stable_sort(
      summary.moves.begin(), summary.moves.end(),
      [](const MoveSummary& a, const MoveSummary& b) { return a.stats.games() > b.stats.games(); });
  return true;
}

bool position_history(Database& database, const PositionKey& key, const QueryFilter& filter,
                      std::vector<MonthTotals>& history, std::string& message) {
  history.clear();
  std::map<uint16_t, MonthTotals> months;
  const bool read = each_record(database, key, message,
                                [&](const Bucket& bucket, uint16_t, const MoveStats& stats) {
                                  // A bucket without a month has no place in a series of months
                                  // and is left out.
                                  if (!filter.takes(bucket) || month_month(bucket.month) == 0)
                                    return;
                                  MonthTotals& m = months[bucket.month];
                                  m.month = bucket.month;
                                  // Unfinished games are not added, so a month with nothing else
                                  // still appears, with zeros.
                                  m.white += stats.white;
                                  m.draws += stats.draws;
                                  m.black += stats.black;
                                });
  // Past this point months has a first and a last entry, which the loop below reads. No dated
  // games is an empty history, not an error.
  if (!read || months.empty()) return read;
  // Every month from the first to the last, those without games at zero.
  for (uint16_t month = months.begin()->first; month <= months.rbegin()->first;) {
    const auto found = months.find(month);
    history.push_back(found != months.end() ? found->second : MonthTotals{month, 0, 0, 0});
    // December gives 13 and moves on to January of the next year; within a year the next code is
    // one higher. Games in November and the February after it give four entries, with December and
    // January at zero.
    const int next = month_month(month) + 1;
    month = next > 12 ? month_code(month_year(month) + 1, 1) : uint16_t(month + 1);
  }
  return true;
}

// Each move keeps up to TOP_GAMES games, and a game among the position's strongest is also among
// its move's. For n up to TOP_GAMES the pooled lists therefore hold the answer; a larger n gets
// only what the moves kept.
std::vector<ListedGame> top_games(const PositionSummary& summary, int n) {
  std::vector<ListedGame> all;
  for (const MoveSummary& m : summary.moves) {
    for (int i = 0; i < m.stats.top_count; ++i) all.push_back({m.move, m.stats.top[i]});
  }
  // The same order as within a move's list, with the lower id first at equal ratings, so the cut
  // at n is the same every time.
  std::sort(all.begin(), all.end(), [](const ListedGame& a, const ListedGame& b) {
    if (a.ref.rating != b.ref.rating) return a.ref.rating > b.ref.rating;
    return a.ref.id < b.ref.id;
  });
  if (all.size() > size_t(n)) all.resize(size_t(n));
  return all;
}

std::vector<ListedGame> recent_games(const PositionSummary& summary, int n) {
  std::vector<ListedGame> all;
  for (const MoveSummary& m : summary.moves) {
    for (int i = 0; i < m.stats.recent_count; ++i) all.push_back({m.move, m.stats.recent[i]});
  }
  // Ids rise as games are added, so sorting by id alone puts the latest first.
  std::sort(all.begin(), all.end(),
            [](const ListedGame& a, const ListedGame& b) { return a.ref.id > b.ref.id; });
  if (all.size() > size_t(n)) all.resize(size_t(n));
  return all;
}

// Returns 1 for a game read, 0 for an id without a record and -1 for a failure. message is set
// only for -1, so callers must tell the last two apart.
int read_game(Database& database, uint64_t id, GameRecord& game, std::string& message) {
  char key[GAME_KEY_SIZE];
  encode_game_key(id, key);
  std::string value;
  const rocksdb::Status status =
      database.db().Get(rocksdb::ReadOptions(), rocksdb::Slice(key, GAME_KEY_SIZE), &value);
  if (status.IsNotFound()) return 0;
  if (!status.ok()) {
    message = database.path() + ": " + status.ToString();
    return -1;
  }
  if (!decode_game(value.data(), value.size(), game)) {
    message = database.path() + ": the record of game " + std::to_string(id) + " cannot be read";
    return -1;
  }
  return 1;
}

// Walks the move records in key order, sums those of one polyglot key by move, and turns them into
// cells when the key changes. This relies on keys sorting by position.hi first, which brings the
// records of a key together.
bool book_cells(Database& database, const BookRequest& request,
                std::vector<book::FirstMetCell>& cells, std::string& message) {
  cells.clear();
  // A book that keeps every move counts the losers' moves too (weighing 0) and halves the
  // counts as polyglot's make-book does.
  // Every position, in key order: past the prefixes of the Bloom filters.
  rocksdb::ReadOptions options;
  options.total_order_seek = true;
  std::unique_ptr<rocksdb::Iterator> it(database.db().NewIterator(options));
  // The moves of one polyglot key: positions of one key are one position to a book.
  struct Sum {
    uint64_t wins = 0, draws = 0, losses = 0;
    uint64_t first = NO_FIRST;
  };
  std::map<uint16_t, Sum> moves;
  uint64_t current = 0;
  bool any = false;
  const auto flush = [&]() {
    // The map runs in ascending move code and the scan in ascending key, so cells come out ordered
    // by key, then move.
    for (const auto& [move, sum] : moves) {
      // Unfinished games are in none of the three sums, so a move played only in such games gets
      // no cell.
      const uint64_t games = sum.wins + sum.draws + sum.losses;
      if (games == 0) continue;
      // Two points a win and one a draw: 3 wins, 2 draws and 4 losses weigh 8, or 9 when the
      // request weighs by games.
      const uint64_t points = 2 * sum.wins + sum.draws;
      book::FirstMetCell cell{};
      cell.key = current;
      cell.move_code = move;
      // Limited while still 64 bits wide; a cast first would wrap a large count round to a small
      // one.
      cell.games = uint16_t(std::min<uint64_t>(games, book::FirstMetCell::GAMES_LIMIT));
      cell.weight = uint32_t(std::min<uint64_t>(request.weight_games ? games : points,
                                                book::FirstMetCell::WEIGHT_LIMIT));
      cell.first_met = sum.first;
      cells.push_back(cell);
    }
    moves.clear();
  };
  MoveKey key;
  MoveStats stats;
  const char tag = MOVE_TAG;
  for (it->Seek(rocksdb::Slice(&tag, 1)); it->Valid() && it->key()[0] == MOVE_TAG; it->Next()) {
    if (!decode_move_key(it->key().data(), it->key().size(), key) ||
        !decode_stats(it->value().data(), it->value().size(), stats)) {
      message = database.path() + ": a record of the database cannot be read";
      return false;
    }
    if (!request.filter.takes(key.bucket)) continue;
    // any marks that a key has been seen. current cannot do so by its value, since 0 could itself
    // be a key.
    if (any && key.position.hi != current) flush();
    current = key.position.hi;
    any = true;
    const bool black = (key.move & SIDE_BIT) != 0;
    Sum& sum = moves[key.move & uint16_t(~SIDE_BIT)];
    // Stats count by colour and a book by the side that moves, so for a move by Black the wins and
    // losses change places.
    sum.wins += black ? stats.black : stats.white;
    sum.losses += black ? stats.white : stats.black;
    sum.draws += stats.draws;
    // NO_FIRST is the largest value, so a record without a finished game never replaces a real
    // first one.
    sum.first = std::min(sum.first, stats.first);
  }
  if (!it->status().ok()) {
    message = database.path() + ": " + it->status().ToString();
    return false;
  }
  // The last key has no later one to set off its flush.
  if (any) flush();
  // Runs over the full list before anything is erased, so moves about to be dropped still take
  // part, and the tests below read the values it leaves.
  book::halve_counts_as_make_book(cells.data(), cells.size());
  std::erase_if(cells, [&request](const book::FirstMetCell& c) {
    // Weighed by points, a move that only lost has weight 0 and goes; weighed by games it can
    // stay.
    return c.weight == 0 || c.games < request.min_games;
  });
  return true;
}

}  // namespace explorer
