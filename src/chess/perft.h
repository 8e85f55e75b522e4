// SPDX-License-Identifier: MIT
// Perft: the number of leaf nodes of the legal move tree to a depth, the standard check of a move
// generator against published counts.
#pragma once

#include <cstdint>

#include "chess/position.h"

namespace chess {

// Counts the legal move sequences of `depth` plies from pos. Each node is handled as the book
// builder handles a game ply: a check test, then a full generation. pos is left as it was, but
// for the order of its piece lists.
// Requires: depth >= 1 and pos.ply + depth < HISTORY_SIZE.
uint64_t perft(Position& pos, int depth);

}  // namespace chess
