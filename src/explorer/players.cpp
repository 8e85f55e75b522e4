// SPDX-License-Identifier: MIT
// Players of an explorer database: their keys, and their games replayed into an index.
#include "explorer/players.h"

#include <rocksdb/iterator.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "book/input/input_source.h"
#include "book/read/pgn_reader.h"
#include "book/read/player_name.h"
#include "book/read/recorder.h"
#include "explorer/game_record.h"
#include "explorer/varint.h"

namespace explorer {

namespace {

// The name starts at this offset: one tag byte, then eight bytes of id. A key no longer than this
// has no name.
constexpr int PLAYER_KEY_HEAD = 9;  // the tag and the first id

// The identity of a player: read_players groups by this string and find_player compares with it,
// so both must fold a name the same way.
std::string folded(const std::string& name) { return std::string(book::FoldedName(name).joined()); }

// Keeps the recorder's cells (the polyglot key and move, before the move is played) as plies.
class PlySink final : public book::PolyglotCellSink {
 public:
  // The sink keeps a reference, so the position must outlive it.
  explicit PlySink(const chess::Position& pos) : pos_(pos) {}
  struct Cell {
    PositionKey key;
    uint16_t move;
  };
  void add_cell(const book::PolyglotCell& cell) override {
    // position_key reads the position as well as the polyglot key, so the cell has to be converted
    // here, while pos_ still stands before the move; it cannot be put off until the game is over.
    cells.push_back(Cell{position_key(pos_, cell.key), cell.move_code});
  }
  std::vector<Cell> cells;

 private:
  const chess::Position& pos_;
};

}  // namespace

// The string starts as nine tag bytes, of which the last eight are then overwritten by the id.
// Big-endian bytes sort as the numbers do, so the keys of one tag come back in the order of their
// first ids: 255 ends in 00 FF and 256 in 01 00.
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

// One pass over the tag's keys. Players found before a failure stay in the vector, so it means
// something only when true is returned.
bool read_players(Database& database, std::vector<PlayerGames>& players, std::string& message) {
  players.clear();
  rocksdb::ReadOptions options;
  // The seek key is a single byte, shorter than the prefixes the filters are built on, so the scan
  // has to go in total order.
  options.total_order_seek = true;
  std::unique_ptr<rocksdb::Iterator> it(database.db().NewIterator(options));
  std::map<std::string, size_t> by_name;  // folded name to its place in players
  const char tag = PLAYER_TAG;
  for (it->Seek(rocksdb::Slice(&tag, 1)); it->Valid() && it->key()[0] == PLAYER_TAG; it->Next()) {
    const rocksdb::Slice k = it->key();
    const rocksdb::Slice v = it->value();
    uint64_t count = 0;
    size_t at = 0;
    // The name must have at least one byte, and the varint must fill the value exactly: get_varint
    // moves at past what it read.
    if (k.size() <= size_t(PLAYER_KEY_HEAD) || !get_varint(v.data(), v.size(), at, count) ||
        at != v.size()) {
      message = database.path() + ": a record of the players cannot be read";
      return false;
    }
    const std::string name(k.data() + PLAYER_KEY_HEAD, k.size() - PLAYER_KEY_HEAD);
    // The map holds indexes, not pointers, since push_back may move the players. A known name
    // keeps its old index and first spelling: ranges (0, 100) and (250, 50) under two spellings
    // become one player with 150 games.
    const auto [place, fresh] = by_name.try_emplace(folded(name), players.size());
    if (fresh) players.push_back(PlayerGames{name, {}, 0});
    PlayerGames& p = players[place->second];
    p.ranges.push_back({get_be(k.data() + 1, 8), count});
    p.games += count;
  }
  // Valid() turns false at a read error as well as at the end, so only the status tells a full
  // list from a cut one.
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

// The result points into players, and holds only while that vector is unchanged.
const PlayerGames* find_player(const std::vector<PlayerGames>& players, const std::string& name) {
  const std::string wanted = folded(name);
  for (const PlayerGames& p : players) {
    if (folded(p.name) == wanted) return &p;
  }
  return nullptr;
}

// Modes add up, so "casual,RATED" gives 3. Spaces are not trimmed and an empty item matches
// neither word, so "rated, casual" and "rated," are refused. modes may already have bits set when
// false is returned.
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

// After false the index may hold part of the games with plies not sorted, and summarize, which
// searches by halves, must not be called on it.
bool PlayerIndex::build(Database& database, const PlayerGames& player, uint32_t ply_limit,
                        std::string& message, int threads) {
  // The games in pieces of consecutive ids, replayed on threads, each piece into a part of its
  // own; the parts are then joined in the order of their ids.
  constexpr uint64_t PIECE = 2048;
  std::vector<std::pair<uint64_t, uint64_t>> pieces;
  for (const auto& [first, count] : player.ranges) {
    for (uint64_t at = first; at < first + count; at += PIECE) {
      // The last piece of a range is cut to what is left: 5000 games from id 100 give (100, 2048),
      // (2148, 2048) and (4196, 904).
      pieces.push_back({at, std::min(PIECE, first + count - at)});
    }
  }
  struct Part {
    std::vector<Game> games[2];
    std::vector<Ply> plies[2];
    std::string message;
    bool ok = true;
  };
  // Sized before the threads start and not resized while they run, so each thread can write the
  // part of its piece without a lock.
  std::vector<Part> parts(pieces.size());
  const book::FoldedName wanted(player.name);
  std::atomic<size_t> next{0};
  const auto replay = [&]() {
    // Position, sink, recorder and record belong to one thread and are reused from game to game.
    // The position comes first, because the sink and the recorder refer to it.
    auto pos = std::make_unique<chess::Position>();
    PlySink sink(*pos);
    book::BookShape shape;
    shape.ply_limit = int(ply_limit);
    book::MoveRecorder recorder(*pos, sink, shape);
    GameRecord record;
    // fetch_add returns the number before the addition, so no two threads get the same piece; a
    // thread is done when its number passes the last one.
    for (size_t p; (p = next.fetch_add(1)) < pieces.size();) {
      Part& part = parts[p];
      for (uint64_t id = pieces[p].first; id < pieces[p].first + pieces[p].second; ++id) {
        const int found = read_game(database, id, record, part.message);
        // A failure ends this piece only; the thread takes further pieces, and build reports the
        // failure when it joins the parts.
        if (found < 0) {
          part.ok = false;
          break;
        }
        // An id without a record is passed over, not an error.
        if (found == 0) continue;
        // Both can be true when the two names match the player; the game is then entered once
        // under each colour.
        const bool as_white =
            book::player_name_matches(wanted, book::FoldedName(record.tags[WHITE]));
        const bool as_black =
            book::player_name_matches(wanted, book::FoldedName(record.tags[BLACK]));
        if (!as_white && !as_black) continue;
        // The game read again as the build read it: the same reader and recorder give the same
        // plies.
        const std::string pgn = game_pgn(record);
        book::InputSource in(pgn.data(), pgn.size(), true);
        book::PgnReader reader(in);
        if (!reader.read_result()) continue;
        reader.set_weights(book::GameWeights{1, 1, book::BOTH_SIDES});
        // The sink lives as long as the thread, so without this a game would also get the plies of
        // the games before it.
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
          g.month = month_of_game(record.utc_date.empty() ? nullptr : record.utc_date.c_str(),
                                  record.tags[DATE].c_str());
          // Ratings are stored both or neither: 2400 against an unrated opponent is kept as 0 and
          // 0. summarize and count_game rely on this when they take rating > 0 for a rated game.
          g.rating = uint16_t(rated ? (s == 0 ? white : black) : 0);
          g.opponent_rating = uint16_t(rated ? (s == 0 ? black : white) : 0);
          g.speed = speed_of_game(time_control.empty() ? nullptr : time_control.c_str());
          g.group = rated ? rating_group((white + black) / 2) : UNRATED;
          g.result = record.result;
          // A place in this part's list only; the join turns it into a place in games_.
          const uint32_t index = uint32_t(part.games[s].size());
          part.games[s].push_back(g);
          for (const PlySink::Cell& c : sink.cells) {
            // Ply keeps 16 bits of lo, and a cut key would mix different positions. The return
            // ends this thread; the others go on until the pieces run out.
            if (c.key.lo > UINT16_MAX) {  // a position key wider than the index holds
              part.message = "the index of a player's games holds 80-bit position keys only";
              part.ok = false;
              return;
            }
            part.plies[s].push_back(Ply{c.key.hi, index, uint16_t(c.key.lo), c.move});
          }
        }
      }
    }
  };
  std::vector<std::thread> pool;
  // The calling thread replays too, so it is taken off: 8 threads and 3 pieces make 2 helpers.
  // With no pieces this is -1, no helper starts, and replay returns at once.
  const int helpers = int(std::min<size_t>(size_t(std::max(threads, 1)), pieces.size())) - 1;
  for (int t = 0; t < helpers; ++t) pool.emplace_back(replay);
  replay();
  for (std::thread& t : pool) t.join();
  for (int s = 0; s < 2; ++s) {
    size_t games = 0, plies = 0;
    for (const Part& part : parts) {
      games += part.games[s].size();
      plies += part.plies[s].size();
    }
    games_[s].clear();
    games_[s].reserve(games);
    plies_[s].clear();
    plies_[s].reserve(plies);
  }
  // Parts are taken in piece order, whichever thread filled them, so the message is that of the
  // earliest failed piece.
  for (Part& part : parts) {
    if (!part.ok) {
      message = part.message;
      return false;
    }
    for (int s = 0; s < 2; ++s) {
      // Taken before the insert: with 30 games already joined, a ply of game 4 in this part
      // belongs to game 34.
      const uint32_t offset = uint32_t(games_[s].size());
      games_[s].insert(games_[s].end(), part.games[s].begin(), part.games[s].end());
      for (Ply ply : part.plies[s]) {
        ply.game += offset;
        plies_[s].push_back(ply);
      }
      // Swapping with an empty vector gives the memory back now, where clear() would keep it;
      // otherwise parts and index would both be held in full.
      std::vector<Game>().swap(part.games[s]);
      std::vector<Ply>().swap(part.plies[s]);
    }
  }
  // By position, then by game: a position's games in the order they were added. The two colours
  // sort at once.
  std::thread other([this]() { std::sort(plies_[1].begin(), plies_[1].end()); });
  std::sort(plies_[0].begin(), plies_[0].end());
  other.join();
  return true;
}

void PlayerIndex::summarize(int colour, const PositionKey& key, const QueryFilter& filter,
                            uint32_t modes, PositionSummary& summary, int n,
                            std::vector<ListedGame>& recent) const {
  summary = PositionSummary{};
  recent.clear();
  const int s = colour == chess::WHITE ? 0 : 1;
  static_assert(sizeof(Ply) == 16);
  if (key.lo > UINT16_MAX) return;  // no position's key
  // The comparison leaves out game and move, so the range covers every ply of the position. It
  // agrees with the sort, which orders by hi and lo before game.
  const Ply wanted{key.hi, 0, uint16_t(key.lo), 0};
  const auto [from, to] = std::equal_range(
      plies_[s].begin(), plies_[s].end(), wanted,
      [](const Ply& a, const Ply& b) { return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo; });
  // A position has a few moves: a short list, searched, rather than a map.
  std::vector<MoveSummary>& moves = summary.moves;
  for (auto p = from; p != to; ++p) {
    const Game& g = games_[s][p->game];
    const bool rated = g.rating > 0;
    if (!filter.takes(Bucket{g.speed, g.group, g.month}) ||
        !(modes & (rated ? RATED_MODE : CASUAL_MODE))) {
      continue;
    }
    auto m = std::find_if(moves.begin(), moves.end(),
                          [&](const MoveSummary& x) { return x.move == p->move; });
    if (m == moves.end()) {
      moves.emplace_back();
      // emplace_back may move the elements, so the iterator is taken anew.
      m = moves.end() - 1;
      m->move = p->move;
    }
    // Counted before the check for a repeated game, so a game that played a move here twice adds
    // two to its counts though it is listed once.
    count_game(*m, g);
    // The n latest added, kept in order; a game that reached the position twice is listed once.
    const size_t most = size_t(std::max(n, 0));
    // The first entry not newer than g is both the place to insert and the only place where g
    // itself can be. With n = 2 and ids 9, 7 listed, game 8 goes before 7, and 7 drops off the
    // end.
    auto at = std::find_if(recent.begin(), recent.end(),
                           [&](const ListedGame& r) { return r.ref.id <= g.id; });
    if (at != recent.end() && at->ref.id == g.id) continue;
    if (size_t(at - recent.begin()) < most) {
      recent.insert(at, ListedGame{p->move, GameRef{g.id, 0}});
      if (recent.size() > most) recent.pop_back();
    }
  }
  for (const MoveSummary& m : moves) add_summary(summary.total, m);
  // Equal counts are ordered by move code, so the answer does not depend on how std::sort treats
  // ties.
  std::sort(moves.begin(), moves.end(), [](const MoveSummary& a, const MoveSummary& b) {
    return a.stats.games() != b.stats.games() ? a.stats.games() > b.stats.games() : a.move < b.move;
  });
}

void PlayerIndex::count_game(MoveSummary& m, const Game& g) {
  // As add_bucket(m, bucket, stats_of_game(...)) counts it, without the lists of top and recent
  // games, whose merging took most of an answer's time, nor the first game (a book's order): a
  // player's answers read only the one game of a move played once.
  MoveStats& s = m.stats;
  // Set by the first game and left alone after, so top[0] speaks for the move only while games()
  // is 1.
  if (s.games() == 0) {
    s.top_count = 1;
    s.top[0] = GameRef{g.id, uint16_t((g.rating + g.opponent_rating) / 2)};
  }
  switch (g.result) {
    case WHITE_WINS: ++s.white; break;
    case DRAW: ++s.draws; break;
    case BLACK_WINS: ++s.black; break;
    case UNFINISHED: ++s.unfinished; break;
  }
  // An unrated game adds to the results but not to the sums or the rated counts, which keeps the
  // averages right: they divide the sums by rated_games.
  if (g.rating > 0) {
    s.mover_rating_sum += g.rating;
    s.opponent_rating_sum += g.opponent_rating;
    m.rated_white += g.result == WHITE_WINS;
    m.rated_draws += g.result == DRAW;
    m.rated_black += g.result == BLACK_WINS;
    ++m.rated_games;
  }
  if (g.month != 0) {
    // Month 0 means no date and would win any minimum, so it is kept out on both sides; the
    // maximum for last_month needs no such test.
    if (m.first_month == 0 || g.month < m.first_month) m.first_month = g.month;
    m.last_month = std::max(m.last_month, g.month);
  }
}

}  // namespace explorer
