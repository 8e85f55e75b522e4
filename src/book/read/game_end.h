// SPDX-License-Identifier: MIT
// Why the replay of a game stopped, and the run's tally of those causes with the first game that
// showed each, so that a run can say what it lost.
#pragma once

#include <cstdint>

namespace book {

enum class GameEnd : uint8_t {
  // Normal ends.
  RESULT_MARKER,  // the result marker that closes the move text
  LAST_PLY,       // the PLY_LIMIT-th ply was played
  END_OF_INPUT,   // the input ended
  // Losses of the default reader: the game stopped before its end at
  COMMENT,            // a comment, { } or ;
  VARIATION,          // a variation in parentheses
  NAG,                // a numeric annotation $n or a glyph standing alone (!, ?)
  BLACK_MOVE_NUMBER,  // a black move number: 12... or 12...Nf6
  TAG_TEXT,           // text of a tag: a '.' in a tag after the Result tag, or a '['
  LONE_CR,            // the CR of a CR LF line end standing alone after a move number
  // Both readers: a token that names no legal move (illegal, ambiguous or not a move).
  ILLEGAL_MOVE,
  // Standard reader only.
  NEXT_TAGS,         // no result marker: the next game's tag section began
  UNCLOSED_COMMENT,  // a comment in its text or after it never closed: it ran to the end
  SET_UP,            // a game with a SetUp "1" or FEN tag, passed over and not counted
  VARIANT,           // a game of a variant other than standard chess, passed over and not counted
  // Games that the run's choice of games passed over, not counted, by the first test they failed.
  MIN_ELO,  // --min-elo: an Elo below the minimum, missing or no number
  MAX_ELO,  // --max-elo
  SPEED,    // --speed: another speed, or a time control that tells none
  SINCE,    // --since: an earlier date, or none known
  UNTIL,    // --until
  PLAYER,   // --player: neither side is the player
  COLOR,    // --color: the player has the other colour
  TAG,      // --tag: a test on a tag failed
  BOTS,     // --no-bots: a side's title is BOT
};

constexpr int GAME_END_KINDS = int(GameEnd::BOTS) + 1;
constexpr GameEnd FIRST_CHOICE = GameEnd::MIN_ELO;
constexpr int CHOICE_KINDS = GAME_END_KINDS - int(FIRST_CHOICE);

constexpr bool is_choice(GameEnd cause) { return cause >= FIRST_CHOICE; }

// Whether a game that ended so was read as far as its text allows.
constexpr bool is_normal_end(GameEnd end) {
  return end == GameEnd::RESULT_MARKER || end == GameEnd::LAST_PLY || end == GameEnd::END_OF_INPUT;
}

// Room for the text of an example token, cut to 31 characters.
constexpr int EXAMPLE_SIZE = 32;

// The games that the run's choice of games passed over between two games counted, by the test
// that rejected each (count[k] for the cause FIRST_CHOICE + k).
struct ChoiceCounts {
  uint32_t count[CHOICE_KINDS] = {};

  void add(GameEnd cause) { ++count[int(cause) - int(FIRST_CHOICE)]; }
  bool any() const {
    for (const uint32_t n : count) {
      if (n != 0) return true;
    }
    return false;
  }
};

// A game's end as a reader saw it: the cause, and for a cause other than a normal one the token
// that showed it and where it starts (stream offset).
struct GameEndInfo {
  GameEnd cause = GameEnd::END_OF_INPUT;
  uint64_t offset = 0;
  // The line of offset in the reader's input when the reader had to take it at once (0: not
  // taken); the input may no longer hold the offset when the end is tallied.
  uint64_t line = 0;
  char token[EXAMPLE_SIZE] = {};
  uint64_t swallowed = 0;  // UNCLOSED_COMMENT: the tag sections in the comment
};

// The first game that ended by a cause.
struct GameEndExample {
  uint64_t game_number = 0;  // 1 for the first game read
  uint64_t line_number = 0;  // 1 for the first line
  char token[EXAMPLE_SIZE] = {};
  uint64_t swallowed = 0;  // as in GameEndInfo
};

// The games that a reader passed over on its way to the next game, by cause (SET_UP, VARIANT),
// with the first of each: its cause, the tag that showed it and the offset of its tag section;
// and a comment among them or before them that never closed (UNCLOSED_COMMENT), then the last.
struct PassedOver {
  static constexpr GameEnd CAUSES[] = {GameEnd::SET_UP, GameEnd::VARIANT,
                                       GameEnd::UNCLOSED_COMMENT};
  static constexpr int KINDS = 3;
  uint64_t count[KINDS] = {};
  GameEndInfo first[KINDS] = {{GameEnd::SET_UP}, {GameEnd::VARIANT}, {GameEnd::UNCLOSED_COMMENT}};

  bool any() const { return count[0] + count[1] + count[2] > 0; }
};

// Counts of game ends by cause over a run, with the first example of each.
struct GameEndTally {
  uint64_t count[GAME_END_KINDS] = {};
  GameEndExample first[GAME_END_KINDS] = {};

  // Counts n game ends like `info` (n games passed over, or one that ended); the first of a cause
  // other than a normal end keeps its game number, the line of its offset (line_of(offset)) and
  // its token.
  template <typename LineOf>
  void add(const GameEndInfo& info, uint64_t game_number, const LineOf& line_of, uint64_t n = 1) {
    const int k = int(info.cause);
    if (n == 0) return;
    if (count[k] == 0 && !is_normal_end(info.cause)) {
      first[k].game_number = game_number;
      first[k].line_number = line_of(info.offset);
      for (int i = 0; i < EXAMPLE_SIZE; ++i) first[k].token[i] = info.token[i];
      first[k].swallowed = info.swallowed;
    }
    count[k] += n;
  }
  // Counts the games passed over, by cause, as add counts each; line_of(info, offset) is the line
  // of the first of a cause.
  template <typename LineOf>
  void add(const PassedOver& passed, uint64_t game_number, const LineOf& line_of) {
    for (int i = 0; i < PassedOver::KINDS; ++i) {
      const GameEndInfo& info = passed.first[i];
      add(
          info, game_number, [&](uint64_t at) { return line_of(info, at); }, passed.count[i]);
    }
  }
  // Counts the games passed over by the choice of games; they keep no example.
  void add(const ChoiceCounts& passed) {
    for (int k = 0; k < CHOICE_KINDS; ++k) count[int(FIRST_CHOICE) + k] += passed.count[k];
  }
};

}  // namespace book
