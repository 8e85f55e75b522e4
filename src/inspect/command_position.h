// SPDX-License-Identifier: MIT
// The position a command searches the book for: set up from a FEN or from moves played from the
// initial position, its full-move number and its polyglot key.
#pragma once

#include <cstdint>
#include <string>

#include "chess/position.h"
#include "inspect/command_line.h"

namespace inspect {

// Full-move numbers that a FEN may give.
constexpr int MAX_FEN_MOVE_NUMBER = 9999;

// Sets pos up from the FEN or the moves of options and sets number to the full-move number of
// the position reached. Returns 1 when set up, else 0 after saying why.
int set_up_searched_position(const Options& options, chess::Position& pos, int& number);

// The full-move number of a FEN of six fields: 1 when there is none (a loose FEN that load_fen
// reads may hold fewer fields, or spaces in place of the row slashes), 0 when it lies outside
// 1..MAX_FEN_MOVE_NUMBER.
int fen_full_move_number(const std::string& fen);

// The polyglot key of pos, set up from options.fen (or options.moves). A polyglot key holds the
// castling rights and the en passant chance, which the placement alone does not give: the FEN's
// castling field takes away from pos the rights it does not name, and its en passant field counts
// when a pawn of the side to move stands beside the pawn that has just made its double step.
uint64_t fen_polyglot_key(const Options& options, chess::Position& pos);

// A weight's share of the position's total, in percent; 0 when every weight is 0.
inline double share(uint64_t weight, uint64_t total) {
  return total == 0 ? 0.0 : 100.0 * double(weight) / double(total);
}

}  // namespace inspect
