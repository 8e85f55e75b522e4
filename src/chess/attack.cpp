// Attack test and pin table. Cheap short-range attackers are examined before the rays, and the
// king last, so that the common answer comes early.
#include "chess/attack.h"

#include <cstdlib>

#include "chess/position.h"

namespace chess {

int16_t Position::square_attacked(int sq, int by) const {
  if (by == WHITE) {
    if (board[sq - 11] == WHITE_PAWN || board[sq - 9] == WHITE_PAWN) return ATTACK_OTHER;
  } else {
    if (board[sq + 11] == BLACK_PAWN || board[sq + 9] == BLACK_PAWN) return ATTACK_OTHER;
  }
  const int knight = make_piece(KNIGHT, by);
  for (const int step : KNIGHT_OFFSETS) {
    if (board[sq + step] == knight) return ATTACK_OTHER;
  }
  const int rook = make_piece(ROOK, by);
  const int bishop = make_piece(BISHOP, by);
  const int queen = make_piece(QUEEN, by);
  for (int d = 0; d < 8; ++d) {
    const int step = DIRECTION_OFFSETS[d];
    int t = sq + step;
    while (board[t] == EMPTY) t += step;
    const int slot = board[t];
    if (slot == queen || slot == (d < 4 ? rook : bishop)) return ATTACK_OTHER;
  }
  const int king = make_piece(KING, by);
  for (const int step : DIRECTION_OFFSETS) {
    if (board[sq + step] == king) return ATTACK_KING_ONLY;
  }
  return ATTACK_NONE;
}

void Position::fill_pin_table(int all_pinned) {
  if (all_pinned) {
    for (int sq = 20; sq < 100; ++sq) pin_table[sq] = ALL_PINNED;
    return;
  }
  for (int sq = 20; sq < 100; ++sq) pin_table[sq] = 0;
  const int king = king_square(side_to_move);
  pin_table[king] = 1;
  for (int d = 0; d < 8; ++d) {
    const int step = DIRECTION_OFFSETS[d];
    int t = king + step;
    while (board[t] == EMPTY) t += step;
    if (piece_colour(board[t]) != side_to_move) continue;
    const int candidate = t;
    t += step;
    while (board[t] == EMPTY) t += step;
    if (piece_colour(board[t]) == side_to_move) continue;
    const int kind = board[t] & 0xfc;
    const bool pins = kind == 0x50 || (kind == 0x40 && d < 4) || (kind == 0x30 && d >= 4);
    if (pins) pin_table[candidate] = int16_t(std::abs(step));
  }
}

}  // namespace chess
