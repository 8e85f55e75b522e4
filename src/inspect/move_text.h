// SPDX-License-Identifier: MIT
// Move text of the command line: moves as people write them, from "e4 c5 Nf3" to a pasted PGN
// move text with move numbers, comments, variations, NAGs and a result marker, played on a
// position.
#pragma once

#include <cstddef>
#include <string>

#include "chess/position.h"

namespace inspect {

enum class MoveTextError {
  NONE,
  NO_MOVE,             // a token that names no legal move, or more than one
  WRONG_MOVE_NUMBER,   // "3." before white's second move, "2..." before a white move
  UNCLOSED_COMMENT,    // "{" without its "}"
  UNCLOSED_VARIATION,  // "(" without its ")"
  UNOPENED_VARIATION,  // ")" without its "("
  TEXT_AFTER_RESULT,   // a token after "1-0", "0-1", "1/2-1/2" or "*"
  TOO_MANY_MOVES,      // more moves than the position's history can take with a tree above it
};

struct MoveTextResult {
  MoveTextError error;
  // The token at fault: text[token_begin, token_end).
  size_t token_begin;
  size_t token_end;
  // NO_MOVE: the number of the move, counting moves only, from 1.
  int move_index;
  // WRONG_MOVE_NUMBER: the full-move number and side of the move that comes next.
  int expected_number;
  int expected_side;
};

// Plays the moves of text on pos, whose full-move number is first_number. Move numbers ("12.",
// "12...", also glued to the move: "12.Nf3", "12...Nf6") are checked against the moves they
// stand before; comments ("{...}" and ";" to the end of the line), variations (nested "(...)"),
// NAGs ("$12"), glyphs glued to a move ("!?", "+") and tag pairs ("[Event ...]") are passed over;
// a result marker ends the text. Moves are matched like the moves of game text (SAN, castling,
// coordinates), except that a lower-case piece letter names that piece ("nf6" is Nf6, and "bb5"
// is Bb5 where no b-pawn move fits), never a pawn move. On an error pos holds the moves before
// the fault.
// Requires: pos is set up; pos.ply + reserve < chess::HISTORY_SIZE, reserve being plies kept
// free above the last move.
MoveTextResult play_move_text(const std::string& text, int first_number, chess::Position& pos,
                              int reserve);

// The full-move number of pos, whose ply 0 had full-move number first_number and side to move
// first_side.
int full_move_number(const chess::Position& pos, int first_number, int first_side);

}  // namespace inspect
