// SPDX-License-Identifier: MIT
// Attack test and pin table.
#include "chess/attack.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "chess/position.h"

namespace chess {

AttackSets Position::attack_sets(int by) const {
  const uint64_t* of = piece_sets.data() + (by >> 1);  // of[2 * kind]: the sets of colour `by`
  AttackSets sets;
  sets.pawns = of[2 * PAWN];
  sets.knights = of[2 * KNIGHT];
  sets.straight = of[2 * ROOK] | of[2 * QUEEN];
  sets.diagonal = of[2 * BISHOP] | of[2 * QUEEN];
  sets.king = of[2 * KING];
  sets.occupied = occupied;
  return sets;
}

void Position::build_piece_sets() {
  piece_sets.fill(0);
  for (int bit = 0; bit < 64; ++bit) {
    const int sq = SQUARE_SETS.square_of_bit[bit];
    piece_sets[piece_set_index(board[sq])] |= uint64_t(1) << bit;
  }
  piece_sets[0] = 0;
  occupied = 0;
  for (int i = 2 * PAWN; i < PIECE_SET_COUNT; ++i) occupied |= piece_sets[i];
}

void Position::flip(int piece, int sq) { piece_sets[piece_set_index(piece)] ^= bit_of(sq); }

int16_t Position::square_attacked(int sq, int by, const AttackSets& sets) {
  // The sets of one position: every piece stands on an occupied square.
  assert(on_board(sq) && (by == WHITE || by == BLACK));
  assert(((sets.pawns | sets.knights | sets.straight | sets.diagonal | sets.king) &
          ~sets.occupied) == 0);
  return attack_on(sq, by, sets);
}

void Position::fill_pin_table(int all_pinned) {
  fill_pins(all_pinned, attack_sets(side_to_move ^ 3));
}

void Position::fill_pins(int all_pinned, const AttackSets& enemy) {
  if (all_pinned) {
    for (int sq = 20; sq < 100; ++sq) pin_table[sq] = ALL_PINNED;
    return;
  }
  // Cleared in pieces of 32 bytes, which compile to wide stores; one clearing of all 160
  // bytes becomes a string instruction whose start-up costs more than the clearing.
  for (int sq = 20; sq < 100; sq += 16) std::memset(pin_table.data() + sq, 0, 16 * sizeof(int16_t));
  pin_table[king_square(side_to_move)] = 1;
  mark_pins(pin_table.data(), enemy);
}

void Position::mark_pins(int16_t* table, const AttackSets& enemy) const {
  const int king = SQUARE_SETS.bit_index[king_square(side_to_move)];
  for (int d = 0; d < 8; ++d) {
    // A piece is pinned when it is the nearest occupied square on the ray, is one of the side's
    // own, and the next occupied square holds a slider of the enemy that moves along the ray.
    const uint64_t sliders = d < 4 ? enemy.straight : enemy.diagonal;
    const uint64_t ray = SQUARE_SETS.ray[d][king];
    if (!(ray & sliders)) continue;
    const uint64_t blockers = ray & enemy.occupied;
    const int first = nearest_bit(blockers, d);
    const int candidate = SQUARE_SETS.square_of_bit[first];
    if (piece_colour(board[candidate]) != side_to_move) continue;
    // The slider lies beyond the own piece, so the rest of the ray is not empty.
    const int second = nearest_bit(blockers & ~(uint64_t(1) << first), d);
    if (sliders >> second & 1) table[candidate] = int16_t(std::abs(DIRECTION_OFFSETS[d]));
  }
}

void Position::mark_evasions(uint8_t* evasion) const {
  const int king = king_square(side_to_move);
  const int enemy = side_to_move ^ 3;
  int checkers = 0;
  int checker = 0;
  int checker_step = 0;  // step from the king to a sliding checker, 0 for a pawn or knight
  const int pawn = make_piece(PAWN, enemy);
  const int pawn_step = enemy == WHITE ? -11 : 9;
  for (const int t : {king + pawn_step, king + pawn_step + 2}) {
    if (board[t] == pawn) {
      ++checkers;
      checker = t;
    }
  }
  const int knight = make_piece(KNIGHT, enemy);
  for (const int step : KNIGHT_OFFSETS) {
    if (board[king + step] == knight) {
      ++checkers;
      checker = king + step;
    }
  }
  for (int d = 0; d < 8; ++d) {
    const int step = DIRECTION_OFFSETS[d];
    int t = king + step;
    while (board[t] == EMPTY) t += step;
    const int slot = board[t];
    if (slot == make_piece(QUEEN, enemy) || slot == make_piece(d < 4 ? ROOK : BISHOP, enemy)) {
      ++checkers;
      checker = t;
      checker_step = step;
    }
  }
  if (checkers != 1) return;
  evasion[checker] = 1;
  if (checker_step != 0) {
    for (int t = king + checker_step; t != checker; t += checker_step) evasion[t] = 1;
  }
}

}  // namespace chess
