// SPDX-License-Identifier: MIT
// Position key computed from scratch; make_move keeps it up to date incrementally.
#include "chess/key.h"

#include "chess/position.h"

namespace chess {

uint32_t Position::position_key() const {
  uint32_t key = 0;
  for (int sq = A1; sq <= H8; ++sq) {
    const int slot = board[sq];
    if (slot != EMPTY && slot != EDGE) key ^= piece_square_key(slot, sq);
  }
  if (side_to_move == BLACK) key ^= SIDE_KEY;
  return key;
}

}  // namespace chess
