// SPDX-License-Identifier: MIT
// Choice of games: parsing the options' values once, and testing each game's tags against them
// without allocating, on whatever thread reads the game.
#include "book/read/game_filter.h"

#include <charconv>
#include <cstring>

#include "book/input/text_encoding.h"
#include "chess/position.h"

namespace book {

namespace {

// Longest name add_tag_test takes; a name of 41 characters makes the option invalid.
constexpr int MAX_TAG_NAME = 40;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A whole number of at most 9 digits and nothing else: what an Elo tag or option holds.
bool parse_count(const char* text, int64_t& value) {
  int digits = 0;
  value = 0;
  for (; is_digit(*text); ++text) {
    // Nine digits keep the value far inside int64_t. A tenth fails the whole text, leading zeros
    // included, and value then holds the digits read so far.
    if (++digits > 9) return false;
    value = value * 10 + (*text - '0');
  }
  return digits > 0 && *text == '\0';
}

// A decimal number, -12 or 3.5, and nothing else.
bool parse_number(const char* text, double& value) {
  const char* end = text + std::strlen(text);
  const char* p = text;
  if (p != end && (*p == '-' || *p == '+')) ++p;
  int digits = 0;
  for (; p != end && is_digit(*p); ++p) ++digits;
  if (p != end && *p == '.') {
    for (++p; p != end && is_digit(*p); ++p) ++digits;
  }
  // The form is checked by hand because from_chars would also take exponents, "inf" and "nan".
  // "5." and ".5" pass; "-" and "." have no digit and fail.
  if (digits == 0 || p != end) return false;
  // from_chars accepts a leading '-' but not a '+', so the plus is stepped over.
  if (*text == '+') ++text;
  return std::from_chars(text, end, value).ec == std::errc{};
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The word must be given in lower case, since only the text is folded. The inner loop stops at the
// text's terminator, which equals no character of word.
bool contains_ignoring_case(const char* text, const char* word) {
  const size_t n = std::strlen(word);
  for (; *text != '\0'; ++text) {
    size_t i = 0;
    while (i < n && lower(text[i]) == word[i]) ++i;
    if (i == n) return true;
  }
  return false;
}

// Digits from text on, at most max of them; the value, or -1 when there are none.
int64_t read_digits(const char*& text, int max = 18) {
  int64_t value = 0;
  int digits = 0;
  // Eighteen digits fit in int64_t. Digits beyond max stay unread at text, so the caller sees them
  // as the next character.
  for (; is_digit(*text) && digits < max; ++text, ++digits) value = value * 10 + (*text - '0');
  return digits == 0 ? -1 : value;
}

// Each bound belongs to the slower class: 179 seconds is BULLET, 180 is BLITZ.
Speed speed_of_duration(int64_t seconds) {
  if (seconds < 30) return Speed::ULTRABULLET;
  if (seconds < 180) return Speed::BULLET;
  if (seconds < 480) return Speed::BLITZ;
  if (seconds < 1500) return Speed::RAPID;
  return Speed::CLASSICAL;
}

// In the order of enum Speed: add_speeds turns an index here into the bit that choose looks up by
// int(speed).
constexpr const char* SPEED_NAMES[] = {"ultrabullet", "bullet",    "blitz",
                                       "rapid",       "classical", "correspondence"};

constexpr int64_t DAY = 86400;

}  // namespace

bool speed_of_time_control(const char* value, Speed& speed) {
  // Forms in days go first: "1 in 2 days" would otherwise be read as a base of 1 and fail at the
  // blank.
  if (std::strcmp(value, "-") == 0 || contains_ignoring_case(value, "day")) {
    speed = Speed::CORRESPONDENCE;
    return true;
  }
  const char* p = value;
  if (*p == '*') ++p;  // a sandglass: the base is all there is
  int64_t base = read_digits(p);
  if (base < 0) return false;
  if (*p == '/') {
    // Moves in a period: "40/7200", or a move a day as "1/86400".
    ++p;
    // The count of moves is dropped and the period's seconds become the base. Only this form is
    // compared with a day, so "1/86400" is CORRESPONDENCE while a bare "86400" is CLASSICAL.
    base = read_digits(p);
    if (base < 0) return false;
    if (base >= DAY) {
      speed = Speed::CORRESPONDENCE;
      return true;
    }
  }
  int64_t increment = 0;
  if (*p == '+') {
    ++p;
    increment = read_digits(p);
    if (increment < 0) return false;
  }
  // Later periods, after ':', do not change the speed.
  if (*p != '\0' && *p != ':') return false;
  // "180+2" gives 180 + 40 * 2 = 260, which is BLITZ.
  speed = speed_of_duration(base + 40 * increment);
  return true;
}

namespace {

// The date at text: a year of 4 digits, then up to two parts of 2 digits after a separator
// (a '.', or with dashes also a '-'), a month from 1 to 12 and a day from 1 to 31. Stops at
// the first part that is not one; end is where it stopped.
GameDate read_date(const char* text, bool dashes, const char*& end) {
  GameDate date;
  const char* p = text;
  const int64_t year = read_digits(p, 4);
  // With no year, end stays at the start and precision at 0, so an option is refused and a tag
  // counts as undated.
  end = text;
  if (year < 0 || p - text != 4) return date;
  date.year = int(year);
  date.precision = 1;
  end = p;
  for (int part = 0; part < 2 && (*p == '.' || (dashes && *p == '-')); ++part) {
    const char* from = ++p;
    const int64_t n = read_digits(p, 2);
    // end still points before the separator here. "2024.13" therefore stops at ".13" with
    // precision 1: a tag keeps its year, while an option fails on the text left over.
    if (n < 1 || p - from != 2 || n > (part == 0 ? 12 : 31)) break;
    (part == 0 ? date.month : date.day) = int(n);
    date.precision = part + 2;
    end = p;
  }
  return date;
}

}  // namespace

// Stricter than parse_tag_date: text left after the last good part makes it false. date is
// overwritten even then.
bool parse_option_date(const char* text, GameDate& date) {
  const char* end;
  date = read_date(text, true, end);
  return date.precision > 0 && *end == '\0';
}

GameDate parse_tag_date(const char* value) {
  const char* end;
  return read_date(value, false, end);
}

// A date known only to the year equals every date in that year, so an until of 2024 includes
// 2024.12.31. This makes it unfit for sorting: 2024.03 and 2024.05 both equal 2024 but not each
// other. A precision of 0 compares equal to anything, so choose turns undated games away first.
int compare_dates(const GameDate& a, const GameDate& b) {
  const int precision = a.precision < b.precision ? a.precision : b.precision;
  const int pa[] = {a.year, a.month, a.day};
  const int pb[] = {b.year, b.month, b.day};
  for (int i = 0; i < precision; ++i) {
    if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
  }
  return 0;
}

// Options that read the same tag share one slot, such as set_min_elo and a tag test on WhiteElo.
// Names are only appended, so a slot once handed out stays valid.
int GameFilter::slot_for(const std::string& name) {
  for (size_t i = 0; i < slot_names_.size(); ++i) {
    if (slot_names_[i] == name) return int(i);
  }
  if (slot_names_.size() >= size_t(GameTags::SLOTS)) return -1;
  slot_names_.push_back(name);
  return int(slot_names_.size()) - 1;
}

// The name is compared by length and bytes, so it needs no terminator; case counts.
int GameFilter::slot_of(const char* name, int length) const {
  for (size_t i = 0; i < slot_names_.size(); ++i) {
    const std::string& s = slot_names_[i];
    if (int(s.size()) == length && std::memcmp(s.data(), name, size_t(length)) == 0) {
      return int(i);
    }
  }
  return -1;
}

bool GameFilter::set_elo_bound(const char* text, int64_t& bound, GameEnd cause) {
  // Nothing is registered until the text parses, so a bad value sets no test, though bound may
  // have changed.
  if (!parse_count(text, bound)) return false;
  white_elo_ = slot_for("WhiteElo");
  black_elo_ = slot_for("BlackElo");
  test(cause);
  return true;
}

bool GameFilter::set_min_elo(const char* text) {
  return set_elo_bound(text, min_elo_, GameEnd::MIN_ELO);
}

bool GameFilter::set_max_elo(const char* text) {
  return set_elo_bound(text, max_elo_, GameEnd::MAX_ELO);
}

bool GameFilter::add_speeds(const char* list) {
  const char* p = list;
  for (;;) {
    const char* comma = std::strchr(p, ',');
    const size_t n = comma ? size_t(comma - p) : std::strlen(p);
    int found = -1;
    for (int s = 0; s < int(std::size(SPEED_NAMES)); ++s) {
      // Equal lengths are required, so a prefix such as "rap" names no speed. An empty item, as
      // after the comma in "blitz,", matches nothing and fails the list.
      if (std::strlen(SPEED_NAMES[s]) == n && std::memcmp(SPEED_NAMES[s], p, n) == 0) found = s;
    }
    if (found < 0) return false;
    // Bits add up over the list and over repeated calls: "blitz,rapid" sets bits 2 and 3, making
    // speeds_ 12.
    speeds_ |= 1u << found;
    if (!comma) break;
    p = comma + 1;
  }
  time_control_ = slot_for("TimeControl");
  test(GameEnd::SPEED);
  return true;
}

bool GameFilter::set_date_bound(const char* text, GameDate& bound, GameEnd cause) {
  if (!parse_option_date(text, bound)) return false;
  // Both tags are kept because choose falls back to Date when UTCDate gives no year.
  utc_date_ = slot_for("UTCDate");
  date_ = slot_for("Date");
  test(cause);
  return true;
}

bool GameFilter::set_since(const char* text) {
  return set_date_bound(text, since_, GameEnd::SINCE);
}

bool GameFilter::set_until(const char* text) {
  return set_date_bound(text, until_, GameEnd::UNTIL);
}

bool GameFilter::set_player(const char* name) {
  // Folded once here, and checked before any member changes, so a refused name leaves an earlier
  // one in place.
  auto wanted = std::make_shared<const FoldedName>(name);
  if (wanted->word_count() == 0) return false;
  player_ = name;
  wanted_ = std::move(wanted);
  // Held by pointer so that choose, which is const, can still add names to it; copies of the
  // filter share the same object.
  nearest_ = std::make_shared<NearestNames>(player_);
  white_ = slot_for("White");
  black_ = slot_for("Black");
  test(GameEnd::PLAYER);
  return true;
}

bool GameFilter::set_color(const char* text) {
  if (std::strcmp(text, "white") == 0) {
    color_ = chess::WHITE;
  } else if (std::strcmp(text, "black") == 0) {
    color_ = chess::BLACK;
  } else {
    return false;
  }
  // choose looks at the colour only inside the player test, so this has no effect without
  // set_player; complete() reports that case.
  test(GameEnd::COLOR);
  return true;
}

// "WhiteElo >= 2000" is cut into the name WhiteElo, the operator >= and the value "2000", which is
// then also stored as the number 2000.
bool GameFilter::add_tag_test(const char* text) {
  const char* p = text;
  while (*p == ' ') ++p;
  const char* name = p;
  while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || is_digit(*p) || *p == '_') ++p;
  const std::string tag(name, size_t(p - name));
  if (tag.empty() || tag.size() > size_t(MAX_TAG_NAME)) return false;
  while (*p == ' ') ++p;
  struct OpText {
    const char* text;
    Op op;
  };
  // Two-character operators first, so that <= is not read as < and a value "=...".
  constexpr OpText OPS[] = {
      {"!=", Op::NOT_EQUAL}, {"<=", Op::LESS_EQUAL}, {">=", Op::GREATER_EQUAL}, {"=", Op::EQUAL},
      {"<", Op::LESS},       {">", Op::GREATER},     {"~", Op::CONTAINS}};
  const OpText* op = nullptr;
  for (const OpText& o : OPS) {
    if (std::strncmp(p, o.text, std::strlen(o.text)) == 0) {
      op = &o;
      break;
    }
  }
  if (!op) return false;
  p += std::strlen(op->text);
  while (*p == ' ') ++p;
  std::string value(p);
  while (!value.empty() && value.back() == ' ') value.pop_back();
  // Quotes come off after the outer blanks are trimmed, so blanks inside them remain part of the
  // value.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  } else if (!value.empty() && std::strchr("=!<>~", value.front())) {
    // "WhiteElo => 1800" is a slip for >=, not a test for the text "> 1800"; such a value is
    // written quoted.
    return false;
  }
  // A tag's value is kept to VALUE_SIZE - 1 bytes, so a longer one here could equal none.
  if (value.size() >= size_t(GameTags::VALUE_SIZE)) return false;
  TagTest t{slot_for(tag), op->op, value, false, 0};
  if (t.slot < 0) return false;
  // The quotes are already gone, so a quoted number is compared as a number too. CONTAINS stays a
  // text search even for digits.
  t.numeric = op->op != Op::CONTAINS && parse_number(t.value.c_str(), t.number);
  tag_tests_.push_back(std::move(t));
  test(GameEnd::TAG);
  return true;
}

void GameFilter::set_no_bots() {
  white_title_ = slot_for("WhiteTitle");
  black_title_ = slot_for("BlackTitle");
  test(GameEnd::BOTS);
}

bool GameFilter::holds(const TagTest& t, const char* value) {
  if (!value) return false;  // a game without the tag passes no test on it
  // A value that is not UTF-8 is Latin-1, as older files write it, and compared as its UTF-8.
  std::string decoded;
  if (!t.numeric && !is_utf8(value)) {
    decoded = as_utf8(value);
    value = decoded.c_str();
  }
  int order;
  if (t.op == Op::CONTAINS) {
    return std::strstr(value, t.value.c_str()) != nullptr;
  } else if (t.numeric) {
    // A value that is no number is unlike every number and in no order with it.
    double number;
    if (!parse_number(value, number)) return t.op == Op::NOT_EQUAL;
    order = number < t.number ? -1 : number > t.number ? 1 : 0;
  } else {
    // Byte order, which for full dates such as "2024.05.17" is also the order in time.
    order = std::strcmp(value, t.value.c_str());
  }
  switch (t.op) {
    case Op::EQUAL: return order == 0;
    case Op::NOT_EQUAL: return order != 0;
    case Op::LESS: return order < 0;
    case Op::LESS_EQUAL: return order <= 0;
    case Op::GREATER: return order > 0;
    case Op::GREATER_EQUAL: return order >= 0;
    case Op::CONTAINS: break;
  }
  return false;
}

// The tests run in a fixed order and the first to fail sets cause, so moving a block changes which
// cause is reported. weights is written only when the game is chosen.
bool GameFilter::choose(const GameTags& tags, GameWeights& weights, GameEnd& cause) const {
  const auto reject = [&cause](GameEnd why) {
    cause = why;
    return false;
  };
  if (tests(GameEnd::MIN_ELO) || tests(GameEnd::MAX_ELO)) {
    const char* white = tags.value(white_elo_);
    const char* black = tags.value(black_elo_);
    int64_t w = 0;
    int64_t b = 0;
    // Both ratings must be whole numbers: a missing tag, "?" or "-" on either side fails whichever
    // bound is set.
    const bool rated = white && black && parse_count(white, w) && parse_count(black, b);
    if (tests(GameEnd::MIN_ELO) && !(rated && w >= min_elo_ && b >= min_elo_)) {
      return reject(GameEnd::MIN_ELO);
    }
    if (tests(GameEnd::MAX_ELO) && !(rated && w <= max_elo_ && b <= max_elo_)) {
      return reject(GameEnd::MAX_ELO);
    }
  }
  if (tests(GameEnd::SPEED)) {
    const char* value = tags.value(time_control_);
    Speed speed;
    // The order matters: speed is set only once speed_of_time_control has returned true.
    if (!value || !speed_of_time_control(value, speed) || !(speeds_ >> int(speed) & 1)) {
      return reject(GameEnd::SPEED);
    }
  }
  if (tests(GameEnd::SINCE) || tests(GameEnd::UNTIL)) {
    const char* utc = tags.value(utc_date_);
    GameDate date = utc ? parse_tag_date(utc) : GameDate{};
    if (date.precision == 0) {
      const char* local = tags.value(date_);
      if (local) date = parse_tag_date(local);
    }
    const bool since = tests(GameEnd::SINCE);
    // An undated game cannot be shown to lie within a bound, so it is refused, under SINCE when
    // both bounds are set.
    if (date.precision == 0) return reject(since ? GameEnd::SINCE : GameEnd::UNTIL);
    if (since && compare_dates(date, since_) < 0) return reject(GameEnd::SINCE);
    if (tests(GameEnd::UNTIL) && compare_dates(date, until_) > 0) return reject(GameEnd::UNTIL);
  }
  uint8_t sides = chess::WHITE | chess::BLACK;
  if (tests(GameEnd::PLAYER)) {
    const char* white = tags.value(white_);
    const char* black = tags.value(black_);
    const FoldedName white_name(white ? white : "");
    const FoldedName black_name(black ? black : "");
    const bool as_white = player_name_matches(*wanted_, white_name);
    const bool as_black = player_name_matches(*wanted_, black_name);
    if (!as_white && !as_black) {
      // Only games in which neither name matched offer candidates for the nearest names.
      if (white) nearest_->consider(white_name, white);
      if (black) nearest_->consider(black_name, black);
      return reject(GameEnd::PLAYER);
    }
    // Noted before the colour test, so a game with the player on the other side still counts as a
    // match.
    nearest_->matched();
    if ((color_ == chess::WHITE && !as_white) || (color_ == chess::BLACK && !as_black)) {
      return reject(GameEnd::COLOR);
    }
    // A colour asked for wins even when both names match; without one, each matching side is
    // scored.
    sides = color_ != 0 ? uint8_t(color_)
                        : uint8_t((as_white ? chess::WHITE : 0) | (as_black ? chess::BLACK : 0));
  }
  for (const TagTest& t : tag_tests_) {
    if (!holds(t, tags.value(t.slot))) return reject(GameEnd::TAG);
  }
  if (tests(GameEnd::BOTS)) {
    const char* white = tags.value(white_title_);
    const char* black = tags.value(black_title_);
    if ((white && std::strcmp(white, "BOT") == 0) || (black && std::strcmp(black, "BOT") == 0)) {
      return reject(GameEnd::BOTS);
    }
  }
  // A repertoire keeps the opponents' replies: the sides that the player does not play.
  if (repertoire_ && tests(GameEnd::PLAYER)) sides |= reply_bit(BOTH_SIDES & ~sides);
  weights.scored_sides = sides;
  return true;
}

}  // namespace book
