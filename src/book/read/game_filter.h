// SPDX-License-Identifier: MIT
// Choice of games: tests on a game's tags (ratings, speed, date, player, any tag, bot accounts)
// that decide, once its tag section is read and before any of its moves, whether it is read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "book/read/game_end.h"
#include "book/read/player_name.h"
#include "book/read/recorder.h"

namespace book {

// The values of the tags that a filter tests, as one game's tag section gave them.
class GameTags {
 public:
  static constexpr int SLOTS = 32;
  // A longer value keeps its first VALUE_SIZE - 1 bytes.
  static constexpr int VALUE_SIZE = 256;

  // Forgets every value: for the next tag section.
  void clear() { present_ = 0; }
  // Where the reader writes the value of slot, VALUE_SIZE bytes; then it calls keep(slot).
  char* room(int slot) { return values_[slot]; }
  // The value written at room(slot), zero-terminated, is the tag's.
  void keep(int slot) { present_ |= uint32_t(1) << slot; }
  // The value of slot, or nullptr when the game has no such tag.
  const char* value(int slot) const { return present_ >> slot & 1 ? values_[slot] : nullptr; }

 private:
  uint32_t present_ = 0;
  char values_[SLOTS][VALUE_SIZE];
};

// The speeds of the online servers, from the estimated duration of a game.
enum class Speed : uint8_t { ULTRABULLET, BULLET, BLITZ, RAPID, CLASSICAL, CORRESPONDENCE };

// The speed of a TimeControl value: "-" and the forms in days ("1/86400", "1 in 2 days") are
// correspondence; "base+increment" in seconds (or "base", or "moves/base+increment" for its first
// period) is classified by base + 40 x increment: ultrabullet under 30 s, bullet under 180, blitz
// under 480, rapid under 1500, classical from 1500. Returns false when the value tells no speed.
bool speed_of_time_control(const char* value, Speed& speed);

// A date, as an option gives it or a game's Date tag holds it, known to the year, the month or
// the day (precision 1, 2, 3; 0 when not known at all). A "??" part and the parts after it are
// unknown.
struct GameDate {
  int year = 0;
  int month = 0;
  int day = 0;
  int precision = 0;
};

// A date of the form YYYY, YYYY.MM or YYYY.MM.DD ('-' may stand for '.'), with a month from 1 to
// 12 and a day from 1 to 31. Returns false for any other text.
bool parse_option_date(const char* text, GameDate& date);
// The date of a tag value such as 2024.05.17, 2024.05.?? or ????.??.??; precision 0 when none.
GameDate parse_tag_date(const char* value);
// -1, 0 or 1 as a is before, within or after b, comparing only the parts that both know.
int compare_dates(const GameDate& a, const GameDate& b);

// Which games a run reads: every test given must hold. Set up from the command line, then only
// read, by the readers on every thread: the choice of a game depends on its tags alone.
class GameFilter {
 public:
  // Each setter takes an option's value and returns false when the value is not valid for it.
  bool set_min_elo(const char* text);
  bool set_max_elo(const char* text);
  // A comma-separated list of ultrabullet, bullet, blitz, rapid, classical, correspondence.
  bool add_speeds(const char* list);
  bool set_since(const char* text);
  bool set_until(const char* text);
  // A name as people type it: player_name_matches says which tags it matches. Returns false for
  // a name without a letter or digit.
  bool set_player(const char* name);
  // "white" or "black": the player's colour.
  bool set_color(const char* text);
  // "NAME OP VALUE" with OP one of = != < <= > >= ~ (blanks around OP allowed; VALUE may be
  // quoted, and must be when it begins with one of = ! < > ~, so that "=>" is no operator).
  bool add_tag_test(const char* text);
  void set_no_bots();
  // --repertoire: the opponents' moves of the player's games are kept too, as replies.
  void set_repertoire() { repertoire_ = true; }
  // Has the readers keep the value of the tag `name` for a caller that reads the tags of the
  // games chosen (PgnReader::tags), without testing it. Returns its slot, or -1 when every slot
  // is taken.
  int keep_tag(const char* name) { return slot_for(name); }

  // Whether any test is set; with none the filter chooses every game.
  bool active() const { return tested_ != 0; }
  // Bit k: a test of the cause FIRST_CHOICE + k is set.
  uint32_t tested() const { return tested_; }
  // Whether a test of this cause is set.
  bool tests(GameEnd cause) const { return tested_ >> (int(cause) - int(FIRST_CHOICE)) & 1; }
  // The names nearest to the player's, gathered from the games that did not match, or nullptr
  // without --player; their any_matched says whether a game matched.
  const NearestNames* nearest_names() const { return nearest_.get(); }
  const std::string& player() const { return player_; }
  // Whether the tests are complete: --color needs --player.
  bool complete() const { return color_ == 0 || !player_.empty(); }

  // The slot in which a reader keeps the value of the tag `name` (length bytes), or -1 when no
  // test reads that tag.
  int slot_of(const char* name, int length) const;
  // Whether the game whose tags are these is chosen. When it is, the weights' scored_sides are
  // narrowed to the player's colour for --player; when not, cause is the first test it failed, in
  // the order of the GameEnd causes.
  bool choose(const GameTags& tags, GameWeights& weights, GameEnd& cause) const;

 private:
  enum class Op : uint8_t { EQUAL, NOT_EQUAL, LESS, LESS_EQUAL, GREATER, GREATER_EQUAL, CONTAINS };
  struct TagTest {
    int slot;
    Op op;
    std::string value;
    bool numeric;  // value is a number, compared with the tag's as numbers
    double number;
  };

  bool set_elo_bound(const char* text, int64_t& bound, GameEnd cause);
  bool set_date_bound(const char* text, GameDate& bound, GameEnd cause);
  // The slot of a tag, given one when it has none yet.
  int slot_for(const std::string& name);
  void test(GameEnd cause) { tested_ |= 1u << (int(cause) - int(FIRST_CHOICE)); }
  static bool holds(const TagTest& test, const char* value);

  uint32_t tested_ = 0;  // bit k: a test of cause FIRST_CHOICE + k is set
  std::vector<std::string> slot_names_;
  int64_t min_elo_ = 0;
  int64_t max_elo_ = 0;
  uint32_t speeds_ = 0;  // bit s: Speed s is chosen
  GameDate since_;
  GameDate until_;
  std::string player_;
  std::shared_ptr<const FoldedName> wanted_;  // player_ folded
  std::shared_ptr<NearestNames> nearest_;
  int color_ = 0;  // chess::WHITE or chess::BLACK, 0 for either
  bool repertoire_ = false;
  std::vector<TagTest> tag_tests_;
  int white_elo_ = -1, black_elo_ = -1, time_control_ = -1, utc_date_ = -1, date_ = -1;
  int white_ = -1, black_ = -1, white_title_ = -1, black_title_ = -1;
};

}  // namespace book
