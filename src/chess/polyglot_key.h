// SPDX-License-Identifier: MIT
// Polyglot position key: the 64-bit key by which polyglot opening books (.bin) are searched. It
// holds what the 32-bit key leaves out: castling rights and an en passant chance.
#pragma once

#include <array>
#include <cstdint>

#include "chess/key.h"
#include "chess/polyglot_random.h"

namespace chess {

// Offsets into PolyglotRandom: 768 piece values, then castling, en passant and the turn.
constexpr int POLYGLOT_CASTLE_OFFSET = 768;
constexpr int POLYGLOT_EN_PASSANT_OFFSET = 772;
constexpr int POLYGLOT_TURN_OFFSET = 780;

// Piece term: PolyglotRandom[64 * kind + 8 * row + file], where polyglot numbers the kinds black
// pawn 0, white pawn 1, ... white king 11 and the squares a1 0 ... h8 63, exactly as
// piece_key_index and square_index do.
constexpr uint64_t polyglot_piece_key(int piece, int sq) {
  return PolyglotRandom[64 * piece_key_index(piece) + square_index(sq)];
}

namespace detail {

// The castle_lost bits come in polyglot's order of the rights (white short 1, white long 2,
// black short 4, black long 8), so right i, while not lost, adds PolyglotRandom[768 + i].
constexpr std::array<uint64_t, 16> make_polyglot_castle_keys() {
  std::array<uint64_t, 16> keys{};
  for (int lost = 0; lost < 16; ++lost) {
    for (int right = 0; right < 4; ++right) {
      if (!(lost >> right & 1)) keys[lost] ^= PolyglotRandom[POLYGLOT_CASTLE_OFFSET + right];
    }
  }
  return keys;
}

}  // namespace detail

// Castling term by castle_lost (0..15): one value per right still held.
inline constexpr std::array<uint64_t, 16> PolyglotCastleKeys = detail::make_polyglot_castle_keys();

// En passant term of a file (0 = file a).
constexpr uint64_t polyglot_en_passant_key(int file) {
  return PolyglotRandom[POLYGLOT_EN_PASSANT_OFFSET + file];
}

constexpr uint64_t POLYGLOT_TURN_KEY = PolyglotRandom[POLYGLOT_TURN_OFFSET];

}  // namespace chess
