// SPDX-License-Identifier: MIT
// Stored games: the tags and moves of one game as the games store keeps it, its bytes, and the
// game written out as PGN.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "explorer/move_stats.h"

namespace explorer {

// The tags a stored game keeps, in this order.
enum Tag { EVENT, SITE, DATE, ROUND, WHITE, BLACK, RESULT, WHITE_ELO, BLACK_ELO, TIME_CONTROL };
constexpr int TAG_COUNT = 10;
extern const char* const TAG_NAMES[TAG_COUNT];
// A stored value keeps at most this many bytes.
constexpr size_t TAG_VALUE_LIMIT = 255;

struct GameRecord {
  std::string tags[TAG_COUNT];  // empty: the game has no such tag
  Result result = UNFINISHED;
  // The UTCDate tag, kept only where it dates the game to another month than the Date tag does
  // (the counts take a game's month from UTCDate first), so that a game read back from the store
  // falls in the month its counts do; empty otherwise.
  std::string utc_date;
  // The main line as move text, comments, variations and NAGs left out, with its result marker.
  // Text rather than move codes (which would need every ply of every game played over when it
  // is stored), kept without its move numbers when they are the usual ones.
  std::string moves;

  bool operator==(const GameRecord&) const = default;
};

// Bytes: the result, the move text's form and whether a UTCDate is kept (one byte: result |
// form << 2 | utc << 4), then each tag, the UTCDate if kept, and the moves, each as a varint
// length and its bytes; the moves without their numbers when they are
// "1. e4 e5 2. Nf3 ..." or "1.e4 e5 2.Nf3 ..." (the numbers written back when read).
void encode_game(const GameRecord& game, std::string& out);
// Returns false for bytes that encode_game did not write.
bool decode_game(const char* bytes, size_t size, GameRecord& game);

// The move text of a game's main line from text, without comments, variations, NAGs, escape
// lines and move numbers' spacing faults: the tokens joined by single spaces.
std::string plain_move_text(const char* text, size_t size);

// The game as PGN: the seven tags of the standard roster (a missing one as "?"), the Elos and the
// time control when known, then the moves and the result, in lines under 80 columns.
std::string game_pgn(const GameRecord& game);

}  // namespace explorer
