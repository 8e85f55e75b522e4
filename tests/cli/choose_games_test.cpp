// SPDX-License-Identifier: MIT
// The choice of games, run as a user runs it: the engine games with tags added for every option,
// built on one thread and on many (the same books and notes), and the selections of --min-elo and
// --tag against those of pgn-extract's tag criteria piped into kestrum --pgn.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "cli/run_binary.h"

namespace {

using testing_support::read_file;
using testing_support::RunResult;
using testing_support::TempDir;

constexpr const char* PGN_EXTRACT = "/usr/games/pgn-extract";

// The engine games with the tags that the options test, varied from game to game with the edge
// cases among them: ratings missing, "?" or empty; time controls of every speed, "-", "?" and
// none; dates with "??" parts or none known; a player whose name comes in several cases; titles
// BOT; an Event with escaped quotes.
std::string tagged_games(const std::string& engine_pgn) {
  std::istringstream in(engine_pgn);
  std::string out;
  std::string line;
  long game = -1;
  const char* const TIME_CONTROLS[] = {"60+0", "180+2",   "600+5", "1800+0",
                                       "-",    "1/86400", "?",     "15+0"};
  while (std::getline(in, line)) {
    if (line.rfind("[Event ", 0) == 0) {
      ++game;
      if (game % 23 == 0) line = "[Event \"The \\\"Big\\\" one\"]";
    } else if (line.rfind("[White ", 0) == 0 && game % 7 == 0) {
      line = game % 14 == 0 ? "[White \"ann Smith\"]" : "[White \"ANN SMITH\"]";
    } else if (line.rfind("[Black ", 0) == 0 && game % 7 == 3) {
      line = "[Black \"Ann Smith\"]";
    } else if (line.rfind("[Result ", 0) == 0) {
      const long g = game;
      if (g % 9 != 0) {
        const std::string elo = g % 9 == 1   ? "?"
                                : g % 9 == 2 ? ""
                                             : std::to_string(1000 + (g * 7919) % 2000);
        out += "[WhiteElo \"" + elo + "\"]\n";
      }
      out += "[BlackElo \"" + (g % 11 == 0 ? "?" : std::to_string(1000 + (g * 104729) % 2000)) +
             "\"]\n";
      if (g % 13 != 0) out += "[TimeControl \"" + std::string(TIME_CONTROLS[g % 8]) + "\"]\n";
      std::string date = std::to_string(2015 + g % 10) + "." + (g % 12 < 9 ? "0" : "") +
                         std::to_string(g % 12 + 1) + "." + (g % 28 < 9 ? "0" : "") +
                         std::to_string(g % 28 + 1);
      if (g % 17 == 0) date = std::to_string(2015 + g % 10) + ".??.??";
      if (g % 19 == 0) date = "????.??.??";
      out += "[UTCDate \"" + date + "\"]\n";
      out +=
          "[ECO \"" + std::string(1, "ABCDE"[g % 5]) + std::to_string(10 + (g * 31) % 90) + "\"]\n";
      if (g % 10 == 3) out += "[WhiteTitle \"BOT\"]\n";
      if (g % 10 == 7) out += "[BlackTitle \"BOT\"]\n";
      if (g % 10 == 5) out += "[WhiteTitle \"GM\"]\n";
    }
    out += line;
    out += '\n';
  }
  return out;
}

struct Build {
  RunResult run;
  std::string book;
};

// Builds from the file input_path on standard input, which kestrum maps, or through a pipe.
Build build(const std::string& input_path, const std::string& args, int threads,
            const std::string& book_name = "sbook.morvane", bool pipe = false) {
  TempDir dir;
  Build b;
  const std::string threads_set = "KESTRUM_THREADS=" + std::to_string(threads);
  b.run = pipe ? testing_support::run_program_on_file(KESTRUM_BIN, dir.path().string(), args,
                                                      "/dev/stdin",
                                                      "cat '" + input_path + "' | " + threads_set)
               : testing_support::run_program_on_file(KESTRUM_BIN, dir.path().string(), args,
                                                      input_path, threads_set);
  b.run.out = testing_support::without_progress(b.run.out, true);
  b.book = read_file(dir.file(book_name));
  return b;
}

// The tagged engine games in a file of dir.
std::string tagged_file(const TempDir& dir) {
  const std::string source = testing_support::collection("engine-2k.pgn.zst");
  const std::string plain = dir.file("engine.pgn");
  if (std::system(("zstd -dcq '" + source + "' > '" + plain + "'").c_str()) != 0) return "";
  const std::string tagged = dir.file("tagged.pgn");
  testing_support::write_file(tagged, tagged_games(read_file(plain)));
  return tagged;
}

// The number that stands before text in err.
long count_before(const std::string& err, const std::string& text) {
  const size_t at = err.find(text);
  if (at == std::string::npos) return -1;
  size_t start = err.rfind(' ', at - 1);
  start = start == std::string::npos ? 0 : start + 1;
  return std::atol(err.c_str() + start);
}

TEST(ChooseGames, EveryOptionGivesTheSameBookAndNotesOnOneAndManyThreads) {
  TempDir dir;
  const std::string games = tagged_file(dir);
  ASSERT_FALSE(games.empty());
  const char* const CHOICES[] = {
      "--min-elo 2000",
      "--max-elo 1500",
      "--speed blitz,rapid",
      "--speed correspondence --speed ultrabullet",
      "--since 2020",
      "--until 2017.06",
      "--since 2018.03.05 --until 2021",
      "--player 'ann smith'",
      "--player 'Ann Smith' --color black",
      "--tag 'ECO>=B20' --tag 'ECO<=C50'",
      "--tag 'Event~\"Big'",
      "--no-bots",
      "--min-elo 1200 --speed bullet,blitz,rapid,classical --since 2016 --no-bots "
      "--tag 'ECO!=A10'",
  };
  for (const char* choice : CHOICES) {
    SCOPED_TRACE(choice);
    const std::string args = std::string("--pgn --explain ") + choice + " 20000";
    const Build single = build(games, args, 1);
    ASSERT_EQ(single.run.status, 0) << single.run.err;
    // Some games are passed over, some chosen, and some of their moves reach the book.
    EXPECT_NE(single.run.err.find("  passed over by --"), std::string::npos) << single.run.err;
    EXPECT_GT(count_before(single.run.err, " games ended (standard PGN reader)"), 0);
    EXPECT_FALSE(single.book.empty());
    for (const bool pipe : {false, true}) {
      SCOPED_TRACE(pipe ? "8 threads, through a pipe" : "8 threads");
      const Build multi = build(games, args, 8, "sbook.morvane", pipe);
      EXPECT_EQ(multi.run.status, 0);
      EXPECT_EQ(multi.run.out, single.run.out);
      EXPECT_EQ(multi.run.err, single.run.err);
      EXPECT_TRUE(multi.book == single.book) << "books differ";
    }
  }
  // A polyglot book alike.
  const std::string args = "--pgn --polyglot book.bin --player 'ANN smith' --speed blitz 20000";
  const Build single = build(games, args, 1, "book.bin");
  const Build multi = build(games, args, 8, "book.bin");
  ASSERT_EQ(single.run.status, 0);
  EXPECT_FALSE(single.book.empty());
  EXPECT_EQ(multi.run.err, single.run.err);
  EXPECT_TRUE(multi.book == single.book) << "polyglot books differ";
}

// A choice that keeps every game changes nothing of the book or the reports.
TEST(ChooseGames, AChoiceOfEveryGameGivesThePlainBook) {
  TempDir dir;
  const std::string games = tagged_file(dir);
  ASSERT_FALSE(games.empty());
  const Build plain = build(games, "--pgn 100000", 4);
  ASSERT_EQ(plain.run.status, 0);
  // Every game has a Round number, an ECO code and the Site "?".
  const Build kept = build(games, "--pgn --tag 'Round>=1' --tag 'ECO~' --tag 'Site=?' 100000", 4);
  EXPECT_EQ(kept.run.err, "");
  EXPECT_EQ(kept.run.out, plain.run.out);
  EXPECT_TRUE(kept.book == plain.book) << "books differ";
}

// pgn-extract's tag criteria (-t) choose the same games as --min-elo and --tag: the book of its
// output equals the book that kestrum chose itself.
TEST(ChooseGames, MinEloAndTagChooseWhatPgnExtractChooses) {
  if (!std::filesystem::exists(PGN_EXTRACT)) GTEST_SKIP() << PGN_EXTRACT << " is not installed";
  TempDir dir;
  const std::string games = tagged_file(dir);
  ASSERT_FALSE(games.empty());
  struct Case {
    const char* options;
    const char* criteria;  // pgn-extract's tag file
  };
  const Case CASES[] = {
      {"--min-elo 2000", "WhiteElo >= \"2000\"\nBlackElo >= \"2000\"\n"},
      {"--min-elo 1500", "WhiteElo >= \"1500\"\nBlackElo >= \"1500\"\n"},
      {"--max-elo 1800", "WhiteElo <= \"1800\"\nBlackElo <= \"1800\"\n"},
      // pgn-extract's NAME "VALUE" matches the values that begin with VALUE: the same for ECO
      // codes, all of three characters. Its other operators on text differ from the order of
      // bytes (ECO >= "B20" with ECO <= "C50" takes only B20, C50 and B200).
      {"--tag 'ECO=B41'", "ECO \"B41\"\n"},
      {"--tag 'WhiteElo>=1800' --tag 'BlackElo<1200'",
       "WhiteElo >= \"1800\"\nBlackElo < \"1200\"\n"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.options);
    testing_support::write_file(dir.file("criteria"), c.criteria);
    const std::string chosen = dir.file("chosen.pgn");
    const std::string extract = std::string(PGN_EXTRACT) + " -s -t '" + dir.file("criteria") +
                                "' -o '" + chosen + "' '" + games + "' 2>/dev/null";
    ASSERT_EQ(std::system(extract.c_str()), 0);
    const Build theirs = build(chosen, "--pgn 20000", 4);
    const Build ours = build(games, std::string("--pgn ") + c.options + " 20000", 4);
    ASSERT_EQ(ours.run.status, 0);
    EXPECT_EQ(ours.run.out, theirs.run.out);
    EXPECT_EQ(ours.run.out.find(" in 0 games"), std::string::npos);
    EXPECT_TRUE(ours.book == theirs.book) << "books differ";
  }
}

}  // namespace

namespace {

// --player as people type it, and the nearest names when it finds nobody.
TEST(ChooseGames, PlayerIsFoundAsTypedAndANameThatFindsNobodyGetsTheNearest) {
  const auto game = [](const char* white, const char* black) {
    return std::string("[White \"") + white + "\"]\n[Black \"" + black +
           "\"]\n[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 1-0\n\n";
  };
  const std::string games = game("Caruana, Fabiano", "Carlsen, Magnus") +
                            game("Carlsen,M", "Caruana,F") +
                            game("Nakamura, Hikaru", "Caruana, Fabiano") +
                            game("S\xe4misch, Friedrich", "Nimzowitsch, Aron");
  struct Case {
    const char* player;
    const char* games;  // "parsed ... in N games"
    const char* note;   // the note on the player, "" for none
  };
  const Case CASES[] = {
      {"Caruana", "in 3 games", ""},
      {"caruana f", "in 3 games", ""},
      {"Fabiano Caruana", "in 3 games", ""},
      {"SAMISCH", "in 1 games", ""},
      {"S\xc3\xa4misch", "in 1 games", ""},
      {"Carauna", "in 0 games",
       "kestrum: no game has a player named \"Carauna\" (--player); the nearest names: \"Caruana, "
       "Fabiano\" (2 games), \"Caruana,F\" (1 game)\n"},
      {"Kasparov", "in 0 games",
       "kestrum: no game has a player named \"Kasparov\" (--player), nor a name near it\n"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.player);
    TempDir dir;
    const RunResult run = testing_support::run_program(
        KESTRUM_BIN, dir.path().string(), std::string("--pgn --player '") + c.player + "'", games);
    EXPECT_NE(run.out.find(c.games), std::string::npos) << run.out;
    const size_t note = run.err.find("kestrum: no game has a player");
    EXPECT_EQ(
        note == std::string::npos ? "" : run.err.substr(note, run.err.find('\n', note) + 1 - note),
        c.note);
  }
}

}  // namespace
