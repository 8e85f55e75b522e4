// SPDX-License-Identifier: MIT
// Explorer keys: the 80-bit identity of a position, the bucket of a game (speed, rating group,
// month) and the byte layout of the database's keys, sorted as RocksDB's bytewise order sorts them.
#pragma once

#include <cstdint>
#include <string>

#include "chess/position.h"

namespace explorer {

// A position as the database knows it, in 80 bits: hi is its polyglot key (castling rights, and
// the en passant file when a pawn stands beside the pawn that just stepped twice), lo a second,
// 16-bit hash of its piece placement and of hi. Among n positions, two share both by chance with
// a probability of about n^2 / 2^81: at 3.5 * 10^10 (the positions of all online games) about
// 1 in 2,000 (doc/EXPLORER.md).
struct PositionKey {
  uint64_t hi = 0;
  uint64_t lo = 0;  // below 2^16

  bool operator==(const PositionKey&) const = default;
  auto operator<=>(const PositionKey&) const = default;
};

// The key of pos, whose polyglot key is polyglot (pos.polyglot_key(), passed in by callers that
// have it at hand).
PositionKey position_key(const chess::Position& pos, uint64_t polyglot);
inline PositionKey position_key(const chess::Position& pos) {
  return position_key(pos, pos.polyglot_key());
}

// Speeds: the online servers' six, from TimeControl, and a seventh for games without a time
// control that tells one (over-the-board games mostly).
constexpr int SPEED_COUNT = 7;
constexpr uint8_t SPEED_NONE = 6;
// The names the public explorer gives them, and "none".
extern const char* const SPEED_NAMES[SPEED_COUNT];
// The speed of a game whose TimeControl tag is value (nullptr when it has none).
uint8_t speed_of_game(const char* value);

// Rating groups: a game is in the group whose lower bound is the rounded-down average of both
// players' ratings; a game that lacks either rating is "unrated", the last group.
constexpr int RATING_GROUP_COUNT = 12;
constexpr uint8_t UNRATED = 11;
constexpr int RATING_BOUNDS[UNRATED] = {0,    1000, 1200, 1400, 1600, 1800,
                                        2000, 2200, 2500, 2800, 3200};
// The group of an average rating.
uint8_t rating_group(int average);
// A rating tag's value as a number from 1 to 4000, or 0 for none ("?", "-", empty, other text).
int rating_of_tag(const char* value);

// Months: year * 16 + month (1 to 12), year * 16 for a date known only to its year, 0 for a game
// without a date. 16 rather than 12, so that the year and month read straight off the code.
uint16_t month_code(int year, int month);
inline int month_year(uint16_t code) { return code >> 4; }
inline int month_month(uint16_t code) { return code & 15; }
// "YYYY-MM", "YYYY" for a code of a year alone, "-" for 0.
std::string month_text(uint16_t code);
// The month of a game's UTCDate tag, else its Date tag (either may be nullptr).
uint16_t month_of_game(const char* utc_date, const char* date);
// "YYYY-MM" as a month code. Returns false for any other text.
bool parse_month(const char* text, uint16_t& code);

// What a count belongs to, besides its position and move.
struct Bucket {
  uint8_t speed = SPEED_NONE;
  uint8_t group = UNRATED;
  uint16_t month = 0;

  bool operator==(const Bucket&) const = default;
};

// ---- Key layout ------------------------------------------------------------------------------
//
// Every key begins with a byte that says what it is. Numbers are big-endian, so that bytewise
// order is numeric order.
//   'p' hi(8) lo(2) move(2) class(1) month(2)            counts of a move (MoveStats), 16 bytes
//   'g' id(8)                                           a stored game (GameRecord), 9 bytes
//   'h' hash(16)                                        an input added before, 17 bytes
//   'n' month(2)                                        games of a month (a varint), 3 bytes
//   'm'                                                 the database's own record (Meta)
// class is speed * 16 + rating group (both in one byte, in the order of the two).
// A position's counts share the 11-byte prefix 'p' hi lo, the prefix of the Bloom filters, and
// its moves follow one another by polyglot move code; a position's keys of one polyglot key
// follow one another too, as a polyglot book orders its entries.
constexpr char MOVE_TAG = 'p';
constexpr char GAME_TAG = 'g';
constexpr char INPUT_TAG = 'h';
constexpr char MONTH_TAG = 'n';
constexpr char META_TAG = 'm';
constexpr int MOVE_KEY_SIZE = 16;
constexpr int POSITION_PREFIX_SIZE = 11;
// The byte of a bucket's speed and rating group.
inline uint8_t bucket_class(uint8_t speed, uint8_t group) { return uint8_t(speed << 4 | group); }
constexpr int GAME_KEY_SIZE = 9;

// The top bit of a key's move: set when Black makes the move.
constexpr uint16_t SIDE_BIT = 0x8000;

struct MoveKey {
  PositionKey position;
  // polyglot's move code (book/output/polyglot_book.h), with SIDE_BIT for a move of Black
  uint16_t move = 0;
  Bucket bucket;
};

void encode_move_key(const MoveKey& key, char out[MOVE_KEY_SIZE]);
// Returns false when the bytes are no move key.
bool decode_move_key(const char* bytes, size_t size, MoveKey& key);
void encode_position_prefix(const PositionKey& position, char out[POSITION_PREFIX_SIZE]);
void encode_game_key(uint64_t id, char out[GAME_KEY_SIZE]);
std::string month_key(uint16_t month);

inline void put_be(char* out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    out[i] = char(value & 0xff);
    value >>= 8;
  }
}
inline uint64_t get_be(const char* in, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | uint8_t(in[i]);
  return value;
}

}  // namespace explorer
