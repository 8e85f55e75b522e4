// SPDX-License-Identifier: MIT
// Move text parser: finds the legal move that a token of game text names (SAN, castling with
// O, o or 0, or coordinate notation).
#pragma once

#include <cstdint>
#include <cstring>

#include "chess/position.h"

namespace chess {

// The letters of move text, read the same way by the parser and the direct finder.
inline bool is_file(char c) { return c >= 'a' && c <= 'h'; }
inline bool is_rank(char c) { return c >= '1' && c <= '8'; }

// The kind a piece letter names (K, Q, R, B, N), or 0.
inline int piece_letter_kind(char c) {
  switch (c) {
    case 'K': return KING;
    case 'Q': return QUEEN;
    case 'R': return ROOK;
    case 'B': return BISHOP;
    case 'N': return KNIGHT;
    default: return 0;
  }
}

inline bool starts_with(const char* token, const char* prefix) {
  return std::strncmp(token, prefix, std::strlen(prefix)) == 0;
}

// The steps of reading a token, taken the same way by the parser and the direct finder, which
// then look for the move each in its own way. Every token is zero-terminated.

// Whether the token may be a castling form at all: each one begins with O, o, 0, e1 or e8.
inline bool may_name_castling(const char* token) {
  const char first = token[0];
  return first == 'O' || first == 'o' || first == '0' ||
         (first == 'e' && (token[1] == '1' || token[1] == '8'));
}

// o-o-o, O-O-O, 0-0-0, or the king's two-square step to the queen side.
inline bool names_queen_side_castling(const char* token, int colour) {
  return starts_with(token, "o-o-o") || starts_with(token, "O-O-O") ||
         starts_with(token, "0-0-0") || (colour == WHITE && starts_with(token, "e1c1")) ||
         (colour == BLACK && starts_with(token, "e8c8"));
}

// o-o, O-O, 0-0, or the king's step to the king side; a fourth character '-' keeps "O-O-O" from
// reading as one. The prefix tests come first so that token[3] is only read when the token has
// at least three characters.
inline bool names_king_side_castling(const char* token, int colour) {
  return (starts_with(token, "o-o") || starts_with(token, "O-O") || starts_with(token, "0-0") ||
          (colour == WHITE && starts_with(token, "e1g1")) ||
          (colour == BLACK && starts_with(token, "e8g8"))) &&
         token[3] != '-';
}

// Where the destination's file letter stands: before the last rank digit after the first
// character. -1 when no file letter stands there: the token then names no move but castling.
inline int destination_at(const char* token) {
  if (token[0] == '\0') return -1;
  int rank_at = -1;
  // To the terminating zero, without measuring the token first: a call of strlen on every ply
  // cost the default run about 2 % of its instructions.
  for (int i = 1; token[i] != '\0'; ++i) {
    if (is_rank(token[i])) rank_at = i;
  }
  if (rank_at < 0 || !is_file(token[rank_at - 1])) return -1;
  return rank_at - 1;
}

// destination_at for a token of `length` characters, none of them zero: the same place, found
// from the token's end, where it mostly stands, so that the scan's exit is rarely missed.
inline int destination_before(const char* token, int length) {
  int rank_at = length - 1;
  while (rank_at >= 1 && !is_rank(token[rank_at])) --rank_at;
  if (rank_at < 1 || !is_file(token[rank_at - 1])) return -1;
  return rank_at - 1;
}

inline int square_at(const char* token, int at) {
  return make_square(token[at] - 'a', token[at + 1] - '1');
}

// A square named before the destination at d, as in "Ng1f3" or "e2e4"; 0 when none is.
inline int origin_square(const char* token, int d) {
  for (int k = d - 1; k >= 1; --k) {
    if (is_rank(token[k]) && is_file(token[k - 1])) return square_at(token, k - 1);
  }
  return 0;
}

// Where no origin square is named: the kind of the moving piece, which the first letter names
// (a pawn without one), and the character after it, when it stands before the destination at d:
// the file or rank of the origin, if it is one.
inline int moving_kind(const char* token, int d, char& hint) {
  const int kind = piece_letter_kind(token[0]);
  // Without a branch on whether a letter stands in front, which changes from ply to ply.
  static_assert(PAWN == 1);
  const int r = kind != 0;
  hint = r < d ? token[r] : '\0';
  return kind | (kind == 0);
}

// The kind that the character after the destination at d, or after an '=' there, names in either
// case; 0 when it names none.
inline int promotion_kind(const char* token, int d) {
  char promo = token[d + 2];
  if (promo == '=') promo = token[d + 3];
  if (promo >= 'a' && promo <= 'z') promo = char(promo - 'a' + 'A');
  return piece_letter_kind(promo);
}

// Returns the one move of list[0..count) that token denotes, or nullptr when none or several do.
// Requires: token is zero-terminated; list holds the legal moves of the side to move.
const Move* parse_move(const char* token, const Move* list, int32_t count);

// Strict piece letters, for readers of standard PGN and of typed moves, where a letter in front
// of a move must name that move's piece. The rules above read a lower-case letter as no piece
// letter ("nf3" is the pawn move f3) and pass over the letter in front of an origin square
// ("Bg1f3" moves whatever stands on g1). Here:
// - n, r, q and k name the knight, rook, queen and king, as N, R, Q and K do;
// - b is also a file: "bxc3", "bc3" and "bb4" name a b-pawn's move where one fits, and only
//   where none does the bishop's ("bb2"); followed by a rank digit ("b4", "b1c3") it is a file;
// - a move found is none when its piece is not the one the letter names.
// The rest of the token is read as above. A token longer than MAX_STRICT_TOKEN characters
// that begins with a lower-case letter names no move.
constexpr int MAX_STRICT_TOKEN = 127;

// The readings of a token under strict piece letters, for a finder of moves by the rules above.
class StrictLetters {
 public:
  // Requires: token is zero-terminated and outlives the object.
  explicit StrictLetters(const char* token);

  // Tries find(text, kind) on the token, or on a copy with its lower-case piece letter
  // upper-cased, and for a b that no pawn move fits on the bishop's reading; find takes a move
  // that text names by the rules above only when its piece is of kind (any piece for 0), and
  // returns whether it took one. Returns whether a reading was taken.
  template <typename Find>
  bool read(Find find) const {
    if (too_long_) return false;
    if (find(token_, kind_)) return true;
    return bishop_ && find(upper_, BISHOP);
  }

 private:
  const char* token_;
  int kind_ = 0;  // of the letter in front, 0 for none
  bool bishop_ = false;
  bool too_long_ = false;
  char upper_[MAX_STRICT_TOKEN + 1];
};

// Whether a piece of kind (0: any) stands on the origin square that text names, where it names
// one: a move that text names by the rules above is then one of that kind.
bool origin_square_holds(const Position& pos, const char* text, int kind);
inline bool origin_holds(const Position& pos, const char* text, int kind) {
  if (kind == 0) return true;
  // An origin square needs a second rank digit after the first character, which most tokens
  // lack.
  const char* t = text + 1;
  while (*t != '\0' && !is_rank(*t)) ++t;
  if (*t == '\0') return true;
  for (++t; *t != '\0' && !is_rank(*t);) ++t;
  return *t == '\0' || origin_square_holds(pos, text, kind);
}

// parse_move with strict piece letters.
const Move* parse_move_strict_letters(const char* token, const Move* list, int32_t count);
// Position::find_move with strict piece letters.
int find_move_strict_letters(const Position& pos, const char* token, Move& move);

}  // namespace chess
