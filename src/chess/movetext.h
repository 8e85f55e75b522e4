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

// Returns the one move of list[0..count) that token denotes, or nullptr when none or several do.
// Requires: token is zero-terminated; list holds the legal moves of the side to move.
const Move* parse_move(const char* token, const Move* list, int32_t count);

}  // namespace chess
