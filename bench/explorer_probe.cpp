// SPDX-License-Identifier: MIT
// Probe latency of an explorer database, warm: positions taken from its own stored games (a ply
// drawn at random below the database's ply limit, so that common and rare positions come as often
// as the games reach them), each summed with a query of every filter (speeds, rating groups,
// months) and its top games read, as kestrum-book --explorer DIR probe does; the median and the
// 99th percentile after a first pass over the same positions.
// Usage: explorer_probe DIR [QUERIES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "explorer/database.h"
#include "explorer/game_record.h"
#include "explorer/keys.h"
#include "explorer/query.h"

namespace {

// The position after `plies` moves of game's move text, or false when it has fewer.
bool position_after(const explorer::GameRecord& game, int plies, chess::Position& pos) {
  pos.set_up_as(chess::Position::initial());
  const std::string& text = game.moves;
  int played = 0;
  for (size_t at = 0; at < text.size() && played < plies;) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    at = end + 1;
    const size_t dot = word.rfind('.');
    if (dot != std::string::npos) word = word.substr(dot + 1);
    if (word.empty()) continue;
    chess::Move move;
    if (!pos.find_move(word.c_str(), move)) return false;
    pos.make_move(move);
    ++played;
  }
  return played == plies;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: explorer_probe DIR [QUERIES]\n");
    return 2;
  }
  const int queries = argc > 2 ? std::atoi(argv[2]) : 2000;
  std::string message;
  auto db = explorer::Database::open(argv[1], true, message);
  if (!db) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
  }
  explorer::Meta meta;
  if (!db->read_meta(meta, message) || meta.games == 0) {
    std::fprintf(stderr, "no games\n");
    return 1;
  }
  std::mt19937_64 random(12345);
  std::vector<explorer::PositionKey> keys;
  chess::Position pos;
  while (int(keys.size()) < queries) {
    explorer::GameRecord game;
    if (explorer::read_game(*db, random() % meta.games, game, message) != 1) continue;
    const int plies = int(random() % meta.ply_limit);
    if (!position_after(game, plies, pos)) continue;
    keys.push_back(explorer::position_key(pos));
  }
  // Every filter: speeds, rating groups and a span of months.
  explorer::QueryFilter filter;
  filter.set_speeds("ultraBullet,bullet,blitz,rapid,classical,correspondence,none");
  filter.set_ratings("0,1000,1200,1400,1600,1800,2000,2200,2500,2800,3200,unrated");
  filter.set_since("1900-01");
  filter.set_until("2100-12");
  std::vector<double> micros;
  uint64_t moves = 0;
  for (int pass = 0; pass < 2; ++pass) {
    micros.clear();
    for (const explorer::PositionKey& key : keys) {
      const auto start = std::chrono::steady_clock::now();
      explorer::PositionSummary summary;
      if (!explorer::summarize_position(*db, key, filter, summary, message)) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
      }
      for (const explorer::ListedGame& listed : explorer::top_games(summary, 4)) {
        explorer::GameRecord game;
        explorer::read_game(*db, listed.ref.id, game, message);
      }
      micros.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
              .count());
      moves += summary.moves.size();
    }
  }
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) { return micros[size_t(q * double(micros.size() - 1))]; };
  std::printf(
      "%zu probes (warm, every filter, top 4 games read): median %.0f us, 99th %.0f us, "
      "max %.0f us; %.1f moves a position\n",
      micros.size(), at(0.5), at(0.99), micros.back(), double(moves) / double(2 * micros.size()));
  return 0;
}
