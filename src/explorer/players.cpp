// SPDX-License-Identifier: MIT
// Players of an explorer database: their keys, and their games replayed into an index.
#include "explorer/players.h"

#include <rocksdb/iterator.h>
#include <strings.h>

#include <algorithm>
#include <map>
#include <memory>

#include "book/input/input_source.h"
#include "book/read/pgn_reader.h"
#include "book/read/player_name.h"
#include "book/read/recorder.h"
#include "explorer/game_record.h"
#include "explorer/varint.h"

namespace explorer {

namespace {

constexpr int PLAYER_KEY_HEAD = 9;  // the tag and the first id

std::string folded(const std::string& name) { return std::string(book::FoldedName(name).joined()); }

// Keeps the recorder's cells (the polyglot key and move, before the move is played) as plies.
class PlySink final : public book::PolyglotCellSink {
 public:
  explicit PlySink(const chess::Position& pos) : pos_(pos) {}
  struct Cell {
    PositionKey key;
    uint16_t move;
    uint16_t ply;
  };
  void add_cell(const book::PolyglotCell& cell) override {
    cells.push_back(Cell{position_key(pos_, cell.key), cell.move_code, uint16_t(pos_.ply)});
  }
  std::vector<Cell> cells;

 private:
  const chess::Position& pos_;
};

}  // namespace

std::string player_key(uint64_t first, const std::string& name) {
  std::string key(PLAYER_KEY_HEAD, PLAYER_TAG);
  put_be(&key[1], first, 8);
  return key + name;
}

std::string player_value(uint64_t games) {
  std::string value;
  put_varint(value, games);
  return value;
}

bool read_players(Database& database, std::vector<PlayerGames>& players, std::string& message) {
  players.clear();
  rocksdb::ReadOptions options;
  options.total_order_seek = true;
  std::unique_ptr<rocksdb::Iterator> it(database.db().NewIterator(options));
  std::map<std::string, size_t> by_name;  // folded name to its place in players
  const char tag = PLAYER_TAG;
  for (it->Seek(rocksdb::Slice(&tag, 1)); it->Valid() && it->key()[0] == PLAYER_TAG; it->Next()) {
    const rocksdb::Slice k = it->key();
    const rocksdb::Slice v = it->value();
    uint64_t count = 0;
    size_t at = 0;
    if (k.size() <= size_t(PLAYER_KEY_HEAD) || !get_varint(v.data(), v.size(), at, count) ||
        at != v.size()) {
      message = database.path() + ": a record of the players cannot be read";
      return false;
    }
    const std::string name(k.data() + PLAYER_KEY_HEAD, k.size() - PLAYER_KEY_HEAD);
    const auto [place, fresh] = by_name.try_emplace(folded(name), players.size());
    if (fresh) players.push_back(PlayerGames{name, {}, 0});
    PlayerGames& p = players[place->second];
    p.ranges.push_back({get_be(k.data() + 1, 8), count});
    p.games += count;
  }
  if (!it->status().ok()) {
    message = database.path() + ": " + it->status().ToString();
    return false;
  }
  return true;
}

std::string player_names(const std::vector<PlayerGames>& players) {
  std::string names;
  for (const PlayerGames& p : players) names += (names.empty() ? "" : ", ") + p.name;
  return names;
}

const PlayerGames* find_player(const std::vector<PlayerGames>& players, const std::string& name) {
  const std::string wanted = folded(name);
  for (const PlayerGames& p : players) {
    if (folded(p.name) == wanted) return &p;
  }
  return nullptr;
}

bool parse_modes(const char* list, uint32_t& modes) {
  modes = 0;
  const std::string text(list);
  size_t at = 0;
  for (;;) {
    const size_t comma = text.find(',', at);
    const std::string item =
        text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (strcasecmp(item.c_str(), "rated") == 0) {
      modes |= RATED_MODE;
    } else if (strcasecmp(item.c_str(), "casual") == 0) {
      modes |= CASUAL_MODE;
    } else {
      return false;
    }
    if (comma == std::string::npos) return true;
    at = comma + 1;
  }
}

bool PlayerIndex::build(Database& database, const PlayerGames& player, uint32_t ply_limit,
                        std::string& message) {
  for (int s = 0; s < 2; ++s) {
    games_[s].clear();
    plies_[s].clear();
  }
  const book::FoldedName wanted(player.name);
  auto pos = std::make_unique<chess::Position>();
  PlySink sink(*pos);
  book::BookShape shape;
  shape.ply_limit = int(ply_limit);
  book::MoveRecorder recorder(*pos, sink, shape);
  GameRecord record;
  for (const auto& [first, count] : player.ranges) {
    for (uint64_t id = first; id < first + count; ++id) {
      const int found = read_game(database, id, record, message);
      if (found < 0) return false;
      if (found == 0) continue;
      const bool as_white = book::player_name_matches(wanted, book::FoldedName(record.tags[WHITE]));
      const bool as_black = book::player_name_matches(wanted, book::FoldedName(record.tags[BLACK]));
      if (!as_white && !as_black) continue;
      // The game read again as the build read it: the same reader and recorder give the same
      // plies.
      const std::string pgn = game_pgn(record);
      book::InputSource in(pgn.data(), pgn.size(), true);
      book::PgnReader reader(in);
      if (!reader.read_result()) continue;
      reader.set_weights(book::GameWeights{1, 1, book::BOTH_SIDES});
      sink.cells.clear();
      reader.read_game_moves(recorder);
      const int white = rating_of_tag(record.tags[WHITE_ELO].c_str());
      const int black = rating_of_tag(record.tags[BLACK_ELO].c_str());
      const bool rated = white > 0 && black > 0;
      const std::string& time_control = record.tags[TIME_CONTROL];
      for (int s = 0; s < 2; ++s) {
        if (!(s == 0 ? as_white : as_black)) continue;
        Game g;
        g.id = id;
        g.month = month_of_game(nullptr, record.tags[DATE].c_str());
        g.rating = uint16_t(rated ? (s == 0 ? white : black) : 0);
        g.opponent_rating = uint16_t(rated ? (s == 0 ? black : white) : 0);
        g.speed = speed_of_game(time_control.empty() ? nullptr : time_control.c_str());
        g.result = record.result;
        const uint32_t index = uint32_t(games_[s].size());
        games_[s].push_back(g);
        for (const PlySink::Cell& c : sink.cells) {
          plies_[s].push_back(Ply{c.key.hi, uint32_t(c.key.lo), index, c.move, c.ply});
        }
      }
    }
  }
  for (int s = 0; s < 2; ++s) {
    std::stable_sort(plies_[s].begin(), plies_[s].end());
    plies_[s].shrink_to_fit();
  }
  return true;
}

void PlayerIndex::summarize(int colour, const PositionKey& key, const QueryFilter& filter,
                            uint32_t modes, PositionSummary& summary, int n,
                            std::vector<ListedGame>& recent) const {
  summary = PositionSummary{};
  recent.clear();
  const int s = colour == chess::WHITE ? 0 : 1;
  const Ply wanted{key.hi, uint32_t(key.lo), 0, 0, 0};
  const auto [from, to] = std::equal_range(plies_[s].begin(), plies_[s].end(), wanted);
  std::map<uint16_t, MoveSummary> moves;
  for (auto p = from; p != to; ++p) {
    const Game& g = games_[s][p->game];
    const bool rated = g.rating > 0;
    const Bucket bucket{g.speed, rated ? rating_group((g.rating + g.opponent_rating) / 2) : UNRATED,
                        g.month};
    if (!filter.takes(bucket) || !(modes & (rated ? RATED_MODE : CASUAL_MODE))) continue;
    MoveSummary& m = moves[p->move];
    m.move = p->move;
    add_bucket(m, bucket, stats_of_game(g.id, p->ply, g.result, g.rating, g.opponent_rating));
    // The n latest added, kept in order; a game that reached the position twice is listed once.
    const size_t most = size_t(std::max(n, 0));
    auto at = std::find_if(recent.begin(), recent.end(),
                           [&](const ListedGame& r) { return r.ref.id <= g.id; });
    if (at != recent.end() && at->ref.id == g.id) continue;
    if (size_t(at - recent.begin()) < most) {
      recent.insert(at, ListedGame{p->move, GameRef{g.id, 0}});
      if (recent.size() > most) recent.pop_back();
    }
  }
  for (const auto& [code, m] : moves) {
    summary.moves.push_back(m);
    add_summary(summary.total, m);
  }
  std::stable_sort(
      summary.moves.begin(), summary.moves.end(),
      [](const MoveSummary& a, const MoveSummary& b) { return a.stats.games() > b.stats.games(); });
}

}  // namespace explorer
