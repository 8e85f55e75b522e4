// Move text parser: finds the legal move that a token of game text names (SAN, castling with
// O, o or 0, or coordinate notation).
#pragma once

#include <cstdint>

#include "chess/position.h"

namespace chess {

// Returns the one move of list[0..count) that token denotes, or nullptr when none or several do.
// Requires: token is zero-terminated; list holds the legal moves of the side to move.
const Move* parse_move(const char* token, const Move* list, int32_t count);

}  // namespace chess
