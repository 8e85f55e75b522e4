// SPDX-License-Identifier: MIT
// A database built for two players, in four adds: the list of players it keeps, and each
// player's counts with each colour against a plain count (the games replayed on the rules core,
// their moves summed in a std::map), with and without filters.
#include "explorer/players.h"

#include <gtest/gtest.h>
#include <rocksdb/db.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "book/input/input_feed.h"
#include "book/output/polyglot_book.h"
#include "book/read/game_filter.h"
#include "chess/position.h"
#include "cli/run_binary.h"
#include "explorer/builder.h"
#include "explorer/database.h"
#include "explorer/keys.h"
#include "explorer/query.h"

namespace {

using testing_support::TempDir;

const char* const NAMES[] = {"Alpha, Ann", "Beta, Bob", "Gamma, Gil"};
const char* const LINES[] = {
    "e4 e5 Nf3 Nc6 Bb5 a6 Ba4 Nf6",
    "e4 c5 Nf3 d6 d4 cxd4 Nxd4 Nf6 Nc3 a6",
    "d4 d5 c4 e6 Nc3 Nf6",
    "e4 e5 Nf3 Nf6 Nxe5 d6",
    // The start position and the one after Nf3 Nf6 are reached twice: each time counts.
    "Nf3 Nf6 Ng1 Ng8 Nf3 Nf6 g3 g6",
    "d4 Nf6 c4 e6 Nc3 Bb4",
};
const char* const RESULTS[] = {"1-0", "1/2-1/2", "0-1", "*"};
const char* const CLOCKS[] = {"60+0", "180+2", "600+0", "1800+20"};

struct FixtureGame {
  int white, black;  // in NAMES
  int line, result, clock;
  int white_elo, black_elo;  // 0: no tag
  int month;                 // of 2020
};

std::vector<FixtureGame> fixture_games() {
  std::vector<FixtureGame> games;
  for (int i = 0; i < 30; ++i) {
    const int white = i % 3, black = (i / 3 + white + 1) % 3;
    games.push_back(FixtureGame{white, black == white ? (white + 1) % 3 : black, i % 6, i % 4,
                                i % 4, i % 5 == 0 ? 0 : 1500 + 37 * i, 1600 + 11 * (i % 5),
                                1 + i % 6});
  }
  return games;
}

std::string pgn_of(const std::vector<FixtureGame>& games, size_t from, size_t to) {
  std::ostringstream out;
  for (size_t i = from; i < to; ++i) {
    const FixtureGame& g = games[i];
    // Every third game is dated by its UTCDate, a month after its Date (late in the month
    // before): the game's month is the UTCDate's, in the counts and in a player's.
    const bool utc = i % 3 == 2;
    char date[24];  // room for any two ints, as the compiler reckons
    if (utc) {
      std::snprintf(date, sizeof date, "%d.%02d.28", g.month > 1 ? 2020 : 2019,
                    g.month > 1 ? g.month - 1 : 12);
    } else {
      std::snprintf(date, sizeof date, "2020.%02d.15", g.month);
    }
    out << "[Event \"Fixture\"]\n[Site \"?\"]\n[Date \"" << date << "\"]\n";
    if (utc) out << "[UTCDate \"2020." << (g.month < 10 ? "0" : "") << g.month << ".01\"]\n";
    out << "[Round \"" << i << "\"]\n[White \"" << NAMES[g.white] << "\"]\n[Black \""
        << NAMES[g.black] << "\"]\n[Result \"" << RESULTS[g.result] << "\"]\n";
    if (g.white_elo) out << "[WhiteElo \"" << g.white_elo << "\"]\n";
    out << "[BlackElo \"" << g.black_elo << "\"]\n[TimeControl \"" << CLOCKS[g.clock] << "\"]\n\n";
    std::istringstream moves(LINES[g.line]);
    std::string san;
    for (int ply = 0; moves >> san; ++ply) {
      if (ply % 2 == 0) out << ply / 2 + 1 << ". ";
      out << san << ' ';
    }
    out << RESULTS[g.result] << "\n\n";
  }
  return out.str();
}

// The plain count: per position, per move, results and rating sums of the player's games.
struct Plain {
  uint64_t white = 0, draws = 0, black = 0, unfinished = 0;
  uint64_t player_sum = 0, opponent_sum = 0;
};
using PlainCounts = std::map<explorer::PositionKey, std::map<uint16_t, Plain>>;

template <typename Take>
PlainCounts plain_count(const std::vector<FixtureGame>& games, int player, int colour, Take take) {
  PlainCounts counts;
  for (const FixtureGame& g : games) {
    if ((colour == chess::WHITE ? g.white : g.black) != player || !take(g)) continue;
    chess::Position pos;
    pos.set_up_as(chess::Position::initial());
    std::istringstream moves(LINES[g.line]);
    for (std::string san; moves >> san;) {
      chess::Move move;
      if (!pos.find_move(san.c_str(), move)) {
        ADD_FAILURE() << "the fixture's " << san << " names no move";
        break;
      }
      Plain& c =
          counts[explorer::position_key(pos)][book::encode_polyglot_move(move, pos.side_to_move)];
      (g.result == 0   ? c.white
       : g.result == 1 ? c.draws
       : g.result == 2 ? c.black
                       : c.unfinished) += 1;
      if (g.white_elo > 0) {
        c.player_sum += uint64_t(colour == chess::WHITE ? g.white_elo : g.black_elo);
        c.opponent_sum += uint64_t(colour == chess::WHITE ? g.black_elo : g.white_elo);
      }
      pos.make_move(move);
    }
  }
  return counts;
}

explorer::BuildStatus add(const std::string& folder, const std::string& file, const char* player) {
  book::GameFilter filter;
  EXPECT_TRUE(filter.set_player(player));
  std::vector<const char*> words{file.c_str()};
  std::vector<book::InputFile> files;
  std::string message;
  EXPECT_TRUE(book::collect_inputs(words, false, files, message)) << message;
  explorer::BuildSettings settings;
  settings.folder = folder;
  settings.filter = &filter;
  settings.force = true;  // the second player's games are read from the same files
  explorer::BuildReport report;
  const explorer::BuildStatus status =
      explorer::build_explorer(settings, std::move(files), report, message);
  EXPECT_EQ(status, explorer::BuildStatus::DONE) << message;
  return status;
}

TEST(ExplorerPlayers, ListKeptAcrossAddsAndCountsEqualAPlainCount) {
  TempDir dir;
  const std::vector<FixtureGame> games = fixture_games();
  const std::string first = dir.file("first.pgn"), second = dir.file("second.pgn");
  testing_support::write_file(first, pgn_of(games, 0, 16));
  testing_support::write_file(second, pgn_of(games, 16, games.size()));
  const std::string folder = dir.file("db");
  // Each player typed as people type names: the surname, the given name first.
  for (const std::string& file : {first, second}) {
    add(folder, file, "alpha");
    add(folder, file, "Bob Beta");
  }
  std::string message;
  auto db = explorer::Database::open(folder, true, message);
  ASSERT_TRUE(db) << message;
  std::vector<explorer::PlayerGames> players;
  ASSERT_TRUE(explorer::read_players(*db, players, message)) << message;
  ASSERT_EQ(players.size(), 2u);
  EXPECT_EQ(players[0].name, "alpha");
  EXPECT_EQ(players[1].name, "Bob Beta");
  EXPECT_EQ(players[0].ranges.size(), 2u);
  EXPECT_EQ(explorer::find_player(players, "ALPHA"), &players[0]);
  EXPECT_EQ(explorer::find_player(players, "gamma"), nullptr);
  explorer::Meta meta;
  ASSERT_TRUE(db->read_meta(meta, message));

  struct Case {
    const char* what;
    const char* speeds;  // or nullptr
    const char* since;
    uint32_t modes;
    bool (*take)(const FixtureGame&);
  };
  const Case cases[] = {
      {"every game", nullptr, nullptr, explorer::RATED_MODE | explorer::CASUAL_MODE,
       [](const FixtureGame&) { return true; }},
      {"blitz and rapid", "blitz,rapid", nullptr, explorer::RATED_MODE | explorer::CASUAL_MODE,
       [](const FixtureGame& g) { return g.clock == 1 || g.clock == 2; }},
      {"rated since March", nullptr, "2020-03", explorer::RATED_MODE,
       [](const FixtureGame& g) { return g.white_elo > 0 && g.month >= 3; }},
      {"casual", nullptr, nullptr, explorer::CASUAL_MODE,
       [](const FixtureGame& g) { return g.white_elo == 0; }},
  };
  for (int player = 0; player < 2; ++player) {
    // On threads: each add's games a piece of their own, joined in the order of their ids.
    explorer::PlayerIndex index;
    ASSERT_TRUE(index.build(*db, players[size_t(player)], meta.ply_limit, message, 4)) << message;
    for (const int colour : {chess::WHITE, chess::BLACK}) {
      size_t with_colour = 0;
      for (const FixtureGame& g : games)
        with_colour += (colour == chess::WHITE ? g.white : g.black) == player;
      EXPECT_EQ(index.games(colour), with_colour);
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(NAMES[player]) +
                     (colour == chess::WHITE ? " white, " : " black, ") + c.what);
        explorer::QueryFilter filter;
        EXPECT_TRUE(!c.speeds || filter.set_speeds(c.speeds));
        EXPECT_TRUE(!c.since || filter.set_since(c.since));
        const PlainCounts plain = plain_count(games, player, colour, c.take);
        ASSERT_FALSE(plain.empty());
        for (const auto& [key, moves] : plain) {
          explorer::PositionSummary summary;
          std::vector<explorer::ListedGame> recent;
          index.summarize(colour, key, filter, c.modes, summary, 8, recent);
          ASSERT_EQ(summary.moves.size(), moves.size());
          EXPECT_FALSE(recent.empty());
          for (const explorer::MoveSummary& m : summary.moves) {
            const auto at = moves.find(m.move);
            ASSERT_NE(at, moves.end());
            const Plain& p = at->second;
            EXPECT_EQ(m.stats.white, p.white);
            EXPECT_EQ(m.stats.draws, p.draws);
            EXPECT_EQ(m.stats.black, p.black);
            EXPECT_EQ(m.stats.unfinished, p.unfinished);
            EXPECT_EQ(m.stats.mover_rating_sum, p.player_sum);
            EXPECT_EQ(m.stats.opponent_rating_sum, p.opponent_sum);
          }
        }
        // A position none of the chosen games reached has no moves.
        explorer::PositionSummary none;
        std::vector<explorer::ListedGame> recent;
        index.summarize(colour, explorer::PositionKey{1, 2}, filter, c.modes, none, 8, recent);
        EXPECT_TRUE(none.moves.empty());
        EXPECT_TRUE(recent.empty());
      }
    }
  }
}

// A players' record that cannot be read is the server's to say, not to serve past as a database
// built for no player (whose /player would then answer every name with 404).
TEST(ExplorerPlayers, ServeRefusesADatabaseWhosePlayersCannotBeRead) {
  TempDir dir;
  const std::string pgn = dir.file("games.pgn");
  testing_support::write_file(pgn, pgn_of(fixture_games(), 0, 6));
  const std::string folder = dir.file("db");
  ASSERT_EQ(add(folder, pgn, "alpha"), explorer::BuildStatus::DONE);
  {
    std::string message;
    auto db = explorer::Database::open(folder, false, message);
    ASSERT_TRUE(db) << message;
    rocksdb::ReadOptions every_key;
    every_key.total_order_seek = true;
    std::unique_ptr<rocksdb::Iterator> it(db->db().NewIterator(every_key));
    const char tag = explorer::PLAYER_TAG;
    it->Seek(rocksdb::Slice(&tag, 1));
    ASSERT_TRUE(it->Valid() && it->key()[0] == explorer::PLAYER_TAG);
    const std::string key = it->key().ToString();
    it.reset();
    ASSERT_TRUE(db->db().Put(rocksdb::WriteOptions(), key, "\xff").ok());
  }
  // A server that listened would be stopped by timeout, with its status.
  const int status = std::system(("timeout 5 " + std::string(KESTRUM_BOOK_BIN) + " --explorer '" +
                                  folder + "' serve --port 0 >'" + dir.file("out") + "' 2>&1")
                                     .c_str());
  const std::string out = testing_support::read_file(dir.file("out"));
  EXPECT_EQ(WEXITSTATUS(status), 1) << out;
  EXPECT_NE(out.find("a record of the players cannot be read"), std::string::npos) << out;
}

TEST(ExplorerPlayers, PerformanceIsThePlayersScoreAgainstTheOpponents) {
  // One win against a 1500 player is 2300; a loss against 2000 is 1200; a draw is the rating.
  struct Case {
    uint64_t wins, draws, losses;
    int opponent;
    int performance;
  } const cases[] = {
      {1, 0, 0, 1500, 2300}, {0, 0, 1, 2000, 1200}, {0, 1, 0, 1800, 1800}, {3, 0, 1, 1600, 1793}};
  for (const Case& c : cases) {
    for (const bool white : {true, false}) {
      explorer::MoveSummary m;
      (white ? m.rated_white : m.rated_black) = c.wins;
      (white ? m.rated_black : m.rated_white) = c.losses;
      m.rated_draws = c.draws;
      m.rated_games = c.wins + c.draws + c.losses;
      m.stats.opponent_rating_sum = uint64_t(c.opponent) * m.rated_games;
      EXPECT_EQ(m.performance(white), c.performance) << c.wins << " " << c.draws << " " << c.losses;
    }
  }
}

}  // namespace
