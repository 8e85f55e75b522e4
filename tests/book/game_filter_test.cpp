// SPDX-License-Identifier: MIT
// Choice of games: for each option a table of games (their tag lines) and whether the standard
// PGN reader, given the option, reads the game or passes it over and counts it under the option.
#include "book/read/game_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "book/cells/cell_buffer.h"
#include "book/input/input_source.h"
#include "book/read/pgn_reader.h"
#include "book/read/recorder.h"
#include "chess/position.h"

namespace {

using book::GameEnd;
using book::GameFilter;

// Game ends and filter causes share one enum, so the expected column of a table can name either
// kind. A chosen game has to play through to its 1-0 marker, which read_one checks.
constexpr GameEnd CHOSEN = GameEnd::RESULT_MARKER;  // the game was read, to its result marker

// Holds borrowed pointers only. The text behind tags has to stay alive until expect_choices
// returns, which matters for rows built from std::string.
struct Case {
  const char* tags;  // the tag lines before [Result "1-0"]
  GameEnd expected;  // CHOSEN, or the test that passed the game over
};

// What the reader made of one game with these tags under the filter: CHOSEN, or the cause it
// counted the game under. The game is followed by a chosen one, found behind it.
struct Reading {
  GameEnd choice;
  // Left empty when the game was passed over, so look at choice before relying on it.
  book::GameWeights weights;  // of the game, when chosen
};

// Runs a fresh reader over a text holding a single game. The filter acts inside read_result:
// either it reports the game, whose weights are then taken and whose moves are read, or it finds
// nothing and the reader's counters tell which test failed.
Reading read_one(const GameFilter& filter, const std::string& tags) {
  // The tags under test stand before the Result tag, so they have all gone by when the reader
  // reaches the result. The named string keeps the bytes passed by pointer alive through every
  // read below.
  const std::string text = tags + "[Result \"1-0\"]\n\n1. e4 e5 1-0\n\n";
  book::InputSource in(text.data(), text.size());
  book::PgnReader reader(in, &filter);
  // With just one game in the text, a zero here means that the filter passed it over and the input
  // ran out behind it.
  if (reader.read_result() == 0) {
    const book::ChoiceCounts& counts = reader.not_chosen();
    int total = 0;
    // If no counter was raised, this stays CHOSEN and the total is 0, so the check on the total
    // reports the problem even where a table expects CHOSEN.
    GameEnd cause = CHOSEN;
    for (int k = 0; k < book::CHOICE_KINDS; ++k) {
      total += int(counts.count[k]);
      // Counter k belongs to the enumerator k places after FIRST_CHOICE, so the cause is rebuilt
      // by adding the two. Were several counters set, the last would win, but the total would then
      // no longer be 1.
      if (counts.count[k] > 0) cause = GameEnd(int(book::FIRST_CHOICE) + k);
    }
    EXPECT_EQ(total, 1) << "a game passed over is counted once";
    return {cause, {}};
  }
  const book::GameWeights weights = reader.weights();
  chess::Position pos;
  // The recorder needs somewhere to send its cells; these tests look only at the weights and at
  // how the game ended, so the cells are dropped.
  struct NoCells final : book::CellSink {
    void add_cell(const book::Cell&) override {}
  } sink;
  book::MoveRecorder recorder(pos, sink);
  EXPECT_EQ(reader.read_game_moves(recorder), GameEnd::RESULT_MARKER);
  return {CHOSEN, weights};
}

// Each row gets its own reader through read_one, so no count carries over from one row to the
// next. The trace names the failing row by its tags, and the casts make a mismatch print as plain
// numbers.
void expect_choices(const GameFilter& filter, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tags);
    EXPECT_EQ(int(read_one(filter, c.tags).choice), int(c.expected));
  }
}

// Both limits are inclusive: 2600 passes a minimum of 2600 and 2599 does not. A rating that is
// absent, empty or not wholly a number, such as "2700?", fails the test whatever the other side's
// rating is.
TEST(GameFilter, MinAndMaxEloNeedBothRatingsAsNumbers) {
  GameFilter min;
  ASSERT_TRUE(min.set_min_elo("2600"));
  expect_choices(min, {
                          {"[WhiteElo \"2600\"]\n[BlackElo \"2750\"]\n", CHOSEN},
                          {"[WhiteElo \"2599\"]\n[BlackElo \"2750\"]\n", GameEnd::MIN_ELO},
                          {"[WhiteElo \"2700\"]\n[BlackElo \"2599\"]\n", GameEnd::MIN_ELO},
                          {"[WhiteElo \"2700\"]\n", GameEnd::MIN_ELO},
                          {"[WhiteElo \"2700\"]\n[BlackElo \"?\"]\n", GameEnd::MIN_ELO},
                          {"[WhiteElo \"2700\"]\n[BlackElo \"\"]\n", GameEnd::MIN_ELO},
                          {"[WhiteElo \"2700\"]\n[BlackElo \"2700?\"]\n", GameEnd::MIN_ELO},
                          {"[WhiteElo \"-\"]\n[BlackElo \"2700\"]\n", GameEnd::MIN_ELO},
                          {"[whiteelo \"2700\"]\n[blackelo \"2700\"]\n", GameEnd::MIN_ELO},
                          {"", GameEnd::MIN_ELO},
                      });
  // An unknown rating fails the maximum as well, although nothing shows it to be too high.
  GameFilter max;
  ASSERT_TRUE(max.set_max_elo("1500"));
  expect_choices(max, {
                          {"[WhiteElo \"1500\"]\n[BlackElo \"800\"]\n", CHOSEN},
                          {"[WhiteElo \"1501\"]\n[BlackElo \"800\"]\n", GameEnd::MAX_ELO},
                          {"[WhiteElo \"?\"]\n[BlackElo \"800\"]\n", GameEnd::MAX_ELO},
                          {"[BlackElo \"800\"]\n", GameEnd::MAX_ELO},
                      });
  // The minimum is tested first: 999 against 2001 breaks both limits and counts as MIN_ELO, while
  // 1999 against 2001 breaks only the maximum.
  GameFilter both;
  ASSERT_TRUE(both.set_min_elo("1000") && both.set_max_elo("2000"));
  expect_choices(both, {
                           {"[WhiteElo \"1000\"]\n[BlackElo \"2000\"]\n", CHOSEN},
                           {"[WhiteElo \"999\"]\n[BlackElo \"2001\"]\n", GameEnd::MIN_ELO},
                           {"[WhiteElo \"1999\"]\n[BlackElo \"2001\"]\n", GameEnd::MAX_ELO},
                       });
}

TEST(GameFilter, SpeedComesFromTheTimeControl) {
  struct SpeedCase {
    const char* time_control;
    bool known;
    book::Speed speed;
  };
  using enum book::Speed;
  // The rows agree with an estimate of base seconds plus 40 times the increment, with bounds at
  // 30, 180, 480 and 1500. So 120+1 gives 160, still bullet; 300+3 gives 420, blitz; 900+15 gives
  // exactly 1500, classical. The rows on either side of a bound, such as 29 and 30+0, pin it down.
  const SpeedCase CASES[] = {
      {"15+0", true, ULTRABULLET},
      {"0+0", true, ULTRABULLET},
      {"29", true, ULTRABULLET},
      {"30+0", true, BULLET},
      {"0+1", true, BULLET},
      {"120+1", true, BULLET},
      {"179+0", true, BULLET},
      {"180+0", true, BLITZ},
      {"180+2", true, BLITZ},
      {"300+3", true, BLITZ},
      {"480+0", true, RAPID},
      {"600+5", true, RAPID},
      {"1499", true, RAPID},
      {"1500+0", true, CLASSICAL},
      {"900+15", true, CLASSICAL},
      {"40/7200:3600", true, CLASSICAL},
      {"*180", true, BLITZ},
      {"-", true, CORRESPONDENCE},
      {"1/86400", true, CORRESPONDENCE},
      {"1/259200", true, CORRESPONDENCE},
      {"1 in 2 days", true, CORRESPONDENCE},
      {"1 in 0.5 days", true, CORRESPONDENCE},
      {"?", false, BLITZ},
      {"", false, BLITZ},
      {"180+", false, BLITZ},
      {"3 min", false, BLITZ},
      {"+2", false, BLITZ},
  };
  for (const SpeedCase& c : CASES) {
    SCOPED_TRACE(c.time_control);
    book::Speed speed = BLITZ;
    ASSERT_EQ(book::speed_of_time_control(c.time_control, speed), c.known);
    // The speed is compared only for a time control that was understood; in rows with known false
    // the speed column carries no meaning.
    if (c.known) {
      EXPECT_EQ(int(speed), int(c.speed));
    }
  }

  // A time control that cannot be understood, or is missing, belongs to no speed and so fails
  // whatever list was given.
  GameFilter filter;
  ASSERT_TRUE(filter.add_speeds("blitz,correspondence"));
  expect_choices(filter, {
                             {"[TimeControl \"180+2\"]\n", CHOSEN},
                             {"[TimeControl \"-\"]\n", CHOSEN},
                             {"[TimeControl \"1 in 3 days\"]\n", CHOSEN},
                             {"[TimeControl \"60+0\"]\n", GameEnd::SPEED},
                             {"[TimeControl \"?\"]\n", GameEnd::SPEED},
                             {"[TimeControl \"\"]\n", GameEnd::SPEED},
                             {"", GameEnd::SPEED},
                         });
  // A second list adds its speeds.
  ASSERT_TRUE(filter.add_speeds("bullet"));
  expect_choices(filter, {{"[TimeControl \"60+0\"]\n", CHOSEN}});
  // An empty list, an unknown word, a trailing comma, a capital letter and a space between names
  // are all refused. Each string meets a new filter, so no earlier list affects the outcome.
  for (const char* bad : {"", "fast", "blitz,", "Blitz", "blitz rapid"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(GameFilter().add_speeds(bad));
  }
}

TEST(GameFilter, DatesCompareByTheirKnownParts) {
  GameFilter since;
  ASSERT_TRUE(since.set_since("2023.06.15"));
  expect_choices(since, {
                            {"[Date \"2023.06.15\"]\n", CHOSEN},
                            {"[Date \"2023.06.14\"]\n", GameEnd::SINCE},
                            {"[Date \"2023.06.??\"]\n", CHOSEN},
                            {"[Date \"2023.05.??\"]\n", GameEnd::SINCE},
                            {"[Date \"2023.??.??\"]\n", CHOSEN},
                            {"[Date \"2022.??.??\"]\n", GameEnd::SINCE},
                            {"[Date \"2024\"]\n", CHOSEN},
                            {"[Date \"????.??.??\"]\n", GameEnd::SINCE},
                            {"[Date \"?\"]\n", GameEnd::SINCE},
                            {"", GameEnd::SINCE},
                            // UTCDate first; Date only when UTCDate tells no year.
                            {"[Date \"2023.06.14\"]\n[UTCDate \"2023.06.15\"]\n", CHOSEN},
                            {"[UTCDate \"2023.06.14\"]\n[Date \"2023.06.15\"]\n", GameEnd::SINCE},
                            {"[UTCDate \"????.??.??\"]\n[Date \"2023.07.01\"]\n", CHOSEN},
                        });
  // A limit given as a year alone takes in that whole year, so 2020.12.31 is still within "2020".
  GameFilter until;
  ASSERT_TRUE(until.set_until("2020"));
  expect_choices(until, {
                            {"[Date \"2020.12.31\"]\n", CHOSEN},
                            {"[Date \"2021.01.01\"]\n", GameEnd::UNTIL},
                            {"[Date \"2019.??.??\"]\n", CHOSEN},
                            {"[Date \"????.??.??\"]\n", GameEnd::UNTIL},
                        });
  // The same month as both limits selects exactly that month, and a dash serves as separator as
  // well as a dot. An empty date fails both limits and is counted under SINCE, the first tested.
  GameFilter month;
  ASSERT_TRUE(month.set_since("2020-03") && month.set_until("2020.03"));
  expect_choices(month, {
                            {"[Date \"2020.03.31\"]\n", CHOSEN},
                            {"[Date \"2020.04.01\"]\n", GameEnd::UNTIL},
                            {"[Date \"2020.02.29\"]\n", GameEnd::SINCE},
                            {"[Date \"\"]\n", GameEnd::SINCE},
                        });
  // A year needs four digits and a month two, months run from 01 and days stop short of 32, and
  // nothing may stand before the date or trail behind it.
  for (const char* bad : {"", "20", "2020.1", "2020.13", "2020.00", "2020.01.32", "2020.01.01.",
                          "2020/01", "x2020"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(GameFilter().set_since(bad));
  }
}

TEST(GameFilter, PlayerIsMatchedInAnyCaseAndOnlyTheirMovesScore) {
  GameFilter player;
  ASSERT_TRUE(player.set_player("Magnus"));
  // Kept as named strings because the rows below store their c_str() pointers and the later checks
  // use them again.
  const std::string as_white = "[White \"magnus\"]\n[Black \"Hikaru\"]\n";
  const std::string as_black = "[White \"Hikaru\"]\n[Black \"MAGNUS\"]\n";
  expect_choices(player, {
                             {as_white.c_str(), CHOSEN},
                             {as_black.c_str(), CHOSEN},
                             {"[White \"Magnus C\"]\n[Black \"Hikaru\"]\n", GameEnd::PLAYER},
                             {"[White \"Magnu\"]\n[Black \"?\"]\n", GameEnd::PLAYER},
                             {"[Black \"Hikaru\"]\n", GameEnd::PLAYER},
                             {"[Event \"Magnus\"]\n", GameEnd::PLAYER},
                         });
  // scored_sides is a set of colour bits: the side the player had, or both bits joined when the
  // name stands on both sides.
  EXPECT_EQ(read_one(player, as_white).weights.scored_sides, chess::WHITE);
  EXPECT_EQ(read_one(player, as_black).weights.scored_sides, chess::BLACK);
  EXPECT_EQ(read_one(player, "[White \"Magnus\"]\n[Black \"magnus\"]\n").weights.scored_sides,
            chess::WHITE | chess::BLACK);

  // A copy, so adding a colour here leaves the first filter as it was.
  GameFilter black = player;
  ASSERT_TRUE(black.set_color("black"));
  // Colour words are case-sensitive, unlike player names. The refused call leaves the earlier
  // "black" in force, as the choices below show.
  EXPECT_FALSE(black.set_color("Black"));
  // The name is tested before the colour: a game without the player counts as PLAYER, and only one
  // where the player had the other side counts as COLOR.
  expect_choices(black, {
                            {as_black.c_str(), CHOSEN},
                            {as_white.c_str(), GameEnd::COLOR},
                            {"[White \"x\"]\n[Black \"y\"]\n", GameEnd::PLAYER},
                        });
  // Playing both sides, the player scores the colour asked for.
  EXPECT_EQ(read_one(black, "[White \"Magnus\"]\n[Black \"magnus\"]\n").weights.scored_sides,
            chess::BLACK);
  // Without --player, every side scores.
  EXPECT_EQ(read_one(GameFilter(), as_white).weights.scored_sides, chess::WHITE | chess::BLACK);
}

TEST(GameFilter, TagTestsCompareNumbersAsNumbersAndTextAsText) {
  struct TagCase {
    const char* test;
    const char* tags;
    bool chosen;
  };
  // A test is a tag name, an operator and a value, with spaces around the operator ignored and a
  // pair of quotes around the whole value removed. A lone opening quote, as in the "Imm row,
  // belongs to the value. Two numbers compare by value, so "10.0" equals 10; against a number, a
  // tag that is none fails every order test here but satisfies !=.
  const TagCase CASES[] = {
      {"Event~Rated", "[Event \"Rated Blitz game\"]\n", true},
      {"Event~Rated", "[Event \"Casual rated game\"]\n", false},  // ~ minds case
      {"Event~Rated", "", false},
      {"Event = Rated Blitz game", "[Event \"Rated Blitz game\"]\n", true},
      {"Event=\"Rated Blitz game\"", "[Event \"Rated Blitz game\"]\n", true},
      {"Event=Rated", "[Event \"Rated Blitz game\"]\n", false},
      {"Event!=Rated", "[Event \"Rated Blitz game\"]\n", true},
      {"Event!=Rated", "", false},  // a game without the tag passes no test on it
      {"Event=", "[Event \"\"]\n", true},
      {"Event=\"=x\"", "[Event \"=x\"]\n", true},  // quoted, a value may begin with '='

      // A value with escaped quotes and backslashes compares as the text it stands for.
      {"Event=The \"Immortal\" \\ game", "[Event \"The \\\"Immortal\\\" \\\\ game\"]\n", true},
      {"Event~\"Imm", "[Event \"The \\\"Immortal\\\" game\"]\n", true},
      {"ECO>=B20", "[ECO \"B20\"]\n", true},
      {"ECO>=B20", "[ECO \"B99\"]\n", true},
      {"ECO>=B20", "[ECO \"A99\"]\n", false},
      {"ECO<B20", "[ECO \"B19\"]\n", true},
      {"ECO<B20", "[ECO \"?\"]\n", true},  // text: '?' sorts before 'B'
      // Numbers: 9 < 10, though "9" > "10" as text.
      {"PlyCount<10", "[PlyCount \"9\"]\n", true},
      {"PlyCount<10", "[PlyCount \"10\"]\n", false},
      {"PlyCount<=10", "[PlyCount \"10\"]\n", true},
      {"PlyCount>10", "[PlyCount \"100\"]\n", true},
      {"PlyCount>10.5", "[PlyCount \"11\"]\n", true},
      {"PlyCount=10", "[PlyCount \"10.0\"]\n", true},
      {"PlyCount>10", "[PlyCount \"?\"]\n", false},  // no number is in an order with one
      {"PlyCount<10", "[PlyCount \"\"]\n", false},
      {"PlyCount!=10", "[PlyCount \"?\"]\n", true},
      {"Round>-1", "[Round \"-\"]\n", false},
      {"Round>-1", "[Round \"0\"]\n", true},
      // Tag names are matched exactly, as PGN writes them.
      {"eco=B20", "[ECO \"B20\"]\n", false},
      {"White~Carl", "[WhiteElo \"Carlsen\"]\n", false},
      // A tag whose name is longer than the filter reads is not taken for a shorter one.
      {"Event=x", "[EventEventEventEventEventEventEventEventEvent \"x\"]\n", false},
  };
  for (const TagCase& c : CASES) {
    SCOPED_TRACE(std::string(c.test) + " on " + c.tags);
    // A new filter for each row, since tests added to one filter pile up and must all hold.
    GameFilter filter;
    ASSERT_TRUE(filter.add_tag_test(c.test));
    EXPECT_EQ(int(read_one(filter, c.tags).choice), int(c.chosen ? CHOSEN : GameEnd::TAG));
  }
  // Every test given must hold.
  GameFilter range;
  // B33 lies within both bounds, C00 breaks the upper and A00 the lower. Both failures share the
  // one cause TAG, which does not tell which test failed.
  ASSERT_TRUE(range.add_tag_test("ECO>=B20") && range.add_tag_test("ECO<=B99"));
  expect_choices(range, {
                            {"[ECO \"B33\"]\n", CHOSEN},
                            {"[ECO \"C00\"]\n", GameEnd::TAG},
                            {"[ECO \"A00\"]\n", GameEnd::TAG},
                        });
  // An operator character after the operator is a slip ("=>" for ">="), unless quoted.
  for (const char* bad :
       {"", "Event", "Event Rated", "=Rated", "Ev ent=x", "WhiteElo => 1800", "WhiteElo =< 1800",
        "WhiteElo>>1800", "Event==x", "Event=~x", "Event~=x", "Event = !x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(GameFilter().add_tag_test(bad));
  }
}

// One bot on either side is enough. Only the title tags matter: a player merely named BOT is kept,
// and so is a game without titles.
TEST(GameFilter, NoBotsPassesOverGamesOfBotAccounts) {
  GameFilter filter;
  filter.set_no_bots();
  expect_choices(filter, {
                             {"[WhiteTitle \"BOT\"]\n", GameEnd::BOTS},
                             {"[WhiteTitle \"GM\"]\n[BlackTitle \"BOT\"]\n", GameEnd::BOTS},
                             {"[WhiteTitle \"GM\"]\n[BlackTitle \"IM\"]\n", CHOSEN},
                             {"[White \"BOT\"]\n", CHOSEN},
                             {"", CHOSEN},
                         });
}

// The rows fix the order of the tests as rating, speed, player, tag, bots. The row without ratings
// also has a wrong speed and player, yet counts as MIN_ELO.
TEST(GameFilter, AGameIsCountedUnderTheFirstTestItFails) {
  GameFilter filter;
  ASSERT_TRUE(filter.set_min_elo("2000") && filter.add_speeds("blitz") && filter.set_player("a") &&
              filter.add_tag_test("Event~x"));
  filter.set_no_bots();
  // Passes every test. The rows below append tags to it, and a repeated tag replaces the earlier
  // value: adding White "c" after White "A" makes the player test fail.
  const std::string good =
      "[White \"A\"]\n[Black \"b\"]\n[WhiteElo \"2100\"]\n[BlackElo \"2200\"]\n"
      "[TimeControl \"300+0\"]\n[Event \"xx\"]\n";
  // The strings joined inside this call live until the whole call has finished, which keeps their
  // c_str() pointers valid. Moving the table into a variable of its own would leave those pointers
  // dangling.
  expect_choices(filter,
                 {
                     {good.c_str(), CHOSEN},
                     {"[TimeControl \"1\"]\n[White \"c\"]\n", GameEnd::MIN_ELO},
                     {(good + "[TimeControl \"1\"]\n[White \"c\"]\n").c_str(), GameEnd::SPEED},
                     {(good + "[White \"c\"]\n").c_str(), GameEnd::PLAYER},
                     {(good + "[Event \"y\"]\n[WhiteTitle \"BOT\"]\n").c_str(), GameEnd::TAG},
                     {(good + "[WhiteTitle \"BOT\"]\n").c_str(), GameEnd::BOTS},
                 });
}

// The games not chosen are passed over unread: a set-up game among them is still counted as
// one, and the games chosen are read as they would be without a filter.
TEST(GameFilter, GamesPassedOverAreCountedAndTheOthersReadAlike) {
  const std::string text =
      "[Round \"1\"]\n[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 1-0\n\n"
      "[Round \"2\"]\n[Result \"1-0\"]\n\n1. d4 {a [bracket] in a comment} d5 1-0\n\n"
      "[Round \"3\"]\n[SetUp \"1\"]\n[FEN \"8/8/8/8/8/8/8/K1k5 w - - 0 1\"]\n[Result \"*\"]\n\n"
      "1. Kb1 *\n\n"
      "[Round \"4\"]\n[Result \"0-1\"]\n\n1. c4 c5 0-1\n\n"
      "[Round \"5\"]\n[Result \"1/2-1/2\"]\n\n1. Nf3 Nf6 1/2-1/2\n";
  GameFilter filter;
  // Two exclusions on the same tag work together because both must hold: rounds 1, 3 and 5 get
  // past the filter, and round 3 is then passed over as a set-up game.
  ASSERT_TRUE(filter.add_tag_test("Round!=2") && filter.add_tag_test("Round!=4"));
  book::InputSource in(text.data(), text.size());
  book::PgnReader reader(in, &filter);
  chess::Position pos;
  struct NoCells final : book::CellSink {
    void add_cell(const book::Cell&) override {}
  } sink;
  book::MoveRecorder recorder(pos, sink);
  // What one call of read_result led to: the plies of the game found, or -1 at the end of the
  // input, and how many games were passed over on the way to it.
  struct Step {
    int plies;
    uint32_t set_up;
    uint32_t not_chosen;
  };
  std::vector<Step> steps;
  for (;;) {
    const int found = reader.read_result();
    // Counters are indexed from FIRST_CHOICE, the reverse of the sum in read_one. They are copied
    // before the moves are read, while they still describe the search that just ended.
    const uint32_t not_chosen =
        reader.not_chosen().count[int(GameEnd::TAG) - int(book::FIRST_CHOICE)];
    if (!found) {
      steps.push_back({-1, uint32_t(reader.passed_over().count[0]), not_chosen});
      break;
    }
    reader.read_game_moves(recorder);
    // The position starts afresh with each game, so ply is the length of this game alone: 3 and
    // then 2, not 5.
    steps.push_back({int(pos.ply), uint32_t(reader.passed_over().count[0]), not_chosen});
  }
  // Stops the test here if the count is off, since the lines below index the steps directly.
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].plies, 3);
  EXPECT_EQ(steps[0].not_chosen, 0u);
  // Round 2 (whose comment holds a '[') and 4 not chosen, round 3 a set-up game.
  EXPECT_EQ(steps[1].plies, 2);
  EXPECT_EQ(steps[1].set_up, 1u);
  // The counts cover one search, not the whole run: the 2 seen here is back to 0 in the next step,
  // where nothing stood between round 5 and the end.
  EXPECT_EQ(steps[1].not_chosen, 2u);
  EXPECT_EQ(steps[2].plies, -1);
  EXPECT_EQ(steps[2].not_chosen, 0u);
}

}  // namespace
