// SPDX-License-Identifier: MIT
// Explorer keys: the position's second hash, buckets and the key bytes.
#include "explorer/keys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "book/read/game_filter.h"

namespace explorer {

namespace {

// splitmix64's finaliser: every bit of x reaches every bit of the result.
constexpr uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

}  // namespace

PositionKey position_key(const chess::Position& pos, uint64_t polyglot) {
  // The placement as twelve sets of squares, each mixed with its piece's own constant: a hash
  // that shares nothing with the polyglot randoms, so that the two halves fail apart. The
  // polyglot key mixed in carries the side to move, castling and en passant.
  uint64_t lo = mix64(polyglot ^ 0x9e3779b97f4a7c15ULL);
  // Indexes 2 to 13 are the twelve sets. Adding i times an odd constant before mixing keeps the
  // same squares held by two different pieces from giving equal terms, which would cancel out
  // under XOR.
  for (int i = 2; i < chess::PIECE_SET_COUNT; ++i) {
    lo ^= mix64(pos.piece_sets[size_t(i)] + uint64_t(i) * 0xd6e8feb86659fd93ULL);
  }
  // Keeps the top 16 bits, so lo fits the two bytes that encode_position_prefix gives it.
  return {polyglot, lo >> 48};
}

const char* const SPEED_NAMES[SPEED_COUNT] = {"ultraBullet", "bullet",         "blitz", "rapid",
                                              "classical",   "correspondence", "none"};

uint8_t speed_of_game(const char* value) {
  book::Speed speed;
  if (!value || !book::speed_of_time_control(value, speed)) return SPEED_NONE;
  return uint8_t(speed);
}

uint8_t rating_group(int average) {
  // An average of 1500 passes 1000, 1200 and 1400 and stops before 1600, giving group 3. The loop
  // ends at group 10 at the latest, so UNRATED is never returned; the caller has to choose it when
  // a rating is missing.
  uint8_t group = 0;
  while (group + 1 < UNRATED && average >= RATING_BOUNDS[group + 1]) ++group;
  return group;
}

int rating_of_tag(const char* value) {
  // strtol would skip leading blanks and accept a sign, so the first character must be a digit.
  if (!value || *value < '0' || *value > '9') return 0;
  char* end = nullptr;
  const long n = std::strtol(value, &end, 10);
  // Text after the digits, as in "1500?", gives 0. A number too long for a long comes back as
  // LONG_MAX and fails the upper limit.
  if (*end != '\0' || n < 1 || n > 4000) return 0;
  return int(n);
}

uint16_t month_code(int year, int month) {
  // The year has 12 bits of the code: 4095 * 16 + 12 = 65532 still fits 16 bits. March 2024 is
  // 2024 * 16 + 3 = 32387.
  if (year <= 0 || year > 4095) return 0;
  return uint16_t(year * 16 + (month >= 1 && month <= 12 ? month : 0));
}

std::string month_text(uint16_t code) {
  if (code == 0) return "-";
  char text[16];
  if (month_month(code) == 0) {
    std::snprintf(text, sizeof text, "%04d", month_year(code));
  } else {
    std::snprintf(text, sizeof text, "%04d-%02d", month_year(code), month_month(code));
  }
  return text;
}

uint16_t month_of_game(const char* utc_date, const char* date) {
  book::GameDate d = utc_date ? book::parse_tag_date(utc_date) : book::GameDate{};
  // Date is consulted only when UTCDate is missing or gives not even a year; the two are never
  // combined.
  if (d.precision == 0 && date) d = book::parse_tag_date(date);
  if (d.precision == 0) return 0;
  return month_code(d.year, d.precision >= 2 ? d.month : 0);
}

bool parse_month(const char* text, uint16_t& code) {
  // The length is tested first, so the fixed indexes below stay inside the text.
  if (std::strlen(text) != 7 || text[4] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  const int year = std::atoi(text);
  const int month = std::atoi(text + 5);
  if (year < 1 || month < 1 || month > 12) return false;
  code = month_code(year, month);
  // Years 4096 to 9999 pass the digit tests, but month_code gives 0 for them, so they are refused
  // here.
  return code != 0;
}

void encode_position_prefix(const PositionKey& position, char out[POSITION_PREFIX_SIZE]) {
  out[0] = MOVE_TAG;
  put_be(out + 1, position.hi, 8);
  put_be(out + 9, position.lo, 2);
}

void encode_move_key(const MoveKey& key, char out[MOVE_KEY_SIZE]) {
  encode_position_prefix(key.position, out);
  put_be(out + 11, key.move, 2);
  // Blitz (2) in group 3 becomes the byte 0x23, which decode_move_key splits again by shift and
  // mask.
  out[13] = char(bucket_class(key.bucket.speed, key.bucket.group));
  put_be(out + 14, key.bucket.month, 2);
}

bool decode_move_key(const char* bytes, size_t size, MoveKey& key) {
  if (size != MOVE_KEY_SIZE || bytes[0] != MOVE_TAG) return false;
  key.position.hi = get_be(bytes + 1, 8);
  key.position.lo = get_be(bytes + 9, 2);
  key.move = uint16_t(get_be(bytes + 11, 2));
  // The inner cast comes before the shift because char may be signed, and a negative value would
  // shift in ones.
  key.bucket.speed = uint8_t(uint8_t(bytes[13]) >> 4);
  key.bucket.group = uint8_t(bytes[13] & 15);
  key.bucket.month = uint16_t(get_be(bytes + 14, 2));
  // Four bits can hold speeds and groups beyond the tables, so both are checked before a caller
  // indexes with them. Move and month are returned unchecked.
  return key.bucket.speed < SPEED_COUNT && key.bucket.group < RATING_GROUP_COUNT;
}

void encode_game_key(uint64_t id, char out[GAME_KEY_SIZE]) {
  out[0] = GAME_TAG;
  put_be(out + 1, id, 8);
}

std::string month_key(uint16_t month) {
  char key[3] = {MONTH_TAG, 0, 0};
  put_be(key + 1, month, 2);
  // The length is given because a month byte may be zero, which would otherwise end the string
  // early.
  return std::string(key, 3);
}

}  // namespace explorer
