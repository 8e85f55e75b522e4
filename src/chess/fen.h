// SPDX-License-Identifier: MIT
// FEN: the messages of a FEN text that Position::load_fen cannot set up, and the FEN of a
// position.
#pragma once

#include "chess/position.h"

namespace chess {

// Room for the longest FEN that write_fen writes, with its terminating NUL.
constexpr int FEN_SIZE = 100;

// The message of error: "error: unexpected end of fen line", "error in fen line" or "error: side
// to move must be either 'w' or 'b'".
// Requires: error is not NONE.
const char* fen_error_text(FenError error);

// Writes the six fields of pos's FEN into out and returns out: the placement, the side to move,
// the castling rights the position still has ("-" for none), the en passant target where a pawn
// of the side to move stands beside the pawn that has just made a double step (what the polyglot
// key counts, so that the FEN gives the same key; "-" otherwise), the half-move clock
// (PlyRecord::quiet_plies) and full_move_number.
// Requires: full_move_number >= 1.
const char* write_fen(const Position& pos, int full_move_number, char out[FEN_SIZE]);

}  // namespace chess
