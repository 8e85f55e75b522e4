// SPDX-License-Identifier: MIT
// FEN check of the command line: what is wrong with a position text, and where, in words, before
// the chess core (which reads a loose FEN and checks little) sets it up.
#pragma once

#include <string>
#include <vector>

namespace inspect {

// The fields of a FEN as the shell split them or as they stand in one word.
std::vector<std::string> fen_fields(const std::string& fen);

// What is wrong with fen, or empty when it is a FEN: a placement of eight ranks of eight squares
// each, separated by '/', with one king of each colour; the side to move, w or b; then, if given,
// the castling field (- or some of KQkq), the en passant field (- or a square on rank 3 or 6), the
// half-move clock and the full-move number, and nothing after them. A text that is no placement
// at all, such as "e4", is told that --moves takes moves.
std::string fen_fault(const std::string& fen);

}  // namespace inspect
