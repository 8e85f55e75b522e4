// SPDX-License-Identifier: MIT
// The explorer's answers in the public explorer's JSON, and the routes that serve them.
#include "inspect/explorer_answer.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "book/input/text_encoding.h"
#include "book/output/polyglot_book.h"
#include "book/run/thread_count.h"
#include "chess/san.h"
#include "explorer/game_record.h"
#include "explorer/keys.h"

namespace inspect {

namespace {

// Answers questions about a position in the JSON of the public opening explorer, and serves those
// answers, single games as PGN and a short info object over HTTP routes. A request goes through
// read_explorer_parameters and set_up_requested_position, then to explorer_json or player_json,
// which each obtain a summary and leave the writing to append_answer. ExplorerService holds what
// the handlers share: the meta data and players read at construction, and one slot a player whose
// index is built on first use. A fault in the request gives 400 or 404, one in the database 500.
constexpr const char* JSON_TYPE = "application/json; charset=utf-8";
// The player's interface streams its answers, one JSON object a line; here there is one.
constexpr const char* NDJSON_TYPE = "application/x-ndjson; charset=utf-8";
constexpr const char* TEXT_TYPE = "text/plain; charset=utf-8";
constexpr const char* PGN_TYPE = "application/x-chess-pgn; charset=utf-8";

// The texts of the answers are the database's (tags, moves, names), written as UTF-8: a tag
// that is not valid UTF-8 was written in Latin-1, as older exports write them.
void append_json_string_utf8(std::string& out, std::string_view text) {
  append_json_string(out, book::as_utf8(text), true);
}

Answer bad_request(const std::string& why) { return Answer{400, TEXT_TYPE, "bad request: " + why}; }

void append_opening(std::string& out, const openings::Opening* o) {
  if (!o) {
    out += "null";
    return;
  }
  out += "{\"eco\":";
  append_json_string_utf8(out, std::string(o->eco));
  out += ",\"name\":";
  append_json_string_utf8(out, std::string(o->name));
  out += '}';
}

// A draw has no winner, so it gives null, as does any other result that is not a win.
const char* winner_json(explorer::Result r) {
  if (r == explorer::WHITE_WINS) return "\"white\"";
  if (r == explorer::BLACK_WINS) return "\"black\"";
  return "null";
}

// A game as the lists give it: the move it played (when uci is not empty), its id, winner,
// speed and mode (online interfaces), players, year and month.
void append_game(std::string& out, const explorer::GameRecord& g, uint64_t id,
                 const std::string& uci, ExplorerInterface interface) {
  out += '{';
  // uci is empty for the single game shown inside a move's own object, where the move is already
  // named.
  if (!uci.empty()) {
    out += "\"uci\":";
    append_json_string_utf8(out, uci);
    out += ',';
  }
  // The id is written as a string because it has 64 bits, and many JSON readers hold numbers as
  // doubles, exact only up to 2^53.
  out += "\"id\":\"" + std::to_string(id) + "\",\"winner\":" + winner_json(g.result);
  // A rating of 0 or less means the tag gave none; the mode and both players below rely on that.
  const int white_rating = explorer::rating_of_tag(g.tags[explorer::WHITE_ELO].c_str());
  const int black_rating = explorer::rating_of_tag(g.tags[explorer::BLACK_ELO].c_str());
  if (interface != ExplorerInterface::MASTERS) {
    const std::string& time_control = g.tags[explorer::TIME_CONTROL];
    out += ",\"speed\":";
    append_json_string_utf8(out, explorer::SPEED_NAMES[explorer::speed_of_game(
                                     time_control.empty() ? nullptr : time_control.c_str())]);
    // The mode is derived from the ratings: 2100 against 1950 is "rated", 2100 against a player
    // without a rating is "casual".
    out += white_rating > 0 && black_rating > 0 ? ",\"mode\":\"rated\"" : ",\"mode\":\"casual\"";
  }
  const auto player = [&](const char* side, int name, int rating) {
    out += ",\"";
    out += side;
    out += "\":{\"name\":";
    append_json_string_utf8(out, g.tags[name]);
    out += ",\"rating\":" + (rating > 0 ? std::to_string(rating) : std::string("null")) + "}";
  };
  player("white", explorer::WHITE, white_rating);
  player("black", explorer::BLACK, black_rating);
  // Beyond the public interface: the event, which the page shows.
  out += ",\"event\":";
  append_json_string_utf8(out, g.tags[explorer::EVENT]);
  // Code 0 stands for no usable date. A date may also give a year without a month, so year and
  // month turn to null independently: a game dated only 2019 has year 2019 and month null.
  const uint16_t month = explorer::month_of_game(nullptr, g.tags[explorer::DATE].c_str());
  out += ",\"year\":" +
         (month != 0 ? std::to_string(explorer::month_year(month)) : std::string("null"));
  out += ",\"month\":";
  if (explorer::month_month(month) != 0) {
    append_json_string_utf8(out, explorer::month_text(month));
  } else {
    out += "null";
  }
  out += '}';
}

// A count parameter: a whole number from 0; above most it is taken as most.
bool read_count(const std::string& text, int most, int& count) {
  // Nine digits reach at most 999999999, which fits an int, so atoi below cannot overflow. On
  // false, count keeps its former value.
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  count = std::min(std::atoi(text.c_str()), most);
  return true;
}

// The return value says whether the word was understood, not what it says; the answer itself goes
// into flag. Case does not matter, and an unknown or empty word leaves flag as it was.
bool read_flag(const std::string& text, bool& flag) {
  for (const char* yes : {"true", "on", "1", "yes"}) {
    if (strcasecmp(text.c_str(), yes) == 0) return flag = true;
  }
  for (const char* no : {"false", "off", "0", "no"}) {
    // Stores false in flag and returns true, since the word was recognised.
    if (strcasecmp(text.c_str(), no) == 0) return !(flag = false);
  }
  return false;
}

// A year of /masters as the first (since) or last (until) month code of the year.
bool read_year(const std::string& text, bool last, uint16_t& code) {
  if (text.empty() || text.size() > 4 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  // Month 0 is the code of a date whose month is unknown, so since 2010 starts at 2010 month 0 and
  // takes in games dated by year alone, while until 2010 ends at month 12.
  code = explorer::month_code(std::atoi(text.c_str()), last ? 12 : 0);
  return true;
}

}  // namespace

// Finds the move by encoding each generated move of pos and comparing it with code. When none
// matches it returns false and leaves san, uci and opening untouched, which lets a caller set its
// fallback texts beforehand.
bool explorer_move_names(chess::Position& pos, uint16_t code, std::string& san, std::string& uci,
                         const openings::OpeningNames& names, const openings::Opening*& opening) {
  chess::Move list[chess::MAX_MOVES];
  const int n = pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
  for (int i = 0; i < n; ++i) {
    if (book::encode_polyglot_move(list[i], pos.side_to_move) != code) continue;
    char text[chess::SAN_SIZE];
    // Both texts are written before the move is made: they describe it from the position it is
    // played in, and SAN needs the full list to tell apart two like pieces that reach one square.
    san = chess::move_to_san(pos, list[i], list, n, text);
    char coordinates[chess::COORDINATE_SIZE];
    uci = chess::move_to_coordinates(pos, list[i], coordinates);
    // The opening is that of the position after the move, so the move is made for the lookup and
    // taken back at once; pos leaves the function as it came.
    pos.make_move(list[i]);
    opening = names.find(pos.polyglot_key());
    pos.unmake_move(list[i]);
    return true;
  }
  return false;
}

namespace {

// The answer of a position's summary and its lists of games. white: performances are of White's
// score.
bool append_answer(explorer::Database& database, const openings::OpeningNames& names,
                   chess::Position& pos, const explorer::PositionSummary& summary,
                   const std::vector<explorer::ListedGame>& top,
                   const std::vector<explorer::ListedGame>& recent, const ExplorerRequest& request,
                   bool white, uint64_t polyglot, std::string& out, std::string& message) {
  const bool lichess = request.interface == ExplorerInterface::LICHESS;
  const bool player = request.interface == ExplorerInterface::PLAYER;
  struct Named {
    // These marks remain when a stored move code matches no move of the position, so the entry
    // still appears with its counts.
    std::string san = "?", uci = "?";
    const openings::Opening* opening = nullptr;
  };
  // Names are worked out for all moves of the summary, not just those that will be listed, because
  // a game in the lists below may have played a move that request.moves cuts off.
  std::vector<Named> named(summary.moves.size());
  for (size_t i = 0; i < summary.moves.size(); ++i) {
    explorer_move_names(pos, summary.moves[i].move, named[i].san, named[i].uci, names,
                        named[i].opening);
  }
  const auto uci_of = [&](uint16_t move) {
    for (size_t i = 0; i < summary.moves.size(); ++i) {
      if (summary.moves[i].move == move) return named[i].uci;
    }
    return std::string("?");
  };
  bool readable = true;
  // A negative result is a failed read and 0 a game that is not there. Either way the game is left
  // out and writing goes on, but a failed read makes the whole answer return false at the end,
  // with the reason in message.
  const auto load = [&](uint64_t id, explorer::GameRecord& g) {
    const int found = explorer::read_game(database, id, g, message);
    if (found < 0) readable = false;
    return found == 1;
  };
  const explorer::MoveSummary& t = summary.total;
  out = "{\"white\":" + std::to_string(t.stats.white) +
        ",\"draws\":" + std::to_string(t.stats.draws) +
        ",\"black\":" + std::to_string(t.stats.black) + ",\"moves\":[";
  // The maximum with 0 comes before the conversion to size_t, where a negative count would turn
  // into a huge one.
  const size_t listed = std::min(summary.moves.size(), size_t(std::max(request.moves, 0)));
  for (size_t i = 0; i < listed; ++i) {
    const explorer::MoveSummary& m = summary.moves[i];
    if (i > 0) out += ',';
    out += "{\"uci\":";
    append_json_string_utf8(out, named[i].uci);
    out += ",\"san\":";
    append_json_string_utf8(out, named[i].san);
    // A player's answer gives the opponents' rating: the player's own is known.
    if (!player) out += ",\"averageRating\":" + std::to_string(m.average_rating());
    out += ",\"averageOpponentRating\":" + std::to_string(m.average_opponent_rating());
    out += ",\"performance\":" + std::to_string(m.performance(white));
    out += ",\"white\":" + std::to_string(m.stats.white) +
           ",\"draws\":" + std::to_string(m.stats.draws) +
           ",\"black\":" + std::to_string(m.stats.black);
    // Beyond the public interface: the first and last months played, and unfinished games.
    out += ",\"unfinished\":" + std::to_string(m.stats.unfinished);
    out += ",\"firstPlayed\":";
    if (m.first_month) {
      append_json_string_utf8(out, explorer::month_text(m.first_month));
    } else {
      out += "null";
    }
    out += ",\"lastPlayed\":";
    if (m.last_month) {
      append_json_string_utf8(out, explorer::month_text(m.last_month));
    } else {
      out += "null";
    }
    out += ",\"game\":";
    explorer::GameRecord g;
    // A move played in one game shows that game in full. The counts are tested before top[0] is
    // read, and since load comes last, the database is read only for such moves.
    if (m.stats.games() == 1 && m.stats.top_count == 1 && load(m.stats.top[0].id, g)) {
      append_game(out, g, m.stats.top[0].id, "", request.interface);
    } else {
      out += "null";
    }
    out += ",\"opening\":";
    append_opening(out, named[i].opening);
    out += '}';
  }
  const auto append_list = [&](const char* name, const std::vector<explorer::ListedGame>& games) {
    out += ",\"";
    out += name;
    out += "\":[";
    // The comma depends on whether a game has been written, not on its index, because load may
    // skip the first game and a comma by index would then break the JSON.
    bool first = true;
    for (const explorer::ListedGame& game : games) {
      explorer::GameRecord g;
      if (!load(game.ref.id, g)) continue;
      if (!first) out += ',';
      append_game(out, g, game.ref.id, uci_of(game.move), request.interface);
      first = false;
    }
    out += ']';
  };
  out += ']';
  // Masters gets the top games alone, the player interface the recent ones alone, and the online
  // interface both.
  if (!player) append_list("topGames", top);
  if (lichess || player) append_list("recentGames", recent);
  out += ",\"opening\":";
  append_opening(out, names.name_line(pos));
  if (lichess && request.history) {
    std::vector<explorer::MonthTotals> history;
    const explorer::PositionKey key = explorer::position_key(pos, polyglot);
    // The months need a query of their own. When it fails, out is left half written, so callers
    // must not use it after false.
    if (!explorer::position_history(database, key, request.filter, history, message)) return false;
    out += ",\"history\":[";
    for (size_t i = 0; i < history.size(); ++i) {
      if (i > 0) out += ',';
      out += "{\"month\":";
      append_json_string_utf8(out, explorer::month_text(history[i].month));
      out += ",\"white\":" + std::to_string(history[i].white) +
             ",\"draws\":" + std::to_string(history[i].draws) +
             ",\"black\":" + std::to_string(history[i].black) + "}";
    }
    out += ']';
  }
  // The newline ends the single object, which makes the same text valid both as plain JSON and as
  // one line of the player's stream.
  out += "}\n";
  return readable;
}

}  // namespace

bool explorer_json(explorer::Database& database, const openings::OpeningNames& names,
                   chess::Position& pos, uint64_t polyglot, const ExplorerRequest& request,
                   std::string& out, std::string& message) {
  const explorer::PositionKey key = explorer::position_key(pos, polyglot);
  explorer::PositionSummary summary;
  // One summary feeds the counts, the moves and both lists of games, so the lists need no second
  // search. On failure message holds the reason and out is not touched.
  if (!explorer::summarize_position(database, key, request.filter, summary, message)) return false;
  const bool lichess = request.interface == ExplorerInterface::LICHESS;
  return append_answer(database, names, pos, summary, explorer::top_games(summary, request.top),
                       lichess ? explorer::recent_games(summary, request.recent)
                               : std::vector<explorer::ListedGame>(),
                       request, pos.side_to_move == chess::WHITE, polyglot, out, message);
}

bool player_json(explorer::Database& database, const openings::OpeningNames& names,
                 const explorer::PlayerIndex& index, chess::Position& pos, uint64_t polyglot,
                 const ExplorerRequest& request, std::string& out, std::string& message) {
  explorer::PositionSummary summary;
  std::vector<explorer::ListedGame> recent;
  // The counts and recent games come from the player's index, not from a search of the database,
  // which is still needed to read the listed games. Performance is taken from the player's colour,
  // where explorer_json takes the side to move.
  index.summarize(request.colour, explorer::position_key(pos, polyglot), request.filter,
                  request.modes, summary, request.recent, recent);
  return append_answer(database, names, pos, summary, {}, recent, request,
                       request.colour == chess::WHITE, polyglot, out, message);
}

// Returns an empty string when the parameters are usable, else the reason as text for the client.
// A name that the interface does not take is passed over without complaint, though its value must
// still keep to the size limit.
std::string read_explorer_parameters(const Parameters& parameters, ExplorerInterface interface,
                                     ExplorerRequest& request, std::string& fen,
                                     std::string& play) {
  const bool player = interface == ExplorerInterface::PLAYER;
  // A player's interface takes the online one's months and speeds.
  const bool lichess = interface == ExplorerInterface::LICHESS || player;
  // Clears whatever the caller's request held, so that the defaults below and the tests for a
  // missing player or colour start from a known state.
  request = ExplorerRequest{};
  request.interface = interface;
  request.top = player ? 0 : lichess ? LICHESS_MOST_TOP : MASTERS_MOST_TOP;
  request.recent = player ? LICHESS_MOST_GAMES : lichess ? LICHESS_MOST_TOP : 0;
  bool recent_given = false;
  for (const auto& [name, value] : parameters) {
    if (value.size() > MAX_PARAMETER_SIZE) return name + " is too long";
    bool valid = true;
    if (name == "variant") {
      valid = value == "chess" || value == "standard" || value == "fromPosition";
      if (!valid) return "variant " + value + " is not served: standard chess only";
    } else if (name == "fen") {
      fen = value;
    } else if (name == "play") {
      play = value;
    } else if (name == "since" || name == "until") {
      const bool since = name == "since";
      if (lichess) {
        valid = since ? request.filter.set_since(value.c_str())
                      : request.filter.set_until(value.c_str());
      } else {
        // read_year only fills in a month code, so the filter is marked as dated here.
        request.filter.dated = true;
        valid = read_year(value, !since, since ? request.filter.since : request.filter.until);
      }
      if (!valid) return name + " " + value + ": " + (lichess ? "a month, YYYY-MM" : "a year");
    } else if (name == "moves") {
      valid = read_count(value, EXPLORER_MOST_MOVES, request.moves);
    } else if (name == "player" && player) {
      request.player = value;
    } else if (name == "color" && player) {
      valid = value == "white" || value == "black";
      // A wrong value is stored as black for a moment, but valid is false then and the function
      // returns below before the colour is used.
      request.colour = value == "white" ? chess::WHITE : chess::BLACK;
    } else if (name == "modes" && player) {
      valid = explorer::parse_modes(value.c_str(), request.modes);
    } else if (name == "topGames" && !player) {
      valid = read_count(value, lichess ? LICHESS_MOST_TOP : MASTERS_MOST_TOP, request.top);
    } else if (name == "recentGames" && lichess) {
      valid = read_count(value, LICHESS_MOST_GAMES, request.recent);
      recent_given = true;
    } else if (name == "speeds" && lichess) {
      valid = request.filter.set_speeds(value.c_str());
    } else if (name == "ratings" && lichess) {
      valid = request.filter.set_ratings(value.c_str());
    } else if (name == "history" && lichess && !player) {
      valid = read_flag(value, request.history);
    }
    if (!valid) return "bad value \"" + value + "\" of " + name;
  }
  if (player && request.player.empty()) return "player is needed: the name of a player";
  // Colour 0 is neither side and means that no color parameter came.
  if (player && request.colour == 0) return "color is needed: white or black";
  // The online interface gives at most 8 games in its two lists together.
  if (lichess && request.top + request.recent > LICHESS_MOST_GAMES) {
    // A recent count that the client gave is kept and the top list shrinks; otherwise the recent
    // list takes what the top list leaves. With the limit at 8, top 3 and a given recent 6 become
    // 2 and 6. The player interface never gets here: its top is 0 and its recent is capped at the
    // limit.
    if (recent_given) {
      request.top = std::min(request.top, LICHESS_MOST_GAMES - request.recent);
    } else {
      request.recent = LICHESS_MOST_GAMES - request.top;
    }
  }
  return "";
}

ExplorerService::ExplorerService(explorer::Database& database) : database_(database) {
  // When the meta data cannot be read, the service stays without players and slots, and fault_
  // keeps the reason. A failed read of the players clears the list, so no partial one is served.
  if (!database_.read_meta(meta_, fault_)) return;
  if (!explorer::read_players(database_, players_, fault_)) players_.clear();
  // Slot i belongs to player i, so the two vectors must keep the same length and order. The slots
  // are held by pointer because a once_flag can be neither copied nor moved, which a growing
  // vector would require.
  for (size_t i = 0; i < players_.size(); ++i) slots_.push_back(std::make_unique<PlayerSlot>());
}

const explorer::PlayerIndex* ExplorerService::player_index(size_t i, std::string& message) const {
  PlayerSlot& slot = *slots_[i];
  // Requests that arrive together for one player wait here while a single one builds the index;
  // afterwards the slot is only read. A build that returns false also counts as done, so it is not
  // tried again and later callers get the same stored message.
  std::call_once(slot.built, [&]() {
    slot.ok = slot.index.build(database_, players_[i], meta_.ply_limit, slot.message,
                               std::min(book::usable_cpus(), explorer::MOST_INDEX_THREADS));
  });
  message = slot.message;
  return slot.ok ? &slot.index : nullptr;
}

void ExplorerService::add_routes(Routes& routes) const {
  // The handlers keep this, so the service must outlive the routes it is added to.
  routes.add("/masters", [this](const Parameters& parameters) {
    return explorer_answer(ExplorerInterface::MASTERS, parameters);
  });
  routes.add("/lichess", [this](const Parameters& parameters) {
    return explorer_answer(ExplorerInterface::LICHESS, parameters);
  });
  routes.add("/player", [this](const Parameters& parameters) { return player_answer(parameters); });
  // Game ids belong to the one database behind all three interfaces, so the same answer serves
  // each prefix.
  for (const char* prefix : {"/masters/pgn/", "/lichess/pgn/", "/player/pgn/"}) {
    routes.add_under(prefix,
                     [this](const std::string& id, const Parameters&) { return pgn_answer(id); });
  }
  routes.add("/api/info", [this](const Parameters&) { return info_answer(); });
}

// Builds the indexes ahead of the requests, which then need not wait for them. The first failure
// stops it with -1 and the reason in message. The sum goes by player, so a game between two of
// them counts for both.
int64_t ExplorerService::index_players(std::string& message) const {
  int64_t games = 0;
  for (size_t i = 0; i < players_.size(); ++i) {
    const explorer::PlayerIndex* index = player_index(i, message);
    if (!index) return -1;
    games += int64_t(index->games(chess::WHITE) + index->games(chess::BLACK));
  }
  return games;
}

Answer ExplorerService::explorer_answer(ExplorerInterface interface,
                                        const Parameters& parameters) const {
  ExplorerRequest request;
  std::string fen, play;
  if (const std::string why = read_explorer_parameters(parameters, interface, request, fen, play);
      !why.empty()) {
    return bad_request(why);
  }
  // play holds UCI moves separated by commas.
  std::replace(play.begin(), play.end(), ',', ' ');
  RequestedPosition requested;
  set_up_requested_position(fen, play, requested);
  // A FEN or move that cannot be used is the client's fault and gives 400; from here on a failure
  // lies in the database and gives 500.
  if (!requested.error.empty()) return bad_request(requested.error);
  std::string body, message;
  if (!explorer_json(database_, names_, requested.pos, requested.polyglot_key, request, body,
                     message)) {
    return Answer{500, TEXT_TYPE, message + "\n"};
  }
  return Answer{200, JSON_TYPE, std::move(body)};
}

Answer ExplorerService::player_answer(const Parameters& parameters) const {
  ExplorerRequest request;
  std::string fen, play;
  if (const std::string why =
          read_explorer_parameters(parameters, ExplorerInterface::PLAYER, request, fen, play);
      !why.empty()) {
    return bad_request(why);
  }
  const explorer::PlayerGames* player = explorer::find_player(players_, request.player);
  // The player is looked up before the position is set up, so an unknown name gives 404 even when
  // the FEN is bad too. The text lists the names that would work.
  if (!player) {
    const std::string known = explorer::player_names(players_);
    return Answer{404, TEXT_TYPE,
                  "no player " + request.player + " in this database" +
                      (known.empty() ? std::string(": it was built for no player")
                                     : ", which was built for " + known) +
                      "\n"};
  }
  std::replace(play.begin(), play.end(), ',', ' ');
  RequestedPosition requested;
  set_up_requested_position(fen, play, requested);
  if (!requested.error.empty()) return bad_request(requested.error);
  std::string body, message;
  // player points into players_, so its distance from the start is also the number of its slot.
  // The index is asked for only after every check of the request, so a refused request never
  // starts a build.
  const explorer::PlayerIndex* index = player_index(size_t(player - players_.data()), message);
  // If the build failed, player_json is skipped and message already holds the reason for the 500.
  if (!index || !player_json(database_, names_, *index, requested.pos, requested.polyglot_key,
                             request, body, message)) {
    return Answer{500, TEXT_TYPE, message + "\n"};
  }
  return Answer{200, NDJSON_TYPE, std::move(body)};
}

Answer ExplorerService::pgn_answer(const std::string& id) const {
  // Nineteen digits are at most 9999999999999999999, below 2^64, so strtoull cannot overflow. A
  // longer id, or one with a sign or a letter, can name no game and gives 404 without a read.
  if (id.empty() || id.size() > 19 || id.find_first_not_of("0123456789") != std::string::npos) {
    return Answer{404, TEXT_TYPE, "no such game\n"};
  }
  explorer::GameRecord game;
  std::string message;
  const int found =
      explorer::read_game(database_, std::strtoull(id.c_str(), nullptr, 10), game, message);
  // A failed read is kept apart from a missing game, so that trouble with the database does not
  // look like a wrong id.
  if (found < 0) return Answer{500, TEXT_TYPE, message + "\n"};
  if (found == 0) return Answer{404, TEXT_TYPE, "no such game\n"};
  return Answer{200, PGN_TYPE, explorer::game_pgn(game)};
}

Answer ExplorerService::info_answer() const {
  // The fixed text and two numbers of at most 20 and 10 digits fit well within 200 bytes. The
  // names have no such bound, so they are appended to the string afterwards, with JSON escapes.
  char head[200];
  std::snprintf(head, sizeof head,
                "{\"format\": \"explorer\", \"games\": %llu, \"plies\": %u, \"weights\": true, "
                "\"players\": [",
                static_cast<unsigned long long>(meta_.games), meta_.ply_limit);
  std::string body = head;
  for (size_t i = 0; i < players_.size(); ++i) {
    if (i > 0) body += ", ";
    append_json_string_utf8(body, players_[i].name);
  }
  return Answer{200, JSON_TYPE, body + "]}\n"};
}

}  // namespace inspect
