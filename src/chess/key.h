// SPDX-License-Identifier: MIT
// Position keys: the 32-bit XOR of one KeyTable constant per (piece, square), plus SIDE_KEY when
// black is to move. Books store these keys, so every builder and reader must share this table.
#pragma once

#include <array>
#include <cstdint>

#include "chess/position.h"

namespace chess {

constexpr uint32_t SIDE_KEY = 0xfdb97531u;

// Row of a piece: 2 * (kind - 1), plus 1 for white. Black pawn 0, white pawn 1, ... white king 11.
constexpr int piece_key_index(int piece) { return 2 * ((piece >> 4) - 1) + (piece & 1); }

namespace detail {

// The table is fixed as: the eight given values for black pawns on a1..h1, then the upper 32 bits
// of successive SplitMix64 draws from seed 0x6B657374726D0001, skipping a draw whose value is 0,
// equals SIDE_KEY or equals an earlier entry.
constexpr std::array<uint32_t, 768> make_key_table() {
  std::array<uint32_t, 768> table{};
  // Values taken so far, by open addressing; 0 marks a free slot (no entry is 0).
  constexpr uint32_t SEEN_SLOTS = 2048;
  std::array<uint32_t, SEEN_SLOTS> seen{};
  auto take = [&seen](uint32_t value) {
    uint32_t slot = (value * 0x9E3779B1u) >> 21;
    for (; seen[slot] != 0; slot = (slot + 1) % SEEN_SLOTS) {
      if (seen[slot] == value) return false;
    }
    seen[slot] = value;
    return true;
  };
  constexpr uint32_t first[8] = {0x8c78407c, 0xc3667b4a, 0x22ad4ced, 0x0bcae627,
                                 0x5be2a9a3, 0xc4940655, 0x274c9dcb, 0xb55eb368};
  for (int i = 0; i < 8; ++i) {
    table[i] = first[i];
    take(first[i]);
  }
  uint64_t state = 0x6B657374726D0001ull;
  for (int i = 8; i < 768;) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    const uint32_t value = uint32_t(z >> 32);
    if (value != 0 && value != SIDE_KEY && take(value)) table[i++] = value;
  }
  return table;
}

}  // namespace detail

// 12 rows of 64 columns, row after row: entry 64 * piece_key_index + square_index.
inline constexpr std::array<uint32_t, 768> KeyTable = detail::make_key_table();

// KeyTable term of piece on square, with both indexes folded into one lookup.
constexpr uint32_t piece_square_key(int piece, int sq) {
  return KeyTable[64 * piece_key_index(piece) + square_index(sq)];
}

}  // namespace chess
