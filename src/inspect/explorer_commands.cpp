// SPDX-License-Identifier: MIT
// kestrum-book --explorer DIR COMMAND: probe, game, stats and polyglot over an explorer database.
#include "inspect/explorer_commands.h"

#include <rocksdb/iterator.h>
#include <sys/stat.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "book/output/book_output.h"
#include "book/output/polyglot_book.h"
#include "book/run/thread_count.h"
#include "chess/san.h"
#include "explorer/builder.h"
#include "explorer/database.h"
#include "explorer/game_record.h"
#include "explorer/keys.h"
#include "explorer/players.h"
#include "explorer/query.h"
#include "explorer/varint.h"
#include "inspect/command_line.h"
#include "inspect/command_position.h"
#include "inspect/commands.h"
#include "inspect/explorer_answer.h"
#include "inspect/serve.h"
#include "inspect/serve_api.h"
#include "openings/opening_names.h"

namespace inspect {

namespace {

// Runs one command on an opening explorer database and turns its outcome into an exit code. The
// command line is first read into one options struct, which the handler of the chosen command then
// takes, so a handler can rely on the ranges and pairings checked there. The database is opened
// once and lent to the handlers by reference, except for joining, which works on the two folders
// by name. Handlers print results to stdout and return a status, which goes through finish_output
// before it leaves the program.
constexpr int DEFAULT_TOP = 4;
// The upper bound parse sets for --top; the usage text prints it too, so the help follows a change
// made here.
constexpr int MOST_TOP = 15;

// The two %d in the text take DEFAULT_TOP and MOST_TOP in that order. The text is a printf format,
// so a literal per cent sign added to it would have to be doubled.
void print_explorer_usage(std::FILE* out) {
  std::fprintf(
      out,
      "Usage: kestrum-book --explorer DIR COMMAND [ARGUMENTS]\n"
      "Asks the opening explorer database DIR that kestrum --pgn --explorer DIR built.\n"
      "  probe [FEN | --moves MOVE...] [QUERY] [--top N] [--json]\n"
      "        [--player NAME --color white|black [--modes rated,casual]]\n"
      "                          the position's games and its moves, most played first:\n"
      "                          games, White wins / draws / Black wins in per cent,\n"
      "                          unfinished games, average rating, performance, last\n"
      "                          month played; then its top games (N, default %d, at\n"
      "                          most %d); --json: as the public explorer's answer;\n"
      "                          --player: the games where a player the database was\n"
      "                          built for had that colour, the opponents' average\n"
      "                          rating and the player's performance, recent games\n"
      "  game ID                 the stored game ID as PGN\n"
      "  stats                   games, players, positions, size on disk and the\n"
      "                          months held\n"
      "  join OTHER [--force]    adds the database OTHER, built elsewhere from other\n"
      "                          months and other game ids (kestrum --first-id), to DIR;\n"
      "                          --force joins months or files that both hold\n"
      "  serve [--host H] [--port N] [--open]\n"
      "                          the database on a board in the browser, and the public\n"
      "                          explorer's interface (/lichess, /masters, /player) on\n"
      "                          loopback\n"
      "  polyglot -o FILE [QUERY] [--min-games N] [--weight score|games]\n"
      "                          a polyglot book of the games the query takes, as\n"
      "                          kestrum --pgn --polyglot FILE --keep-all makes it\n"
      "  suite --ply N[-M] [QUERY] [SUITE OPTIONS]\n"
      "                          the positions the games of the query reach most at\n"
      "                          plies N to M, as kestrum-book suite writes them\n"
      "QUERY, chosen at each question:\n"
      "  --speeds LIST           ultraBullet, bullet, blitz, rapid, classical,\n"
      "                          correspondence, none (no time control), comma-separated\n"
      "  --ratings LIST          rating groups by their lower bounds (0, 1000, 1200, 1400,\n"
      "                          1600, 1800, 2000, 2200, 2500, 2800, 3200) or unrated\n"
      "  --since YYYY-MM, --until YYYY-MM\n"
      "                          months, both included; games not dated to the month\n"
      "                          are then left out\n",
      DEFAULT_TOP, MOST_TOP);
}

// Filled by parse and then read by one handler. The defaults stand for options not given, and
// parse relies on them (empty text, null, colour 0) to find what is missing or half given.
struct ExplorerOptions {
  std::string folder;
  std::string command;
  // Also carries host, port and open_browser for serve, which hands it on to serve_routes.
  Options position;  // the FEN or the moves, as kestrum-book's probe takes them
  explorer::QueryFilter filter;
  // For a player's probe this is the number of recent games, as no top games are listed there.
  int top = DEFAULT_TOP;
  bool json = false;
  // Kept as text: parse asks for it to be there, and show_game checks that it is a number.
  std::string game_id;
  std::string other;  // join's database
  bool force = false;
  // Points into argv, not to a copy; null means that -o was not given.
  const char* output = nullptr;
  // 0 stands for not given, since --min-games itself takes nothing below 1.
  uint32_t min_games = 0;
  // False weighs by score, which is also what --weight score sets.
  bool weight_games = false;
  std::string player;  // probe --player
  // chess::WHITE or chess::BLACK, or 0 when --color was not given; parse ties it to player so that
  // both are set or neither is.
  int colour = 0;
  uint32_t modes = explorer::RATED_MODE | explorer::CASUAL_MODE;
};

// Reads the command line; false after saying what is wrong.
bool parse(int argc, const char* const* argv, ExplorerOptions& o) {
  // argv[1] is taken to be --explorer by its place, so the folder is argv[2], the command argv[3]
  // and the command's own words start at argv[4].
  if (argc < 3 || argv[2][0] == '\0') {
    error("--explorer needs the folder of a database\n");
    return false;
  }
  o.folder = argv[2];
  if (argc < 4) {
    error("--explorer %s needs a command: probe, game, stats, polyglot, suite or serve\n", argv[2]);
    return false;
  }
  o.command = argv[3];
  // Help returns before the remaining words are looked at, so anything after it is passed over and
  // no required argument is asked for.
  if (o.command == "help" || o.command == "--help" || o.command == "-h") return true;
  // suite is missing from this test because run_explorer_command sends it elsewhere before parse
  // runs. A new command has to be added here and to the dispatch there, whose last branch takes
  // whatever is left.
  if (o.command != "probe" && o.command != "game" && o.command != "stats" &&
      o.command != "polyglot" && o.command != "serve" && o.command != "join") {
    error(
        "unknown command \"%s\": the commands of --explorer are probe, game, stats, polyglot, "
        "suite, serve and join\n",
        argv[3]);
    return false;
  }
  const bool probe = o.command == "probe";
  // The query options are shared by probe and polyglot; the other commands handled here refuse
  // them.
  const bool query = probe || o.command == "polyglot";
  bool in_moves = false;
  for (int i = 4; i < argc; ++i) {
    const std::string word = argv[i];
    // An option needs at least one character after the two dashes. The lone "-" fields of a FEN
    // are therefore plain arguments, and a FEN can be given without quotes; -o, the one short
    // option, is tested by itself.
    const bool option = word.size() > 2 && word.compare(0, 2, "--") == 0;
    if (!option && word != "-o") {
      // Words after --moves collect with single spaces until the next option: "--moves e4 e5 --top
      // 3" leaves "e4 e5" in moves and 3 in top.
      if (in_moves) {
        if (!o.position.moves.empty()) o.position.moves += ' ';
        o.position.moves += word;
      } else if (probe) {
        // An unquoted FEN arrives as several words and is put together again with single spaces; a
        // quoted one arrives as one word and is taken whole.
        if (!o.position.fen.empty()) o.position.fen += ' ';
        o.position.fen += word;
      } else if (o.command == "game" && o.game_id.empty()) {
        o.game_id = word;
      } else if (o.command == "join" && o.other.empty() && !word.empty()) {
        o.other = word;
      } else {
        error("%s takes no argument \"%s\"\n", o.command.c_str(), argv[i]);
        return false;
      }
      continue;
    }
    // Any option ends the list of moves, so a plain word after it counts as part of a FEN, and the
    // check after the loop then refuses the mixture.
    in_moves = false;
    if (word == "--open" && o.command == "serve") {
      o.position.open_browser = true;
      continue;
    }
    if (word == "--force" && o.command == "join") {
      o.force = true;
      continue;
    }
    if (word == "--json" && probe) {
      o.json = true;
      continue;
    }
    if (word == "--moves" && probe) {
      in_moves = true;
      o.position.from_moves = true;
      continue;
    }
    // The options without a value have all been dealt with above, so from here on a word must have
    // another after it. A new flag without a value has to go above this test, or it would swallow
    // the next word.
    if (i + 1 == argc) {
      error("%s needs a value\n", word.c_str());
      return false;
    }
    const char* value = argv[++i];
    bool valid = true;
    // Each branch tests the option together with the command, so an option that belongs to another
    // command reaches the last branch and is refused by name.
    if (word == "--speeds" && query) {
      valid = o.filter.set_speeds(value);
    } else if (word == "--ratings" && query) {
      valid = o.filter.set_ratings(value);
    } else if (word == "--since" && query) {
      valid = o.filter.set_since(value);
    } else if (word == "--until" && query) {
      valid = o.filter.set_until(value);
    } else if (word == "--player" && probe) {
      o.player = value;
      valid = value[0] != '\0';
    } else if (word == "--color" && probe) {
      // Any value but "white" sets black in the next line, which does no harm: a value that is
      // neither colour leaves valid false, and parse returns before the colour is used.
      valid = std::strcmp(value, "white") == 0 || std::strcmp(value, "black") == 0;
      o.colour = std::strcmp(value, "white") == 0 ? chess::WHITE : chess::BLACK;
    } else if (word == "--modes" && probe) {
      valid = explorer::parse_modes(value, o.modes);
    } else if (word == "--top" && probe) {
      char* end = nullptr;
      const long n = std::strtol(value, &end, 10);
      // The whole value must be a number: "4x" stops strtol at the x, and an empty value leaves
      // end at the start. The range is tested on the long, before it is narrowed to int.
      valid = *end == '\0' && end != value && n >= 0 && n <= MOST_TOP;
      o.top = int(n);
    } else if (word == "--host" && o.command == "serve") {
      o.position.host = value;
      valid = value[0] != '\0';
    } else if (word == "--port" && o.command == "serve") {
      char* end = nullptr;
      const long port = std::strtol(value, &end, 10);
      // Port 0 passes, as do all ports up to 65535, the most that 16 bits hold.
      valid = *end == '\0' && end != value && port >= 0 && port <= 65535;
      o.position.port = int(port);
    } else if (word == "-o" && o.command == "polyglot") {
      o.output = value;
      valid = value[0] != '\0';
    } else if (word == "--min-games" && o.command == "polyglot") {
      char* end = nullptr;
      const long n = std::strtol(value, &end, 10);
      // The least accepted is 1, which keeps 0 free to mean that the option was not given.
      valid = *end == '\0' && end != value && n >= 1 && n <= 65535;
      o.min_games = uint32_t(n);
    } else if (word == "--weight" && o.command == "polyglot") {
      valid = std::strcmp(value, "score") == 0 || std::strcmp(value, "games") == 0;
      o.weight_games = std::strcmp(value, "games") == 0;
    } else {
      error("%s does not take %s\n", o.command.c_str(), word.c_str());
      return false;
    }
    // One message serves all the options: each branch above may store its value first, since a bad
    // one ends the reading here.
    if (!valid) {
      error("bad value \"%s\" of %s\n", value, word.c_str());
      return false;
    }
  }
  // Checked after the loop because the FEN and --moves may come in either order.
  if (o.position.from_moves && !o.position.fen.empty()) {
    error("probe takes a FEN or --moves, not both\n");
    return false;
  }
  // True when just one of the two was given: a name without a colour, or a colour without a name.
  if (o.player.empty() != (o.colour == 0)) {
    error("probe takes --player NAME and --color white|black together\n");
    return false;
  }
  if (o.command == "game" && o.game_id.empty()) {
    error("game needs the id of a game\n");
    return false;
  }
  if (o.command == "join" && o.other.empty()) {
    error("join needs the folder of the database to join\n");
    return false;
  }
  if (o.command == "polyglot" && !o.output) {
    error("polyglot needs -o FILE, the book to write\n");
    return false;
  }
  return true;
}

// A whole of 0 gives 0.0 instead of a division by zero, which happens for a move whose games are
// all unfinished. Otherwise 3 of 8 gives 37.5.
double percent(uint64_t part, uint64_t whole) {
  return whole == 0 ? 0.0 : 100.0 * double(part) / double(whole);
}

// Sets up the position, gets a summary of its games from the player's index or from the database,
// and then prints either JSON or the table. Both sources fill the same summary, so the naming and
// printing below are shared and differ by the flag player where the figures mean something else.
int probe(explorer::Database& database, const ExplorerOptions& o) {
  chess::Position pos;
  int number = 1;
  if (!set_up_searched_position(o.position, pos, number)) return EXIT_BAD_COMMAND_LINE;
  const uint64_t polyglot = fen_polyglot_key(o.position, pos);
  const explorer::PositionKey key = explorer::position_key(pos, polyglot);
  // The position's name: the last named position on the way to it; a move's, the exact name of
  // the position it leads to.
  const openings::OpeningNames opening_names;
  const openings::Opening* opening = opening_names.name_line(pos);
  explorer::PositionSummary summary;
  std::string message;
  // A player's games: replayed into an index, as the server's /player does.
  explorer::PlayerIndex index;
  // Filled by the index along with the summary, because a player's recent games come from there
  // and not from top_games.
  std::vector<explorer::ListedGame> player_recent;
  const bool player = !o.player.empty();
  if (player) {
    std::vector<explorer::PlayerGames> players;
    explorer::Meta meta;
    // The meta record is needed for its ply limit, which index.build takes for the replay.
    if (!explorer::read_players(database, players, message) || !database.read_meta(meta, message)) {
      error("%s\n", message.c_str());
      return EXIT_NOT_FOUND_OR_BAD_FILE;
    }
    const explorer::PlayerGames* p = explorer::find_player(players, o.player);
    if (!p) {
      const std::string known = explorer::player_names(players);
      // The third and fourth %s work together: with known players the message ends "; it was built
      // for " and their names, and with none the names are empty and the hint on building for a
      // player ends it.
      error("%s was not built for %s%s%s\n", o.folder.c_str(), o.player.c_str(),
            known.empty() ? " (it was built for no player: kestrum --pgn --explorer DIR --player "
                            "NAME builds one for a player)"
                          : "; it was built for ",
            known.c_str());
      return EXIT_NOT_FOUND_OR_BAD_FILE;
    }
    // The replay uses the usable processors, capped at MOST_INDEX_THREADS.
    if (!index.build(database, *p, meta.ply_limit, message,
                     std::min(book::usable_cpus(), explorer::MOST_INDEX_THREADS))) {
      error("%s\n", message.c_str());
      return EXIT_NOT_FOUND_OR_BAD_FILE;
    }
    index.summarize(o.colour, key, o.filter, o.modes, summary, o.top, player_recent);
  } else if (!explorer::summarize_position(database, key, o.filter, summary, message)) {
    error("%s\n", message.c_str());
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  // Performances are the mover's, or the player's.
  const bool white = player ? o.colour == chess::WHITE : pos.side_to_move == chess::WHITE;
  struct Named {
    std::string san, uci;
    const openings::Opening* opening = nullptr;
  };
  // Runs parallel to summary.moves: names[i] belongs to summary.moves[i], and uci_of and the table
  // depend on that, so neither may be reordered alone.
  std::vector<Named> names(summary.moves.size());
  for (size_t i = 0; i < summary.moves.size(); ++i) {
    if (!explorer_move_names(pos, summary.moves[i].move, names[i].san, names[i].uci, opening_names,
                             names[i].opening)) {
      // A code that fits no move of the position still gets its row, shown as "?", so that its
      // games are not dropped from the table.
      names[i].san = names[i].uci = "?";
    }
  }
  // The game lists carry the move as its polyglot code, so it is looked up among the summary's
  // moves. The lists print coordinates, while the table prints SAN.
  const auto uci_of = [&](uint16_t move) {
    for (size_t i = 0; i < summary.moves.size(); ++i) {
      if (summary.moves[i].move == move) return names[i].uci;
    }
    return std::string("?");
  };
  // The lists' games, read from the store.
  const std::vector<explorer::ListedGame> top =
      player ? player_recent : explorer::top_games(summary, o.top);
  // Returns what read_game returned: 1 for a game, 0 for none with that id, negative for a failed
  // read. It reports the failed read alone; a missing game passes without a message.
  const auto load = [&](const explorer::ListedGame& listed, explorer::GameRecord& g) {
    const int found = explorer::read_game(database, listed.ref.id, g, message);
    if (found < 0) error("%s\n", message.c_str());
    return found;
  };
  const explorer::MoveSummary& t = summary.total;
  // The answer is written by the same functions the server uses, which take the database or the
  // index and not the summary above. Returning here also means that a position no game reached
  // still gives its JSON and EXIT_DONE, unlike the text output.
  if (o.json) {
    ExplorerRequest request;
    request.filter = o.filter;
    // Asks for up to 256 moves in place of the default 12, so that the answer is not cut to the
    // most played ones.
    request.moves = EXPLORER_MOST_MOVES;
    request.top = o.top;
    // The recent games follow --top up to the interface's own limit: --top 3 asks for 3, --top 10
    // for 4.
    request.recent = std::min(o.top, LICHESS_MOST_TOP);
    std::string out;
    if (player) {
      request.interface = ExplorerInterface::PLAYER;
      request.colour = o.colour;
      request.modes = o.modes;
      // The player's list may be longer: --top 10 gives 8 here. This replaces the limit set above.
      request.recent = std::min(o.top, LICHESS_MOST_GAMES);
    }
    if (!(player ? player_json(database, opening_names, index, pos, polyglot, request, out, message)
                 : explorer_json(database, opening_names, pos, polyglot, request, out, message))) {
      error("%s\n", message.c_str());
      return EXIT_NOT_FOUND_OR_BAD_FILE;
    }
    std::fputs(out.c_str(), stdout);
    return EXIT_DONE;
  }
  if (opening) {
    // The ECO code and the name are printed with explicit lengths, so neither has to end in a null
    // character.
    std::printf("opening %.*s %.*s\n", int(opening->eco.size()), opening->eco.data(),
                int(opening->name.size()), opening->name.data());
  }
  // Shares are taken of the finished games: with 3 White wins, 1 draw, 4 Black wins and 2
  // unfinished they are 37.5, 12.5 and 50.0 %, and the 2 are named separately.
  const uint64_t finished = t.stats.white + t.stats.draws + t.stats.black;
  std::printf("games %" PRIu64 ": White wins %.1f %%, draws %.1f %%, Black wins %.1f %%",
              t.stats.games(), percent(t.stats.white, finished), percent(t.stats.draws, finished),
              percent(t.stats.black, finished));
  if (t.stats.unfinished > 0) std::printf("; %" PRIu64 " unfinished", t.stats.unfinished);
  std::printf("\n");
  // The line of totals is already out at this point. The status tells a script that the position
  // was not found, without its having to read the text.
  if (summary.moves.empty()) {
    std::printf(player ? "no game of the player with that colour reached this position\n"
                       : "no game of the database reached this position\n");
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  std::printf("%-8s %10s %6s %6s %6s %10s %6s %6s %8s  %s\n", "move", "games", "white", "draws",
              "black", "unfinished", player ? "opp" : "rating", "perf", "last", "opening");
  for (size_t i = 0; i < summary.moves.size(); ++i) {
    const explorer::MoveSummary& m = summary.moves[i];
    const uint64_t done = m.stats.white + m.stats.draws + m.stats.black;
    // Both start as "-", which stays when there is nothing to average: the rating needs rated
    // games, the performance rated games with a result.
    char rating[16] = "-", perf[16] = "-";
    if (m.rated_games > 0) {
      std::snprintf(rating, sizeof rating, "%d",
                    player ? m.average_opponent_rating() : m.average_rating());
    }
    if (m.rated_white + m.rated_draws + m.rated_black > 0) {
      std::snprintf(perf, sizeof perf, "%d", m.performance(white));
    }
    std::printf("%-8s %10" PRIu64 " %5.1f%% %5.1f%% %5.1f%% %10" PRIu64 " %6s %6s %8s",
                names[i].san.c_str(), m.stats.games(), percent(m.stats.white, done),
                percent(m.stats.draws, done), percent(m.stats.black, done), m.stats.unfinished,
                rating, perf, explorer::month_text(m.last_month).c_str());
    if (const openings::Opening* named = names[i].opening) {
      std::printf("  %.*s %.*s", int(named->eco.size()), named->eco.data(), int(named->name.size()),
                  named->name.data());
    }
    std::printf("\n");
  }
  if (!top.empty()) std::printf(player ? "recent games\n" : "top games\n");
  for (const explorer::ListedGame& listed : top) {
    explorer::GameRecord g;
    // A game that is missing or unreadable is left out of the list; the others are still printed
    // and the status stays EXIT_DONE.
    if (load(listed, g) != 1) continue;
    const auto who = [&](int name, int elo) {
      std::string s = g.tags[name].empty() ? "?" : g.tags[name];
      if (!g.tags[elo].empty()) s += " (" + g.tags[elo] + ")";
      return s;
    };
    // Indexed by the stored result, so the order must stay that of the record's values: White
    // wins, draw, Black wins, unfinished.
    static const char* const RESULTS[] = {"1-0", "1/2-1/2", "0-1", "*"};
    std::printf("  %-6s %s - %s, %s, %s, id %" PRIu64 "\n", uci_of(listed.move).c_str(),
                who(explorer::WHITE, explorer::WHITE_ELO).c_str(),
                who(explorer::BLACK, explorer::BLACK_ELO).c_str(), RESULTS[g.result],
                g.tags[explorer::DATE].empty() ? "?" : g.tags[explorer::DATE].c_str(),
                listed.ref.id);
  }
  return EXIT_DONE;
}

// The id is checked before the store is asked, so a malformed one counts as a bad command line and
// an unknown one as not found.
int show_game(explorer::Database& database, const ExplorerOptions& o) {
  char* end = nullptr;
  const unsigned long long id = std::strtoull(o.game_id.c_str(), &end, 10);
  // strtoull by itself would skip leading spaces and take a sign, turning "-1" into a huge id, so
  // the first character must be a digit. The test of end refuses trailing text such as "12x".
  if (*end != '\0' || o.game_id[0] < '0' || o.game_id[0] > '9') {
    error("bad game id \"%s\": a number\n", o.game_id.c_str());
    return EXIT_BAD_COMMAND_LINE;
  }
  explorer::GameRecord game;
  std::string message;
  const int found = explorer::read_game(database, id, game, message);
  if (found == 0) {
    error("%s holds no game %llu\n", o.folder.c_str(), id);
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  if (found < 0) {
    error("%s\n", message.c_str());
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  std::fputs(explorer::game_pgn(game).c_str(), stdout);
  return EXIT_DONE;
}

// Walks the whole database once to count its records, so the time it takes grows with the
// database; the numbers of games and plies come from the meta record instead.
int stats(explorer::Database& database, const ExplorerOptions& o) {
  explorer::Meta meta;
  std::string message;
  if (!database.read_meta(meta, message)) {
    error("%s\n", message.c_str());
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  uint64_t records = 0, positions = 0, position_moves = 0;
  std::string last_position, last_move;
  std::vector<std::pair<uint16_t, uint64_t>> months;
  rocksdb::ReadOptions options;
  // The scan crosses all key prefixes, so it asks RocksDB for the total order and not for an order
  // kept within one prefix.
  options.total_order_seek = true;
  std::unique_ptr<rocksdb::Iterator> it(database.db().NewIterator(options));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    const rocksdb::Slice k = it->key();
    if (k.size() == explorer::MOVE_KEY_SIZE && k[0] == explorer::MOVE_TAG) {
      ++records;
      // Keys come sorted, so the records of one position are adjacent, and comparing with the last
      // prefix counts distinct ones without a set. The empty start differs from the first key,
      // which is therefore counted.
      if (last_position.compare(0, std::string::npos, k.data(), explorer::POSITION_PREFIX_SIZE) !=
          0) {
        ++positions;
        last_position.assign(k.data(), explorer::POSITION_PREFIX_SIZE);
      }
      // The two bytes after the position are the move. The position stays in the comparison, so
      // the same move from another position counts anew: P1 m1 in two months, P1 m2 and P2 m1 give
      // 4 records, 2 positions and 3 position-moves.
      if (last_move.compare(0, std::string::npos, k.data(), explorer::POSITION_PREFIX_SIZE + 2) !=
          0) {
        ++position_moves;
        last_move.assign(k.data(), explorer::POSITION_PREFIX_SIZE + 2);
      }
    } else if (k.size() == 3 && k[0] == explorer::MONTH_TAG) {
      uint64_t games = 0;
      size_t at = 0;
      explorer::get_varint(it->value().data(), it->value().size(), at, games);
      // The month is stored high byte first, so bytes 1 and 2 make 258 and the months come out in
      // rising order. The casts to uint8_t keep a byte above 127 from being extended as a negative
      // char.
      months.push_back({uint16_t(uint8_t(k[1]) << 8 | uint8_t(k[2])), games});
    }
  }
  // The loop also ends when a read fails, so without this test a broken scan would print its
  // partial counts as the totals.
  if (!it->status().ok()) {
    error("%s: %s\n", o.folder.c_str(), it->status().ToString().c_str());
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  uint64_t bytes = 0;
  std::error_code ec;
  // Adds up the regular files directly in the folder, without going into subfolders.
  for (const auto& entry : std::filesystem::directory_iterator(o.folder, ec)) {
    if (entry.is_regular_file(ec)) bytes += entry.file_size(ec);
  }
  std::printf("games           %" PRIu64 "\n", meta.games);
  std::printf("plies counted   %" PRIu64 " (the first %u of each game)\n", meta.moves,
              meta.ply_limit);
  std::printf("positions       %" PRIu64 "\n", positions);
  std::printf("position-moves  %" PRIu64 "\n", position_moves);
  std::printf("records         %" PRIu64 " (a position-move of one speed, rating group, month)\n",
              records);
  // The two averages are 0.0 for an empty database instead of divisions by zero.
  std::printf("size on disk    %" PRIu64 " bytes, %.1f a game, %.1f a position-move\n", bytes,
              meta.games ? double(bytes) / double(meta.games) : 0.0,
              position_moves ? double(bytes) / double(position_moves) : 0.0);
  std::vector<explorer::PlayerGames> players;
  if (!explorer::read_players(database, players, message)) {
    error("%s\n", message.c_str());
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  std::printf("players         %zu (built with --player)\n", players.size());
  for (const explorer::PlayerGames& p : players) {
    std::printf("  %s: %" PRIu64 " games\n", p.name.c_str(), p.games);
  }
  std::printf("months          %zu\n", months.size());
  for (const auto& [month, games] : months) {
    // Month 0 holds the games without a month, and sorts first.
    std::printf("  %-8s %" PRIu64 " games\n",
                month == 0 ? "undated" : explorer::month_text(month).c_str(), games);
  }
  return EXIT_DONE;
}

// The players' games replayed before the server listens: a request for a player is then a
// search in memory, and no client waits for a replay, or holds one of the server's threads with
// one. False after saying why when a player's games cannot be read.
bool index_players(const ExplorerService& service) {
  // A database built for no player has nothing to replay, so it goes on to serve without the line
  // about indexing.
  if (service.player_count() == 0) return true;
  const auto started = std::chrono::steady_clock::now();
  std::string message;
  const int64_t games = service.index_players(message);
  if (games < 0) {
    error("%s\n", message.c_str());
    return false;
  }
  std::fprintf(stderr, "kestrum-book: %" PRId64 " games of %zu player%s indexed in %.2f s\n", games,
               service.player_count(), service.player_count() > 1 ? "s" : "",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  return true;
}

// Collects all entries in memory as cells, then writes them; the filter, the least number of games
// and the weighting are applied by book_cells, so the writer gets the finished selection.
int polyglot(explorer::Database& database, const ExplorerOptions& o) {
  explorer::BookRequest request;
  request.filter = o.filter;
  request.min_games = o.min_games;
  request.weight_games = o.weight_games;
  std::vector<book::FirstMetCell> cells;
  std::string message;
  if (!explorer::book_cells(database, request, cells, message)) {
    error("%s\n", message.c_str());
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  const book::BookPath where = book::split_book_path(o.output);
  const book::BookWriteResult written =
      book::write_polyglot_book(where.dir.c_str(), where.name.c_str(), cells.data(), cells.size());
  if (written != book::BookWriteResult::OK) {
    error("cannot write %s: %s\n", o.output, std::strerror(errno));
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  std::printf("%s: %zu entries\n", o.output, cells.size());
  return EXIT_DONE;
}

int join(const ExplorerOptions& o) {
  explorer::JoinReport report;
  std::string message;
  // hardware_concurrency may return 0 when the number is not known; the join then runs with one
  // thread.
  const unsigned cores = std::thread::hardware_concurrency();
  const explorer::BuildStatus status = explorer::join_explorer(
      o.folder, o.other, o.force, int(cores > 0 ? cores : 1), report, message);
  if (status != explorer::BuildStatus::DONE) {
    error("%s\n", message.c_str());
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  std::printf("joined %s into %s: %" PRIu64 " games (ids %" PRIu64 " to %" PRIu64 "), %" PRIu64
              " months; it holds %" PRIu64 " games\n",
              o.other.c_str(), o.folder.c_str(), report.games, report.first_id, report.last_id,
              report.months, report.total_games);
  return EXIT_DONE;
}

}  // namespace

// Opens the folder's database to read; null after saying why.
std::unique_ptr<explorer::Database> open_explorer_database(const std::string& folder) {
  int version = 0;
  // The folder is looked at before it is opened, so that one that is not a usable database is
  // refused with its own reason; version is filled here for that message.
  const explorer::FolderState state = explorer::folder_state(folder, version);
  if (state != explorer::FolderState::DATABASE) {
    error("%s\n", explorer::folder_refusal(folder, state, version).c_str());
    return nullptr;
  }
  std::string message;
  std::unique_ptr<explorer::Database> database = explorer::Database::open(folder, true, message);
  if (!database) error("%s\n", message.c_str());
  return database;
}

// The order of the steps matters: suite leaves first with the untouched arguments, help and join
// are settled before a database is opened, and the remaining commands share the one opened here.
int run_explorer_command(int argc, const char* const* argv) {
  // suite has its own options and reads its own arguments; parse would refuse it as an unknown
  // command.
  if (argc >= 4 && std::strcmp(argv[3], "suite") == 0) return run_explorer_suite(argc, argv);
  ExplorerOptions o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr, "(kestrum-book --explorer DIR help gives the usage)\n");
    return EXIT_BAD_COMMAND_LINE;
  }
  // Help needs no database, so it also works when DIR does not exist.
  if (o.command == "help" || o.command == "--help" || o.command == "-h") {
    print_explorer_usage(stdout);
    return finish_output(EXIT_DONE, EXIT_OUTPUT_FAILED);
  }
  // join has to come before the opening below, because it changes the folder that would there be
  // opened for reading.
  if (o.command == "join") return finish_output(join(o), EXIT_OUTPUT_FAILED);
  std::unique_ptr<explorer::Database> database = open_explorer_database(o.folder);
  if (!database) return EXIT_NOT_FOUND_OR_BAD_FILE;
  int status = EXIT_DONE;
  if (o.command == "probe") {
    status = probe(*database, o);
  } else if (o.command == "game") {
    status = show_game(*database, o);
  } else if (o.command == "stats") {
    status = stats(*database, o);
  } else if (o.command == "serve") {
    // The page finds positions through /api/book of a book without records; the moves and their
    // games come from /lichess.
    Book empty;
    empty.assign({});
    const BookService positions(empty, nullptr);
    const ExplorerService service(*database);
    // The constructor cannot return a failure, so the service keeps the reason and it has to be
    // asked for before any route is added.
    if (!service.fault().empty()) {
      error("%s\n", service.fault().c_str());
      return finish_output(EXIT_NOT_FOUND_OR_BAD_FILE, EXIT_OUTPUT_FAILED);
    }
    if (!index_players(service))
      return finish_output(EXIT_NOT_FOUND_OR_BAD_FILE, EXIT_OUTPUT_FAILED);
    // Declared after the two services and so destroyed before them, which keeps the rule that a
    // service outlives its routes.
    Routes routes;
    positions.add_position_routes(routes);
    service.add_routes(routes);
    const std::string what = "the explorer " + o.folder;
    status = serve_routes(routes, o.position, what.c_str());
  } else {
    // polyglot is the one command left at this point, as parse let no other name through.
    status = polyglot(*database, o);
  }
  return finish_output(status, EXIT_OUTPUT_FAILED);
}

}  // namespace inspect
