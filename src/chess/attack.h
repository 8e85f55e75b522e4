// SPDX-License-Identifier: MIT
// Step tables shared by the attack test, the pin table and the move generator, and the square
// sets that the attack test reads.
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>

#include "chess/position.h"

namespace chess {

// Orthogonal steps at indexes 0-3, diagonal steps at 4-7; also the king's steps. A positive step
// leads to higher bits of a square set, a negative one to lower bits.
constexpr std::array<int16_t, 8> DIRECTION_OFFSETS = {
    EAST, WEST, NORTH, SOUTH, NORTH_EAST, SOUTH_WEST, NORTH_WEST, SOUTH_EAST};
constexpr std::array<int16_t, 8> KNIGHT_OFFSETS = {-21, -19, -12, -8, 21, 19, 12, 8};

// pin_table value for every square while the side to move is in check: each byte 1.
constexpr int16_t ALL_PINNED = 257;

// Per square, indexed by its bit (square_index), the squares that matter to an attack on it.
struct SquareSets {
  uint8_t bit_index[BOARD_SIZE] = {};  // of each playing square; 0 elsewhere
  uint8_t square_of_bit[64] = {};
  uint64_t ray[8][64] = {};  // the squares a step of DIRECTION_OFFSETS[d] passes, to the border
  uint64_t straight_lines[64] = {};  // the four orthogonal rays together
  uint64_t diagonal_lines[64] = {};  // the four diagonal rays together
  uint64_t knight[64] = {};
  uint64_t king[64] = {};
  uint64_t pawn_from[3][64] = {};  // [colour]: where a pawn of that colour attacks the square from
};

constexpr SquareSets make_square_sets() {
  SquareSets sets;
  for (int sq = 0; sq < BOARD_SIZE; ++sq) {
    if (!on_board(sq)) continue;
    const int bit = square_index(sq);
    sets.bit_index[sq] = uint8_t(bit);
    sets.square_of_bit[bit] = Square(sq);
  }
  for (int sq = 0; sq < BOARD_SIZE; ++sq) {
    if (!on_board(sq)) continue;
    const int bit = square_index(sq);
    for (int d = 0; d < 8; ++d) {
      for (int t = sq + DIRECTION_OFFSETS[d]; on_board(t); t += DIRECTION_OFFSETS[d]) {
        sets.ray[d][bit] |= square_bit(t);
      }
      if (on_board(sq + DIRECTION_OFFSETS[d]))
        sets.king[bit] |= square_bit(sq + DIRECTION_OFFSETS[d]);
      uint64_t& lines = d < 4 ? sets.straight_lines[bit] : sets.diagonal_lines[bit];
      lines |= sets.ray[d][bit];
    }
    for (const int step : KNIGHT_OFFSETS) {
      if (on_board(sq + step)) sets.knight[bit] |= square_bit(sq + step);
    }
    for (const int step : {-11, -9}) {
      if (on_board(sq + step)) sets.pawn_from[WHITE][bit] |= square_bit(sq + step);
    }
    for (const int step : {9, 11}) {
      if (on_board(sq + step)) sets.pawn_from[BLACK][bit] |= square_bit(sq + step);
    }
  }
  return sets;
}

inline constexpr SquareSets SQUARE_SETS = make_square_sets();

// The set holding only sq. Requires: sq is a playing square.
inline uint64_t bit_of(int sq) {
  assert(on_board(sq));
  return uint64_t(1) << SQUARE_SETS.bit_index[sq];
}

// The nearest member of a non-empty set along direction d of DIRECTION_OFFSETS.
inline int nearest_bit(uint64_t set, int d) {
  return d % 2 == 0 ? std::countr_zero(set) : 63 - std::countl_zero(set);
}

// Whether a member of sliders is the first occupied square along one of the four rays from the
// square with this bit, starting at direction `first`.
[[gnu::always_inline]] inline bool slides_onto(int bit, uint64_t sliders, uint64_t occupied,
                                               int first) {
  for (int d = first; d < first + 4; ++d) {
    const uint64_t ray = SQUARE_SETS.ray[d][bit];
    // Every slider is occupied, so a ray that holds one has a nearest occupied square.
    if ((ray & sliders) && (sliders >> nearest_bit(ray & occupied, d) & 1)) return true;
  }
  return false;
}

// The squares a slider on the square with this bit reaches along one line, the rays of
// directions d (towards higher bits) and d + 1 (towards lower ones): every square up to and
// including the first occupied one each way. Found without a branch, as the difference that the
// nearest occupied square below makes to the occupied squares above: subtracting that square's
// bit from them clears and sets the bits from it up to the nearest occupied square above, so the
// result is those bits and every one between; with none below, bit 0 stands in for it.
[[gnu::always_inline]] inline uint64_t line_attacks(int bit, uint64_t occupied, int d) {
  const uint64_t up = SQUARE_SETS.ray[d][bit];
  const uint64_t down = SQUARE_SETS.ray[d + 1][bit];
  const uint64_t above = up & occupied;
  const uint64_t below = down & occupied;
  const uint64_t nearest_below = uint64_t(1) << 63 >> std::countl_zero(below | 1);
  return (up | down) & (above ^ (above - nearest_below));
}
// The squares a rook and a bishop on the square with this bit attack.
[[gnu::always_inline]] inline uint64_t straight_attacks(int bit, uint64_t occupied) {
  return line_attacks(bit, occupied, 0) | line_attacks(bit, occupied, 2);
}
[[gnu::always_inline]] inline uint64_t diagonal_attacks(int bit, uint64_t occupied) {
  return line_attacks(bit, occupied, 4) | line_attacks(bit, occupied, 6);
}

// Position::square_attacked, inline for the generator and its trials. The attack test reads
// square sets rather than walking the board: pawns and knights are one mask each, a slider
// attacks when it is the nearest occupied square along one of its rays, and the king comes last.
// Always inline: the recorder's one function for a ply, into which the move finder and the move
// maker are folded, is past the size at which the optimiser stops inlining it on its own, and a
// call of it on every trial of every ply costs the default run about 6 % of its instructions.
[[gnu::always_inline]] inline int16_t attack_on(int sq, int by, const AttackSets& sets) {
  const int bit = SQUARE_SETS.bit_index[sq];
  if ((SQUARE_SETS.pawn_from[by][bit] & sets.pawns) | (SQUARE_SETS.knight[bit] & sets.knights)) {
    return ATTACK_OTHER;
  }
  if ((SQUARE_SETS.straight_lines[bit] & sets.straight) &&
      slides_onto(bit, sets.straight, sets.occupied, 0)) {
    return ATTACK_OTHER;
  }
  if ((SQUARE_SETS.diagonal_lines[bit] & sets.diagonal) &&
      slides_onto(bit, sets.diagonal, sets.occupied, 4)) {
    return ATTACK_OTHER;
  }
  return SQUARE_SETS.king[bit] & sets.king ? ATTACK_KING_ONLY : ATTACK_NONE;
}

// The generator and the move finder both ask here. A clear castle_lost bit stands for king and
// rook that never left home, so only the rook's presence, the empty squares between and the
// king's path need testing.
inline bool Position::may_castle(uint8_t castle, const AttackSets& enemy) const {
  const int side = side_to_move;
  const bool white = side == WHITE;
  const int rook = make_piece(ROOK, side);
  const int base = white ? 0 : A8 - A1;  // from a rank 1 square to the one above it on rank 8
  const int by = side ^ 3;
  if (castle == CASTLE_KING_SIDE) {
    return !(history[ply].castle_lost & (white ? LOST_WHITE_KING_SIDE : LOST_BLACK_KING_SIDE)) &&
           board[H1 + base] == rook && board[F1 + base] == EMPTY && board[G1 + base] == EMPTY &&
           !attack_on(F1 + base, by, enemy) && !attack_on(G1 + base, by, enemy);
  }
  return !(history[ply].castle_lost & (white ? LOST_WHITE_QUEEN_SIDE : LOST_BLACK_QUEEN_SIDE)) &&
         board[A1 + base] == rook && board[B1 + base] == EMPTY && board[C1 + base] == EMPTY &&
         board[D1 + base] == EMPTY && !attack_on(C1 + base, by, enemy) &&
         !attack_on(D1 + base, by, enemy);
}

}  // namespace chess
