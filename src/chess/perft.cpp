// SPDX-License-Identifier: MIT
// Perft by make and unmake, counting the last ply in bulk.
#include "chess/perft.h"

#include <cassert>

namespace chess {

uint64_t perft(Position& pos, int depth) {
  assert(depth >= 1 && pos.ply + depth < HISTORY_SIZE);
  Move moves[MAX_MOVES];
  const int32_t count = pos.generate_moves(moves, MAX_MOVES, pos.in_check());
  if (depth <= 1) return uint64_t(count);
  uint64_t nodes = 0;
  for (int32_t i = 0; i < count; ++i) {
    pos.make_move(moves[i]);
    nodes += perft(pos, depth - 1);
    pos.unmake_move(moves[i]);
  }
  return nodes;
}

}  // namespace chess
