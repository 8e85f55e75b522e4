// SPDX-License-Identifier: MIT
// SAN writer: the reverse of the move text parser. Writes a legal move in standard algebraic
// notation ("Nbd7", "exd8=Q+", "O-O-O#") and in coordinate form ("e2e4", "e7e8q", "e1g1").
#pragma once

#include <cstdint>

#include "chess/position.h"

namespace chess {

// Room for the longest SAN and its terminating zero: "Qa1xb2+" or "exd8=Q#" take 7 characters.
constexpr int SAN_SIZE = 8;
// Room for "e7e8q" and its terminating zero.
constexpr int COORDINATE_SIZE = 6;

// Writes m in standard algebraic notation into out and returns out. A piece move names the origin
// file, else the origin rank, else both, only when another legal move of the same piece reaches
// the same square; a pawn capture names its file; "+" or "#" follows a move that gives check or
// mate, found by making m and taking it back. pos is left as it was, but for its pin table and
// the history record above the current ply, which are scratch space.
// Requires: list[0..count) are the legal moves of pos, m is one of them, pos.ply + 1 <
// HISTORY_SIZE, and out has room for SAN_SIZE characters.
const char* move_to_san(Position& pos, const Move& m, const Move* list, int32_t count, char* out);

// Writes m as origin and destination square, with a lower-case promotion letter; castling is
// the king's two-square step. Returns out.
// Requires: m is a legal move of pos, and out has room for COORDINATE_SIZE characters.
const char* move_to_coordinates(const Position& pos, const Move& m, char* out);

}  // namespace chess
