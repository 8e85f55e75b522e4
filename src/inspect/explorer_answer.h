// SPDX-License-Identifier: MIT
// The explorer's answers in the JSON of the public online opening explorer, so that the tools
// written for it (bots that choose book moves, book builders, repertoire trainers) can ask a
// database of one's own games: one function writes the answer for kestrum-book --explorer DIR
// probe --json and for the server's /masters and /lichess, and ExplorerService serves them.
//
// Both interfaces answer from the whole database. /lichess takes its filters (speeds, rating
// groups, months); /masters takes years, lists up to 15 top games and no recent games, as the
// public one does. A database of over-the-board games is asked through /masters as it was built,
// one of online games through /lichess; speeds=none (no time control) chooses the over-the-board
// games of a mixed one. /player answers from the games of a player the database was built for
// (kestrum --explorer DIR --player NAME), with one colour, as one line of newline-delimited JSON.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chess/position.h"
#include "explorer/database.h"
#include "explorer/players.h"
#include "explorer/query.h"
#include "inspect/serve_api.h"
#include "openings/opening_names.h"

namespace inspect {

enum class ExplorerInterface { MASTERS, LICHESS, PLAYER };

// The most games of each list that an interface gives, as the public explorer's do.
constexpr int MASTERS_MOST_TOP = 15;
constexpr int LICHESS_MOST_GAMES = 8;  // top and recent games together
constexpr int LICHESS_MOST_TOP = 4;
// Moves listed by default, and at most.
constexpr int EXPLORER_DEFAULT_MOVES = 12;
constexpr int EXPLORER_MOST_MOVES = 256;

struct ExplorerRequest {
  ExplorerInterface interface = ExplorerInterface::LICHESS;
  explorer::QueryFilter filter;
  int moves = EXPLORER_DEFAULT_MOVES;  // moves listed, the most played first
  int top = LICHESS_MOST_TOP;          // top games
  int recent = LICHESS_MOST_TOP;       // recent games (lichess only)
  bool history = false;                // the month-by-month totals (lichess only)
  // The player's interface: whose games, with which colour, of which modes.
  std::string player;
  int colour = 0;  // chess::WHITE or BLACK; 0 when not given
  uint32_t modes = explorer::RATED_MODE | explorer::CASUAL_MODE;
};

// The SAN and coordinates of the move of polyglot code `code` in pos, and the name of the position
// it leads to (nullptr when none); false when no move has the code.
bool explorer_move_names(chess::Position& pos, uint16_t code, std::string& san, std::string& uci,
                         const openings::OpeningNames& names, const openings::Opening*& opening);

// The answer for pos, whose polyglot key is polyglot (as its FEN gives it), into out. Returns
// false with message set when the database cannot be read.
bool explorer_json(explorer::Database& database, const openings::OpeningNames& names,
                   chess::Position& pos, uint64_t polyglot, const ExplorerRequest& request,
                   std::string& out, std::string& message);

// The answer of the player's interface for pos from the player's index: request.colour's games,
// performances of the player's score against the opponents' ratings. Returns false with message
// set when a listed game cannot be read.
bool player_json(explorer::Database& database, const openings::OpeningNames& names,
                 const explorer::PlayerIndex& index, chess::Position& pos, uint64_t polyglot,
                 const ExplorerRequest& request, std::string& out, std::string& message);

// Reads an interface's parameters (fen, play, since, until, moves, topGames, recentGames, speeds,
// ratings, history, variant; player, color and modes of the player's; others are passed over) into
// request and the fen and play texts. Returns an empty string, or why the parameters cannot be
// taken.
std::string read_explorer_parameters(const Parameters& parameters, ExplorerInterface interface,
                                     ExplorerRequest& request, std::string& fen, std::string& play);

// The explorer's routes: /masters, /lichess, /player, /masters/pgn/ID, /lichess/pgn/ID,
// /player/pgn/ID, and /api/info for the page (with the players the database was built for).
class ExplorerService {
 public:
  // Requires: database outlives the service; it is only read.
  explicit ExplorerService(explorer::Database& database);
  ExplorerService(const ExplorerService&) = delete;
  ExplorerService& operator=(const ExplorerService&) = delete;

  // Requires: the service outlives routes.
  void add_routes(Routes& routes) const;

  // Safe to call from several threads at once.
  Answer explorer_answer(ExplorerInterface interface, const Parameters& parameters) const;
  Answer player_answer(const Parameters& parameters) const;
  Answer pgn_answer(const std::string& id) const;
  Answer info_answer() const;

  // The index of the player at players_[i], built by the first call (the others wait for it),
  // then kept: every later request is a search in memory. Null with message set when the
  // player's games cannot be read.
  const explorer::PlayerIndex* player_index(size_t i, std::string& message) const;
  // Builds every player's index, so that no request has to: serve calls it before it listens.
  // Returns the games replayed, or -1 with message set when a player's games cannot be read.
  int64_t index_players(std::string& message) const;
  size_t player_count() const { return players_.size(); }
  // Why the database's own record or its players' records could not be read, which leaves the
  // service unfit to answer; empty when both were read.
  const std::string& fault() const { return fault_; }

 private:
  explorer::Database& database_;
  openings::OpeningNames names_;
  explorer::Meta meta_;
  std::vector<explorer::PlayerGames> players_;
  std::string fault_;
  struct PlayerSlot {
    std::once_flag built;
    explorer::PlayerIndex index;
    bool ok = false;
    std::string message;
  };
  std::vector<std::unique_ptr<PlayerSlot>> slots_;  // one a player
};

}  // namespace inspect
