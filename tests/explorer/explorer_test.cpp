// SPDX-License-Identifier: MIT
// The explorer database against a plain count: the games replayed on the rules core and their
// moves added up in a std::map, on one thread and several, with a choice of games, built at once
// and in two adds; the values' bytes; the folder's refusals; books from the counts.
#include <gtest/gtest.h>
#include <rocksdb/iterator.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "book/input/input_feed.h"
#include "book/input/text_encoding.h"
#include "book/output/polyglot_book.h"
#include "book/read/game_filter.h"
#include "chess/position.h"
#include "cli/run_binary.h"
#include "explorer/builder.h"
#include "explorer/database.h"
#include "explorer/game_record.h"
#include "explorer/keys.h"
#include "explorer/move_stats.h"
#include "explorer/query.h"

namespace {

using testing_support::TempDir;

// ---- The plain count -------------------------------------------------------------------------

struct RefCounts {
  // These count games by their result as the Result tag gives it, not from the mover's side: a
  // Black move in a game that Black won adds to black.
  uint64_t white = 0, draws = 0, black = 0, unfinished = 0;
  // Sums of ratings, not averages. They grow only for games with both ratings known, so dividing
  // them by the sum of the four counters is right only where the record's games are rated.
  uint64_t mover_sum = 0, opponent_sum = 0;
  bool operator==(const RefCounts&) const = default;
};
// One record of the count. The same move from the same position gives several records when the
// games differ in speed, rating group or month. The defaulted ordering follows the members from
// the top, which keeps the records of one position next to each other in the map.
struct RefKey {
  explorer::PositionKey position;
  uint16_t move;  // with SIDE_BIT
  uint8_t speed, group;
  // 0 for a game without a usable date, which still gets its own records.
  uint16_t month;
  auto operator<=>(const RefKey&) const = default;
};
// What count_games finds and expect_counts compares with a database. It is filled without the
// builder's readers, though it shares the builder's helpers for keys, speeds, rating groups and
// months, so a mistake in those has to be caught by their own tests below.
struct Reference {
  std::map<RefKey, RefCounts> counts;
  // Decides how thoroughly a position is checked: expect_counts looks at every one first met below
  // ply 12 and takes a sample of the rest.
  std::map<explorer::PositionKey, int> first_ply;  // the lowest ply each position was met at
  // Counts the chosen games before their moves are read, so a game whose first move cannot be read
  // is included. Zero tells a test that its choice fits nothing in the collection.
  uint64_t games = 0;
};

// A tag given twice keeps its last value. The move text is still raw, with comments, variations,
// the result and the line ends in it.
struct PlainGame {
  std::map<std::string, std::string> tags;
  std::string moves;
};

// Games as their tag lines and the text after them; nothing of the builder's readers.
std::vector<PlainGame> split_games(const std::string& text) {
  // Goes line by line with one piece of state: in_moves says whether the current game has had move
  // text. Lines before the first tag line belong to no game and are dropped.
  std::vector<PlainGame> games;
  size_t at = 0;
  bool in_moves = false;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline ends with the text. The next start is then one past the size,
    // which ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = end + 1;
    if (!line.empty() && line[0] == '[') {
      // A tag line opens a new game only after move text, so blank lines between the tags of one
      // game do not split it.
      if (in_moves || games.empty()) games.emplace_back();
      in_moves = false;
      const size_t space = line.find(' ');
      const size_t open = line.find('"');
      const size_t close = line.rfind('"');
      // Needs two different quotes; a line with a single one has close equal to open and is passed
      // over. In [White "W"] the space is at 6 and the quotes at 7 and 9, so the name is the 5
      // characters from 1 and the value the one character at 8. Taking the last quote keeps quotes
      // inside a value.
      if (space != std::string::npos && open != std::string::npos && close > open) {
        games.back().tags[line.substr(1, space - 1)] = line.substr(open + 1, close - open - 1);
      }
    } else if (!games.empty()) {
      in_moves = in_moves || !line.empty();
      // The line end is put back because move_tokens needs it: it separates tokens and ends a
      // comment begun with a semicolon.
      games.back().moves += line + "\n";
    }
  }
  return games;
}

// The SAN tokens of move text: comments, variations, NAGs and move numbers taken away.
std::vector<std::string> move_tokens(const std::string& text) {
  // Reads character by character and gathers a token until something ends it. Text in comments and
  // variations never reaches the token, so cutting there with nothing gathered adds nothing.
  std::vector<std::string> tokens;
  std::string token;
  int depth = 0;
  bool comment = false;
  // Ends the token gathered so far and takes its move number off: "12.Nf3" gives "Nf3", "1...e5"
  // gives "e5", and a bare "12." gives nothing.
  const auto cut = [&]() {
    size_t i = 0;
    while (i < token.size() && (std::isdigit(uint8_t(token[i])) || token[i] == '.')) ++i;
    // The number must end in a dot to be a move number. For "1-0" the loop stops at the dash with
    // i = 1 and a digit before it, so i goes back to 0 and the result stays whole, as does
    // "1/2-1/2".
    if (i > 0 && i < token.size() && token[i - 1] != '.') i = 0;  // "1-0" and the like
    const std::string t = token.substr(i);
    if (!t.empty() && t[0] != '$') tokens.push_back(t);
    token.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Tested before all else, so that brackets inside a comment do not change the depth. The
    // opening brace comes before the variation test for the same reason: a ")" in a comment within
    // a variation must not close it.
    if (comment) {
      comment = c != '}';
    } else if (c == '{') {
      cut();
      comment = true;
    } else if (c == '(') {
      // A bracket ends a token even without a space before it, as in "Nf6(2.g3)". The depth is a
      // count because variations can hold variations.
      cut();
      ++depth;
    } else if (c == ')') {
      cut();
      --depth;
    } else if (depth > 0) {
    } else if (c == ';') {
      // The skip stops on the newline and the loop's own step passes it. The token has been cut
      // already, so nothing runs together across the line end.
      cut();
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (std::isspace(uint8_t(c))) {
      cut();
    } else {
      token.push_back(c);
    }
  }
  // The text may end without white space, and the last token would be lost without this.
  cut();
  return tokens;
}

// A null pointer means the tag is absent, which differs from a tag with an empty value. The
// pointer leads into the game's own map and holds only while that game lives unchanged.
const char* tag_of(const PlainGame& g, const char* name) {
  const auto it = g.tags.find(name);
  return it == g.tags.end() ? nullptr : it->second.c_str();
}

// Counts the games that choose takes, every ply below ply_limit.
template <typename Choose>
Reference count_games(const std::string& text, int ply_limit, Choose choose) {
  // Replays each game from the initial position and adds one to a record for each ply. A position
  // and move that come up twice in one game are counted twice, and the database has to agree with
  // that.
  Reference ref;
  chess::Position pos;
  for (const PlainGame& g : split_games(text)) {
    // Either tag is enough to leave the game out, since the replay below starts from the initial
    // position and would read its moves on the wrong board.
    if (tag_of(g, "FEN") || tag_of(g, "SetUp")) continue;
    if (!choose(g)) continue;
    ++ref.games;
    // The tag decides the result; the result written after the moves only ends the replay. A
    // missing tag, or any text other than the three finished results, counts as unfinished.
    const std::string result = tag_of(g, "Result") ? tag_of(g, "Result") : "*";
    const explorer::Result r = result == "1-0"       ? explorer::WHITE_WINS
                               : result == "0-1"     ? explorer::BLACK_WINS
                               : result == "1/2-1/2" ? explorer::DRAW
                                                     : explorer::UNFINISHED;
    const int white_elo = explorer::rating_of_tag(tag_of(g, "WhiteElo"));
    const int black_elo = explorer::rating_of_tag(tag_of(g, "BlackElo"));
    // One missing rating makes the whole game unrated: it goes into the UNRATED group and adds
    // nothing to the rating sums, even for the player whose rating is known.
    const bool rated = white_elo > 0 && black_elo > 0;
    const uint8_t speed = explorer::speed_of_game(tag_of(g, "TimeControl"));
    // The group comes from the average rounded down: 999 and 1000 give 1999 / 2 = 999, which is
    // still in group 0, while 1000 would be in group 1.
    const uint8_t group =
        rated ? explorer::rating_group((white_elo + black_elo) / 2) : explorer::UNRATED;
    const uint16_t month = explorer::month_of_game(tag_of(g, "UTCDate"), tag_of(g, "Date"));
    pos.set_up_as(chess::Position::initial());
    int ply = 0;
    for (const std::string& token : move_tokens(g.moves)) {
      // Plies count from 0, so a limit of 50 would take the first 50 half-moves. The move at the
      // limit is not counted.
      if (ply >= ply_limit) break;
      if (token == "1-0" || token == "0-1" || token == "1/2-1/2" || token == "*") break;
      chess::Move move;
      // A token that is no legal move ends the game here, but the plies before it stay counted.
      if (!pos.find_move(token.c_str(), move)) break;
      // The key is taken before the move is made, as a record belongs to the position that the
      // move is played from. Moving make_move above this would file every move under its result.
      const explorer::PositionKey key = explorer::position_key(pos);
      const bool white = pos.side_to_move == chess::WHITE;
      // The side bit marks Black's moves, so the stored code tells who moved without looking at
      // the position.
      const uint16_t code = uint16_t(book::encode_polyglot_move(move, pos.side_to_move) |
                                     (white ? 0 : explorer::SIDE_BIT));
      RefCounts& c = ref.counts[RefKey{key, code, speed, group, month}];
      (r == explorer::WHITE_WINS   ? c.white
       : r == explorer::DRAW       ? c.draws
       : r == explorer::BLACK_WINS ? c.black
                                   : c.unfinished) += 1;
      if (rated) {
        // The sums follow the side to move. With White 1500 and Black 1600, a move by Black adds
        // 1600 to mover_sum and 1500 to opponent_sum.
        c.mover_sum += uint64_t(white ? white_elo : black_elo);
        c.opponent_sum += uint64_t(white ? black_elo : white_elo);
      }
      // try_emplace leaves an entry that is there alone, so a position reached again by another
      // order of moves needs the explicit minimum.
      auto [at, fresh] = ref.first_ply.try_emplace(key, ply);
      if (!fresh) at->second = std::min(at->second, ply);
      pos.make_move(move);
      ++ply;
    }
  }
  return ref;
}

// ---- The database as the test reads it -------------------------------------------------------

// Every record but the inputs' hashes (which name the files a build read), in key order.
std::map<std::string, std::string> contents(const std::string& folder) {
  // Gives the whole database as bytes, so that two databases can be compared with one ==, whatever
  // their files on disk look like.
  std::string message;
  auto db = explorer::Database::open(folder, true, message);
  EXPECT_TRUE(db) << message;
  std::map<std::string, std::string> all;
  // EXPECT_TRUE does not leave the function, so a database that failed to open has to be caught
  // here before it is used. ASSERT_TRUE is no choice, as it works only in functions that return
  // void.
  if (!db) return all;
  rocksdb::ReadOptions options;
  // Without this, RocksDB may use prefix filters or indexes where a database has them, and a scan
  // over all keys could then miss some.
  options.total_order_seek = true;
  std::unique_ptr<rocksdb::Iterator> it(db->db().NewIterator(options));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    // Databases of the same games made from differently cut files differ in these records, so the
    // tests that compare one build with several adds need them left out.
    if (it->key()[0] == explorer::INPUT_TAG) continue;
    all[it->key().ToString()] = it->value().ToString();
  }
  // An iterator stops being valid at the end and on a read error alike; only its status tells a
  // complete scan from one cut short.
  EXPECT_TRUE(it->status().ok());
  return all;
}

// Checks the database against the count: every record of every position met below ply 12, and
// of every 50th position met deeper, and those positions have no record that the count lacks.
void expect_counts(const std::string& folder, const Reference& ref) {
  const std::map<std::string, std::string> db = contents(folder);
  std::map<explorer::PositionKey, std::vector<std::pair<RefKey, RefCounts>>> by_position;
  // The map's order already groups records by position; this gathers each group so that a position
  // is checked as a whole.
  for (const auto& [key, counts] : ref.counts) by_position[key.position].push_back({key, counts});
  uint64_t checked = 0;
  uint64_t deep = 0;
  for (const auto& [position, records] : by_position) {
    // The counter moves only for positions at ply 12 or deeper, because && stops at a false left
    // side. Of these, numbers 0, 50, 100 and so on are checked.
    if (ref.first_ply.at(position) >= 12 && deep++ % 50 != 0) continue;
    char prefix[explorer::POSITION_PREFIX_SIZE];
    explorer::encode_position_prefix(position, prefix);
    // The length is given because the key is binary and may hold zero bytes, where a plain C
    // string would end.
    const std::string p(prefix, sizeof prefix);
    std::map<std::string, RefCounts> found;
    // Keys that share the prefix lie together, so the walk starts at the first key not below it
    // and ends at the first that differs. Collecting whatever lies there, rather than looking up
    // the expected keys, is what brings surplus records to light.
    for (auto it = db.lower_bound(p); it != db.end() && it->first.compare(0, p.size(), p) == 0;
         ++it) {
      explorer::MoveStats s;
      ASSERT_TRUE(explorer::decode_stats(it->second.data(), it->second.size(), s));
      // Only the counters and rating sums are compared. The lists of top and recent games in the
      // value are not part of the plain count. The order here must follow the members of
      // RefCounts.
      found[it->first] = RefCounts{
          s.white, s.draws, s.black, s.unfinished, s.mover_rating_sum, s.opponent_rating_sum};
    }
    std::map<std::string, RefCounts> expected;
    for (const auto& [key, counts] : records) {
      char bytes[explorer::MOVE_KEY_SIZE];
      // The expected keys are built by the encoder that the tests share with the library, so both
      // maps use the same bytes and one comparison finds missing, surplus and wrong records.
      explorer::encode_move_key({key.position, key.move, {key.speed, key.group, key.month}}, bytes);
      expected[std::string(bytes, sizeof bytes)] = counts;
    }
    ASSERT_EQ(found, expected) << "position " << std::hex << position.hi;
    ++checked;
  }
  // Guards against a pass that checked nothing: with an empty count the loop above would not run
  // at all.
  EXPECT_GT(checked, 100u);
}

std::vector<book::InputFile> inputs(const std::vector<std::string>& paths) {
  // These pointers lead into the strings of paths, which must stay unchanged while the words are
  // in use.
  std::vector<const char*> words;
  for (const std::string& p : paths) words.push_back(p.c_str());
  std::vector<book::InputFile> files;
  std::string message;
  EXPECT_TRUE(book::collect_inputs(words, false, files, message)) << message;
  return files;
}

explorer::BuildStatus build(const std::string& folder, const std::vector<std::string>& files,
                            int threads, const book::GameFilter* filter = nullptr,
                            uint64_t buffer = explorer::DEFAULT_BUFFER_PLIES,
                            std::string* message_out = nullptr) {
  // Anything not set here keeps its default. The status is returned rather than asserted, since
  // several tests expect a refusal, and message_out gives them its text.
  explorer::BuildSettings settings;
  settings.folder = folder;
  settings.threads = threads;
  settings.filter = filter;
  settings.buffer_plies = buffer;
  explorer::BuildReport report;
  std::string message;
  const explorer::BuildStatus status =
      explorer::build_explorer(settings, inputs(files), report, message);
  if (message_out) *message_out = message;
  return status;
}

std::string collection(const char* name, const TempDir& dir) {
  // An empty result stands for two cases, a collection that is not there and one that zstd could
  // not unpack. The unpacked file lies in dir and goes with it, so dir must outlive the use of the
  // path.
  const std::string source = testing_support::collection(name);
  if (source.empty()) return "";
  const std::string pgn = dir.file(std::string(name) + ".pgn");
  if (std::system(("zstd -dcq '" + source + "' > '" + pgn + "'").c_str()) != 0) return "";
  return pgn;
}

const auto EVERY_GAME = [](const PlainGame&) { return true; };

// ---- Counts ----------------------------------------------------------------------------------

class ExplorerOnCorpus : public testing::TestWithParam<const char*> {};

TEST_P(ExplorerOnCorpus, CountsEqualAPlainCountOnOneThreadAndSeveral) {
  TempDir dir;
  const std::string pgn = collection(GetParam(), dir);
  if (pgn.empty()) GTEST_SKIP() << testing_support::collection_missing(GetParam());
  const std::string text = testing_support::read_file(pgn);
  // The single-threaded database is held against the plain count, and the other one only against
  // the first. As that second comparison covers all bytes but the input records, it also covers
  // what the count does not know about.
  const Reference ref = count_games(text, explorer::DEFAULT_PLY_LIMIT, EVERY_GAME);
  ASSERT_EQ(build(dir.file("one"), {pgn}, 1), explorer::BuildStatus::DONE);
  expect_counts(dir.file("one"), ref);
  // Many threads, and a buffer small enough that the plies go to disk in many runs.
  ASSERT_EQ(build(dir.file("many"), {pgn}, 6, nullptr, 20000), explorer::BuildStatus::DONE);
  // Compared inside EXPECT_TRUE, so that a failure does not print two whole databases.
  EXPECT_TRUE(contents(dir.file("one")) == contents(dir.file("many")));
}

TEST_P(ExplorerOnCorpus, ChoiceOfGamesCountsOnlyTheGamesChosen) {
  TempDir dir;
  const std::string pgn = collection(GetParam(), dir);
  if (pgn.empty()) GTEST_SKIP() << testing_support::collection_missing(GetParam());
  const std::string text = testing_support::read_file(pgn);
  // Each case states one rule twice, as the builder's filter and as a plain predicate, so that the
  // two can be checked against each other.
  struct Case {
    const char* what;
    std::function<void(book::GameFilter&)> set;
    std::function<bool(const PlainGame&)> choose;
  };
  const Case cases[] = {
      {"--since 2020", [](book::GameFilter& f) { f.set_since("2020"); },
       [](const PlainGame& g) {
         const uint16_t m = explorer::month_of_game(tag_of(g, "UTCDate"), tag_of(g, "Date"));
         // An undated game has month 0 and is not taken, as nothing shows that it is recent
         // enough.
         return m != 0 && explorer::month_year(m) >= 2020;
       }},
      {"--min-elo 1500", [](book::GameFilter& f) { f.set_min_elo("1500"); },
       [](const PlainGame& g) {
         // Both players must reach the rating; a game with one rating missing is left out.
         return explorer::rating_of_tag(tag_of(g, "WhiteElo")) >= 1500 &&
                explorer::rating_of_tag(tag_of(g, "BlackElo")) >= 1500;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    book::GameFilter filter;
    c.set(filter);
    const Reference ref = count_games(text, explorer::DEFAULT_PLY_LIMIT, c.choose);
    // Without games expect_counts would fail, as it wants more than 100 positions checked.
    if (ref.games == 0) continue;  // no game of this collection has the tags
    // The offset into the array names the folder, db0 and db1, so that no case adds to another's
    // database.
    const std::string folder = dir.file(std::string("db") + std::to_string(&c - cases));
    ASSERT_EQ(build(folder, {pgn}, 4, &filter), explorer::BuildStatus::DONE);
    expect_counts(folder, ref);
  }
}

TEST_P(ExplorerOnCorpus, TwoAddsGiveTheDatabaseBuiltAtOnce) {
  TempDir dir;
  const std::string pgn = collection(GetParam(), dir);
  if (pgn.empty()) GTEST_SKIP() << testing_support::collection_missing(GetParam());
  const std::string text = testing_support::read_file(pgn);
  // The first part and the rest, cut where a game's tags begin.
  size_t cut = text.find("\n[Event ", text.size() / 3);
  // Must come before the increment, which would turn npos into 0 and hide that nothing was found.
  // The increment leaves the newline with the first part, so the second begins at its [Event line.
  ASSERT_NE(cut, std::string::npos);
  ++cut;
  testing_support::write_file(dir.file("a.pgn"), text.substr(0, cut));
  testing_support::write_file(dir.file("b.pgn"), text.substr(cut));
  ASSERT_EQ(build(dir.file("once"), {pgn}, 3), explorer::BuildStatus::DONE);
  ASSERT_EQ(build(dir.file("twice"), {dir.file("a.pgn")}, 3), explorer::BuildStatus::DONE);
  // The second add uses another thread count and a much smaller buffer, so the result must depend
  // on neither these nor the cut.
  ASSERT_EQ(build(dir.file("twice"), {dir.file("b.pgn")}, 1, nullptr, 5000),
            explorer::BuildStatus::DONE);
  EXPECT_TRUE(contents(dir.file("once")) == contents(dir.file("twice")));
  expect_counts(dir.file("twice"), count_games(text, explorer::DEFAULT_PLY_LIMIT, EVERY_GAME));
  // Six adds: more levels than a probe should read, so that the newer are compacted into older.
  size_t from = 0;
  for (int part = 1; part <= 6; ++part) {
    size_t to = text.size();
    // Each part ends at the first game start past its sixth of the text, and the last takes the
    // rest. If no start is found, npos + 1 is 0 and the assertion below fails instead of writing a
    // wrong part.
    if (part < 6) to = text.find("\n[Event ", text.size() * part / 6) + 1;
    ASSERT_GT(to, from);
    const std::string file = dir.file("part" + std::to_string(part) + ".pgn");
    testing_support::write_file(file, text.substr(from, to - from));
    ASSERT_EQ(build(dir.file("six"), {file}, 2), explorer::BuildStatus::DONE);
    from = to;
  }
  EXPECT_TRUE(contents(dir.file("once")) == contents(dir.file("six")));
}

TEST_P(ExplorerOnCorpus, MonthsBuiltApartAndJoinedGiveTheDatabaseBuiltAtOnce) {
  TempDir dir;
  const std::string pgn = collection(GetParam(), dir);
  if (pgn.empty()) GTEST_SKIP() << testing_support::collection_missing(GetParam());
  const std::string text = testing_support::read_file(pgn);
  // The games cut at their [Event lines, each with its month as the build finds it.
  const auto tag = [](const std::string& game, const std::string& name) {
    // The opening bracket is part of the search, so asking for Date does not find UTCDate. The 3
    // added below stands for the bracket, the space and the quote: for Date the value starts 7
    // characters on.
    const size_t at = game.find("[" + name + " \"");
    if (at == std::string::npos) return std::string();
    const size_t from = at + name.size() + 3;
    return game.substr(from, game.find('"', from) - from);
  };
  std::vector<std::pair<uint16_t, std::string>> games;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\n[Event ", at + 1);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string game = text.substr(at, end - at);
    const std::string utc = tag(game, "UTCDate"), date = tag(game, "Date");
    // An empty value goes in as a null pointer, just like an absent tag.
    games.push_back({explorer::month_of_game(utc.empty() ? nullptr : utc.c_str(),
                                             date.empty() ? nullptr : date.c_str()),
                     game});
    at = end;
  }
  // The earlier months (and the undated games) on one machine, the later on another.
  std::vector<uint16_t> months;
  for (const auto& [month, game] : games) months.push_back(month);
  std::sort(months.begin(), months.end());
  // The month of the middle game, so the halves are roughly equal in games rather than in months.
  // That game itself falls in the later part, which is therefore not empty; the assertion below
  // makes sure of the earlier one.
  const uint16_t cut = months[months.size() / 2];
  ASSERT_LT(months.front(), cut);
  std::string early, late;
  // Whole months go to one side, since a join without force refuses databases that both hold games
  // of one month.
  for (const auto& [month, game] : games) (month < cut ? early : late) += game;
  testing_support::write_file(dir.file("early.pgn"), early);
  testing_support::write_file(dir.file("late.pgn"), late);
  explorer::BuildSettings settings;
  settings.threads = 3;
  explorer::BuildReport once, built;
  std::string message;
  settings.folder = dir.file("once");
  // The files go in with the earlier one first, so the games get the same ids as in the joined
  // database. In the order of the original text the ids, and with them the bytes, could differ.
  ASSERT_EQ(explorer::build_explorer(
                settings, inputs({dir.file("early.pgn"), dir.file("late.pgn")}), once, message),
            explorer::BuildStatus::DONE);
  settings.folder = dir.file("joined");
  ASSERT_EQ(explorer::build_explorer(settings, inputs({dir.file("early.pgn")}), built, message),
            explorer::BuildStatus::DONE);
  // Taken now because the next build writes over the same report.
  const uint64_t early_games = built.games;
  // The later months' machine numbers its games from the earlier's count.
  settings.folder = dir.file("late");
  settings.first_id = early_games;
  settings.first_id_given = true;
  ASSERT_EQ(explorer::build_explorer(settings, inputs({dir.file("late.pgn")}), built, message),
            explorer::BuildStatus::DONE)
      << message;
  explorer::JoinReport joined;
  ASSERT_EQ(
      explorer::join_explorer(dir.file("joined"), dir.file("late"), false, 3, joined, message),
      explorer::BuildStatus::DONE)
      << message;
  // The first id that came in follows directly on the last one already there, with no gap or
  // overlap.
  EXPECT_EQ(joined.first_id, early_games);
  EXPECT_EQ(joined.total_games, once.total_games);
  const auto whole = contents(dir.file("once"));
  EXPECT_TRUE(contents(dir.file("joined")) == whole);
  // The count runs over the original text although the games were reordered: sums do not depend on
  // the order of games.
  expect_counts(dir.file("joined"), count_games(text, explorer::DEFAULT_PLY_LIMIT, EVERY_GAME));

  // Refused, and the database left as it was: the same games again (their ids and months), the
  // earlier months numbered from 0 again (their ids), a database into itself.
  ASSERT_EQ(build(dir.file("again"), {dir.file("early.pgn")}, 2), explorer::BuildStatus::DONE);
  struct Refusal {
    std::string other;
    const char* says;
  };
  // By now the joined database holds the ids of both halves, so the later half clashes with
  // itself, and the half numbered from 0 again clashes with the earlier games.
  const Refusal refusals[] = {{dir.file("late"), "ids clash"},
                              {dir.file("again"), "ids clash"},
                              {dir.file("joined"), "itself"},
                              {dir.file("none"), "none"}};
  for (const Refusal& r : refusals) {
    // Asked with force, to show that force does not get past these refusals.
    EXPECT_EQ(explorer::join_explorer(dir.file("joined"), r.other, true, 2, joined, message),
              explorer::BuildStatus::REFUSED)
        << r.other;
    // For a folder that does not exist only the refusal is checked, not its wording.
    if (std::string(r.says) != "none") {
      EXPECT_NE(message.find(r.says), std::string::npos) << message;
    }
  }
  // Other ids but the same months and file: refused unless forced.
  settings.folder = dir.file("moved");
  // Far above the ids in use, so that the ids cannot clash and the refusal has to come from the
  // shared months.
  settings.first_id = 1000000;
  ASSERT_EQ(explorer::build_explorer(settings, inputs({dir.file("late.pgn")}), built, message),
            explorer::BuildStatus::DONE);
  EXPECT_EQ(
      explorer::join_explorer(dir.file("joined"), dir.file("moved"), false, 2, joined, message),
      explorer::BuildStatus::REFUSED);
  EXPECT_NE(message.find("both hold games of"), std::string::npos) << message;
  // Checked after all the refused joins, so one comparison covers each of them.
  EXPECT_TRUE(contents(dir.file("joined")) == whole);
}

INSTANTIATE_TEST_SUITE_P(Collections, ExplorerOnCorpus,
                         testing::Values("engine-2k.pgn.zst", "real-chesscom-21k.pgn.zst"),
                         [](const testing::TestParamInfo<const char*>& param_info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the file name cannot be used as it stands.
                           return testing_support::collection_case_name(param_info.param);
                         });

// ---- Values, keys and games ------------------------------------------------------------------

TEST(MoveStats, SumIsTheSameInAnyOrderAndBytesGoBothWays) {
  std::vector<explorer::MoveStats> games;
  for (uint64_t id = 0; id < 12; ++id) {
    // The ids are distinct but out of order: 0, 14, 28, 11 and so on up to 30 for the last, as 11
    // * 7919 % 31 = 30. The results go through all four kinds, and every third game, starting with
    // the first, has no ratings.
    games.push_back(explorer::stats_of_game(id * 7919 % 31, int(id % 5), explorer::Result(id % 4),
                                            id % 3 ? 1500 + int(id) * 37 : 0, id % 3 ? 1600 : 0));
  }
  // Adding from both ends must give the same value, lists of games included. Builds on several
  // threads and later adds rely on this, as they join partial sums in no fixed order.
  explorer::MoveStats forward, backward;
  for (const auto& g : games) explorer::add(forward, g);
  for (size_t i = games.size(); i-- > 0;) explorer::add(backward, games[i]);
  EXPECT_EQ(forward, backward);
  EXPECT_EQ(forward.games(), 12u);
  // Twelve games are enough to fill both lists, so the test also covers which games are dropped.
  EXPECT_EQ(forward.top_count, explorer::TOP_GAMES);
  EXPECT_EQ(forward.recent_count, explorer::RECENT_GAMES);
  EXPECT_EQ(forward.recent[0].id, 30u);  // the highest id
  // A full sum, two single games without ratings and one with them, so both sparse and filled
  // values go through the encoder.
  for (const explorer::MoveStats& s : {forward, games[0], games[3], games[1]}) {
    std::string bytes;
    explorer::encode_stats(s, bytes);
    explorer::MoveStats back;
    ASSERT_TRUE(explorer::decode_stats(bytes.data(), bytes.size(), back));
    EXPECT_EQ(back, s);
    // Cut short or followed by more, the bytes are refused.
    EXPECT_FALSE(explorer::decode_stats(bytes.data(), bytes.size() - 1, back));
    bytes.push_back('\0');
    EXPECT_FALSE(explorer::decode_stats(bytes.data(), bytes.size(), back));
  }
}

TEST(ExplorerKeys, SpeedsRatingGroupsAndMonths) {
  struct SpeedCase {
    const char* time_control;
    uint8_t speed;
  };
  // A missing control and "?" give 6, while "-" gives 5 like the controls counted in days, so an
  // unknown speed stays apart from a slow one.
  const SpeedCase speeds[] = {{"15+0", 0},  {"60+0", 1},   {"180+0", 2},      {"300+3", 2},
                              {"600+5", 3}, {"1800+0", 4}, {"-", 5},          {"1/86400", 5},
                              {nullptr, 6}, {"?", 6},      {"1 in 1 day", 5}, {"29+0", 0}};
  for (const SpeedCase& c : speeds) {
    SCOPED_TRACE(c.time_control ? c.time_control : "none");
    EXPECT_EQ(explorer::speed_of_game(c.time_control), c.speed);
  }
  EXPECT_EQ(explorer::rating_group(999), 0);
  EXPECT_EQ(explorer::rating_group(1000), 1);
  EXPECT_EQ(explorer::rating_group(2499), 7);
  EXPECT_EQ(explorer::rating_group(3300), 10);
  EXPECT_EQ(explorer::month_of_game(nullptr, "2024.05.17"), explorer::month_code(2024, 5));
  // The UTC date wins when both are there, even where it puts the game in another month and year.
  EXPECT_EQ(explorer::month_of_game("2023.12.31", "2024.01.01"), explorer::month_code(2023, 12));
  EXPECT_EQ(explorer::month_of_game(nullptr, "????.??.??"), 0);
  // A known year with an unknown month keeps the year instead of falling back to undated.
  EXPECT_EQ(explorer::month_text(explorer::month_of_game(nullptr, "2024.??.??")), "2024");
  uint16_t code;
  EXPECT_TRUE(explorer::parse_month("2024-05", code));
  EXPECT_EQ(code, explorer::month_code(2024, 5));
  // A year alone is refused here although month_text can write one: this parser wants a complete
  // month.
  EXPECT_FALSE(explorer::parse_month("2024", code));
  EXPECT_FALSE(explorer::parse_month("2024-13", code));
  // One win against a 1500 player is 2300; an even score is the opponents' rating.
  EXPECT_DOUBLE_EQ(explorer::fide_rating_difference(1.0), 800);
  EXPECT_DOUBLE_EQ(explorer::fide_rating_difference(0.5), 0);
  EXPECT_DOUBLE_EQ(explorer::fide_rating_difference(0.0), -800);
  // 0.755 lies halfway between two hundredths, 0.75 with 193 and 0.76 with 202, so the result must
  // be interpolated to 197.5 and not taken from the nearer entry.
  EXPECT_DOUBLE_EQ(explorer::fide_rating_difference(0.755), 197.5);
}

TEST(GameRecord, BytesGoBothWaysAndPgnKeepsTheMainLine) {
  explorer::GameRecord game;
  game.tags[explorer::WHITE] = "Carlsen, M.";
  // The quotes in this name test the escaping: the PGN expected at the end has a backslash before
  // each.
  game.tags[explorer::BLACK] = "Anand, \"V\"";
  game.tags[explorer::WHITE_ELO] = "2881";
  game.utc_date = "2014.06.01";
  game.result = explorer::BLACK_WINS;
  const std::string text = "1.e4 {best} c5 (1...e5 2.Nf3) 2.Nf3 $1 d6\n; aside\n 0-1";
  game.moves = explorer::plain_move_text(text.data(), text.size());
  // The comment, the variation, the NAG and the semicolon remark are gone, but the spelling "1.e4"
  // without a space is kept as it was.
  EXPECT_EQ(game.moves, "1.e4 c5 2.Nf3 d6 0-1");
  std::string bytes;
  explorer::encode_game(game, bytes);
  explorer::GameRecord back;
  ASSERT_TRUE(explorer::decode_game(bytes.data(), bytes.size(), back));
  EXPECT_EQ(back, game);
  EXPECT_FALSE(explorer::decode_game(bytes.data(), bytes.size() - 1, back));
  // Move text of the usual numbers is kept without them; any other text as it is.
  struct MovesCase {
    const char* moves;
    bool shorter;
  };
  // The numbers can be left out only if they can be rebuilt exactly. That fails when the text
  // starts with Black's move, jumps from 1 to 3, mixes "1. e4" with "2.Nf3", ends in a number
  // without a move, or goes on after the result. Such texts are stored whole, and each must come
  // back unchanged.
  const MovesCase moves_cases[] = {{"1. e4 c5 2. Nf3 d6 1/2-1/2", true},
                                   {"1.e4 c5 2.Nf3 1-0", true},
                                   {"1. e4 *", true},
                                   {"0-1", false},
                                   {"", false},
                                   {"1... e5 2. Nf3 0-1", false},
                                   {"1. e4 e5 3. Nf3 1-0", false},
                                   {"1. e4 e5 2.Nf3 1-0", false},
                                   {"e4 e5", false},
                                   {"1. e4 e5 2.", false},
                                   {"1. e4 1-0 e5", false}};
  for (const MovesCase& c : moves_cases) {
    SCOPED_TRACE(c.moves);
    explorer::GameRecord g;
    g.moves = c.moves;
    bytes.clear();
    explorer::encode_game(g, bytes);
    ASSERT_TRUE(explorer::decode_game(bytes.data(), bytes.size(), back));
    EXPECT_EQ(back.moves, c.moves);
    // With no tags set, a record that keeps its text takes at least 12 bytes more than the text,
    // so a smaller one shows that the numbers were dropped. For "1. e4 *", 7 characters long, the
    // record must stay below 19 bytes.
    EXPECT_EQ(bytes.size() < 12 + g.moves.size(), c.shorter);
  }
  // The roster tags are written even when unknown, with "?" as their value, while BlackElo, which
  // was not set, is left out.
  EXPECT_EQ(explorer::game_pgn(game),
            "[Event \"?\"]\n[Site \"?\"]\n[Date \"?\"]\n[Round \"?\"]\n[White \"Carlsen, M.\"]\n"
            "[Black \"Anand, \\\"V\\\"\"]\n[Result \"0-1\"]\n[WhiteElo \"2881\"]\n\n"
            "1.e4 c5 2.Nf3 d6 0-1\n");
}

std::string run_output(const std::string& command, int& status) {
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char block[4096];
  // Reads to the end before closing, so the command does not block on a full pipe or lose its
  // reader.
  for (size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) out.append(block, n);
  // This is a wait status: 0 means a clean exit with 0, but any other exit code has to be taken
  // out with WEXITSTATUS.
  status = pclose(pipe);
  return out;
}

// ---- The folder ------------------------------------------------------------------------------

TEST(ExplorerFolder, RefusesWhatIsNoDatabaseOfThisVersionAndLeavesItAlone) {
  TempDir dir;
  const std::string pgn = dir.file("g.pgn");
  testing_support::write_file(pgn, "[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 1-0\n");
  // A build that adds nothing to a new folder leaves no folder, and an empty one empty.
  const std::string none = dir.file("none.pgn");
  testing_support::write_file(none, "no games here\n");
  EXPECT_EQ(build(dir.file("new"), {none}, 1), explorer::BuildStatus::NOTHING_ADDED);
  EXPECT_FALSE(std::filesystem::exists(dir.file("new")));
  std::filesystem::create_directory(dir.file("empty"));
  EXPECT_EQ(build(dir.file("empty"), {none}, 1), explorer::BuildStatus::NOTHING_ADDED);
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("empty")));
  // A folder of other files.
  std::filesystem::create_directory(dir.file("other"));
  testing_support::write_file(dir.file("other/notes.txt"), "mine");
  std::string message;
  EXPECT_EQ(build(dir.file("other"), {pgn}, 1, nullptr, explorer::DEFAULT_BUFFER_PLIES, &message),
            explorer::BuildStatus::REFUSED);
  EXPECT_NE(message.find("is not an explorer database"), std::string::npos) << message;
  // Still just the one file: the refused build left nothing of its own in a folder that is not its
  // own.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("other")),
                          std::filesystem::directory_iterator()),
            1);
  // A database of another version: the first one's keys (19 bytes) and values, or a later one.
  ASSERT_EQ(build(dir.file("db"), {pgn}, 1), explorer::BuildStatus::DONE);
  const std::string g2 = dir.file("g2.pgn");
  // A game the database does not have yet, so that the refusals below cannot come from the check
  // for repeated input.
  testing_support::write_file(g2, "[Result \"0-1\"]\n\n1. d4 d5 0-1\n");
  for (const std::string version : {"1", "99"}) {
    testing_support::write_file(dir.file("db/KESTRUM-EXPLORER"),
                                "kestrum explorer database, version " + version + "\n");
    EXPECT_EQ(build(dir.file("db"), {g2}, 1, nullptr, explorer::DEFAULT_BUFFER_PLIES, &message),
              explorer::BuildStatus::REFUSED);
    // The comma is part of the search, so that version 1 is not found at the start of a longer
    // number.
    EXPECT_NE(message.find("version " + version + ","), std::string::npos) << message;
  }
  // Puts the right stamp back, as the rest of the test needs the database to be readable again.
  testing_support::write_file(
      dir.file("db/KESTRUM-EXPLORER"),
      "kestrum explorer database, version " + std::to_string(explorer::FORMAT_VERSION) + "\n");
  const auto before = contents(dir.file("db"));
  EXPECT_EQ(before.size(), contents(dir.file("db")).size());
  // The same games again, known by their content under another name; --force adds them.
  std::filesystem::copy_file(pgn, dir.file("copy.pgn"));
  EXPECT_EQ(build(dir.file("db"), {dir.file("copy.pgn")}, 1, nullptr,
                  explorer::DEFAULT_BUFFER_PLIES, &message),
            explorer::BuildStatus::REFUSED);
  EXPECT_NE(message.find("was added to"), std::string::npos) << message;
  EXPECT_TRUE(contents(dir.file("db")) == before);
  // A second build while one holds the lock.
  {
    // The block limits the life of the lock: it has to be released before the last build of this
    // test, which takes the same folder.
    bool busy = false;
    auto lock = explorer::BuildLock::take(dir.file("db"), busy);
    ASSERT_TRUE(lock);
    EXPECT_EQ(build(dir.file("db"), {g2}, 1, nullptr, explorer::DEFAULT_BUFFER_PLIES, &message),
              explorer::BuildStatus::REFUSED);
    EXPECT_NE(message.find("another build"), std::string::npos) << message;
  }
  EXPECT_TRUE(contents(dir.file("db")) == before);
  // The build refused under the other stamps and under the lock now goes through, so the refusals
  // left the database usable and did not record the file as added.
  EXPECT_EQ(build(dir.file("db"), {g2}, 1), explorer::BuildStatus::DONE);
}

// A first build stopped in a new folder leaves it marked unfinished, as it marks it before
// anything else: readers refuse it rather than answer "0 games", and the next build starts it
// again. (tools/explorer_crash_check.sh kills first builds at random moments.)
TEST(ExplorerFolder, FirstBuildStoppedIsRefusedAndBuiltAgain) {
  TempDir dir;
  const std::string pgn = dir.file("g.pgn");
  testing_support::write_file(pgn, "[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 1-0\n");
  ASSERT_EQ(build(dir.file("whole"), {pgn}, 1), explorer::BuildStatus::DONE);
  // A finished build takes its mark away; a mark left behind would make readers refuse a good
  // database.
  EXPECT_FALSE(std::filesystem::exists(dir.file("whole") + "/" + explorer::UNFINISHED_FILE));
  int version = 0;
  EXPECT_EQ(explorer::folder_state(dir.file("whole"), version), explorer::FolderState::DATABASE);
  // Stopped before its stamp (the mark alone), and stopped after its stamp and some tables.
  for (const bool stamped : {false, true}) {
    SCOPED_TRACE(stamped);
    const std::string folder = dir.file(stamped ? "stamped" : "marked");
    std::filesystem::create_directory(folder);
    testing_support::write_file(folder + "/" + explorer::UNFINISHED_FILE,
                                explorer::UNFINISHED_TEXT);
    if (stamped) {
      ASSERT_TRUE(explorer::stamp_folder(folder));
      // What RocksDB had begun: a database that cannot be opened as it stands.
      testing_support::write_file(folder + "/CURRENT", "MANIFEST-000007\n");
      testing_support::write_file(folder + "/MANIFEST-000007", "cut short");
    }
    // The mark counts for more than the stamp: the folder is unfinished even in the round where
    // the stamp is there too.
    EXPECT_EQ(explorer::folder_state(folder, version), explorer::FolderState::UNFINISHED);
    int status = 0;
    // Standard error is joined to the output because run_output reads only what comes through
    // standard output.
    const std::string said = run_output(
        std::string(KESTRUM_BOOK_BIN) + " --explorer '" + folder + "' stats 2>&1", status);
    EXPECT_NE(status, 0);
    EXPECT_NE(said.find("first build did not finish"), std::string::npos) << said;
    ASSERT_EQ(build(folder, {pgn}, 1), explorer::BuildStatus::DONE);
    EXPECT_EQ(explorer::folder_state(folder, version), explorer::FolderState::DATABASE);
    // Equality with a database built in a fresh folder shows that nothing of the broken start
    // remains in the new one.
    EXPECT_TRUE(contents(folder) == contents(dir.file("whole")));
  }
  // A file of that name with other text is someone else's: the folder is refused, not taken.
  std::filesystem::create_directory(dir.file("theirs"));
  testing_support::write_file(dir.file("theirs") + "/" + explorer::UNFINISHED_FILE, "mine");
  EXPECT_EQ(build(dir.file("theirs"), {pgn}, 1), explorer::BuildStatus::REFUSED);
  EXPECT_EQ(testing_support::read_file(dir.file("theirs") + "/" + explorer::UNFINISHED_FILE),
            "mine");
}

// ---- Books from the counts -------------------------------------------------------------------

TEST(ExplorerBook, EqualsTheKeepAllPolyglotBookOfTheSameGames) {
  TempDir dir;
  const std::string pgn = collection("engine-2k.pgn.zst", dir);
  // Fails rather than skips when the collection is not there, since this one belongs to the tests'
  // own data folder.
  ASSERT_FALSE(pgn.empty());
  ASSERT_EQ(build(dir.file("db"), {pgn}, 2), explorer::BuildStatus::DONE);
  struct Case {
    const char* options;
  };
  const Case cases[] = {{""}, {"--min-games 2"}, {"--weight games"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // The ply limit here has to match the one the database was built with, or positions beyond the
    // smaller limit would be in one book only.
    const std::string made = "cd '" + dir.path().string() + "' && " + KESTRUM_BIN +
                             " --pgn --polyglot kestrum.bin --keep-all --max-ply 50 --quiet " +
                             c.options + " '" + pgn + "' 2>/dev/null";
    ASSERT_EQ(std::system(made.c_str()), 0);
    const std::string asked = std::string(KESTRUM_BOOK_BIN) + " --explorer '" + dir.file("db") +
                              "' polyglot -o '" + dir.file("explorer.bin") + "' " + c.options +
                              " >/dev/null";
    ASSERT_EQ(std::system(asked.c_str()), 0);
    const std::string book = testing_support::read_file(dir.file("kestrum.bin"));
    // read_file gives an empty string for a file that is not there, so two missing books would
    // compare equal without this check.
    EXPECT_GT(book.size(), 1000u);
    EXPECT_TRUE(book == testing_support::read_file(dir.file("explorer.bin")));
  }
}

// ---- Asking it -------------------------------------------------------------------------------

// Tags written in Latin-1, as older exports write them, are UTF-8 in the JSON answer, which a
// client's JSON reader would otherwise refuse.
TEST(ExplorerCommands, JsonAnswerHoldsLatin1NamesAsUtf8) {
  TempDir dir;
  const std::string pgn = dir.file("latin1.pgn");
  // A hex escape runs as long as hex digits follow. It ends here because m is none; a name with a
  // letter from a to f in that place would need the literal split in two.
  testing_support::write_file(pgn,
                              "[White \"S\xe4misch, F\"]\n[Black \"Nimzowitsch\"]\n"
                              "[Result \"0-1\"]\n\n1. e4 e5 0-1\n");
  const std::string folder = dir.file("db");
  ASSERT_EQ(build(folder, {pgn}, 1), explorer::BuildStatus::DONE);
  int status = 0;
  const std::string json = run_output(
      std::string(KESTRUM_BOOK_BIN) + " --explorer '" + folder + "' probe --moves e4 --json",
      status);
  EXPECT_EQ(status, 0);
  // The single Latin-1 byte E4 has become the two bytes C3 A4.
  EXPECT_NE(json.find("\"name\":\"S\xc3\xa4misch, F\""), std::string::npos) << json;
  EXPECT_TRUE(book::is_utf8(json)) << json;
}

TEST(ExplorerCommands, ProbeGameAndStatsAnswerFromTheDatabase) {
  TempDir dir;
  const std::string pgn = collection("engine-2k.pgn.zst", dir);
  ASSERT_FALSE(pgn.empty());
  const std::string folder = dir.file("db");
  ASSERT_EQ(build(folder, {pgn}, 2), explorer::BuildStatus::DONE);
  const std::string book = std::string(KESTRUM_BOOK_BIN) + " --explorer '" + folder + "' ";
  int status = 0;
  // The totals after 1. e4 c5 are those of the count, the position named as the data set names
  // it, the moves most played first.
  const std::string text = testing_support::read_file(pgn);
  const std::string json = run_output(book + "probe --moves e4 c5 --json", status);
  EXPECT_EQ(status, 0);
  chess::Position pos;
  // Replays the two moves on the rules core to get the position's key, independently of how the
  // command reads its --moves.
  pos.set_up_as(chess::Position::initial());
  chess::Move m;
  ASSERT_TRUE(pos.find_move("e4", m));
  pos.make_move(m);
  ASSERT_TRUE(pos.find_move("c5", m));
  pos.make_move(m);
  const explorer::PositionKey key = explorer::position_key(pos);
  const Reference ref = count_games(text, explorer::DEFAULT_PLY_LIMIT, EVERY_GAME);
  RefCounts total;
  for (const auto& [k, c] : ref.counts) {
    // The answer adds up all moves, speeds, rating groups and months of the position, so the
    // records of the count are summed over these too. Unfinished games are not among the totals
    // printed first.
    if (!(k.position == key)) continue;
    total.white += c.white;
    total.draws += c.draws;
    total.black += c.black;
  }
  const std::string head = "{\"white\":" + std::to_string(total.white) +
                           ",\"draws\":" + std::to_string(total.draws) +
                           ",\"black\":" + std::to_string(total.black) + ",\"moves\":[";
  EXPECT_EQ(json.compare(0, head.size(), head), 0) << json.substr(0, 200);
  // The two closing braces are part of the search: the opening must be the last member of the
  // answer.
  EXPECT_NE(json.find("\"opening\":{\"eco\":\"B20\",\"name\":\"Sicilian Defense\"}}"),
            std::string::npos)
      << json.substr(json.size() - 200);
  EXPECT_NE(json.find("\"topGames\":[{\"uci\":"), std::string::npos);
  // Moves may also be given with their numbers, as in "1.e4", and the plain table must begin with
  // the opening's line.
  const std::string table = run_output(book + "probe --moves 1.e4 c5 --speeds none", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(table.rfind("opening B20 Sicilian Defense\ngames ", 0), 0u) << table;
  // No game of engine-2k has a time control: blitz holds none.
  EXPECT_NE(run_output(book + "probe --speeds blitz", status).find("no game"), std::string::npos);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // Ids start at 0, so the 2000th game, whose Round tag is 2000, has id 1999, and id 2000 is the
  // first that does not exist.
  const std::string game = run_output(book + "game 1999", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(game.rfind("[Event \"Engine games\"]\n", 0), 0u) << game;
  EXPECT_NE(game.find("[Round \"2000\"]"), std::string::npos);
  run_output(book + "game 2000 2>/dev/null", status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string stats = run_output(book + "stats", status);
  EXPECT_EQ(stats.rfind("games           2000\n", 0), 0u) << stats;
  run_output(book + "probe --ratings 1234x 2>/dev/null", status);
  // The exit codes keep two cases apart: 1 for a sound question without an answer, 2 for an option
  // that cannot be read.
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
