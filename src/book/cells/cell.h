// SPDX-License-Identifier: MIT
// Cells: one scored move of a position, as the cell buffer holds it and the book writers read it.
// The 8-byte cells of the book's own format and the 16-byte cells of a polyglot book, which a
// polyglot book that keeps every move widens to 24 bytes.
#pragma once

#include <cstdint>

namespace book {

// Unless a --pgn run reads more plies (--max-ply, up to MAX_PLY_LIMIT), a game gives at most this
// many cells, one for each ply recorded from its start, and a book holds no position more than
// this many plies from the start.
constexpr int16_t PLY_LIMIT = 70;
constexpr int MAX_PLY_LIMIT = 1000;

constexpr uint32_t MAX_WEIGHT = 65535;

struct Cell {
  uint32_t key;        // key of the position before the move
  uint16_t weight;     // summed score of the move in that position, held at WEIGHT_LIMIT
  uint16_t move_code;  // see encode_move

  static constexpr uint32_t WEIGHT_LIMIT = MAX_WEIGHT;
};
static_assert(sizeof(Cell) == 8, "a cell is 8 bytes, as the usage message says");

// A cell of a polyglot book: the position's polyglot key and the move in polyglot's encoding
// (see polyglot_book.h), and the games it counts. Its weight is wider than the book's 16 bits, so
// that the weights of a position can be scaled down in proportion when the book is written.
// A run that needs game counts for a book of its own format keeps that format's key and move
// code in it, the key in the top half (own_key_cell_key): the merges share out their work by the
// key's top digits, which would otherwise be zero in every cell.
struct PolyglotCell {
  uint64_t key;
  uint32_t weight;     // held at WEIGHT_LIMIT, the largest that signed thresholds compare with
  uint16_t move_code;  // see encode_polyglot_move
  uint16_t games;      // the games in which the move was played, held at GAMES_LIMIT

  static constexpr uint32_t WEIGHT_LIMIT = INT32_MAX;
  static constexpr uint32_t GAMES_LIMIT = UINT16_MAX;
};
static_assert(sizeof(PolyglotCell) == 16, "a polyglot cell is 16 bytes, as the usage says");

// The key of a polyglot cell that holds the own format's key, and that key.
constexpr uint64_t own_key_cell_key(uint32_t key) { return uint64_t(key) << 32; }
constexpr uint32_t own_key_of(const PolyglotCell& cell) { return uint32_t(cell.key >> 32); }

// A polyglot cell that also knows when its move was first met in its position: the number of
// cells appended to the buffer before it, stamped when it is appended (cells reach the buffer in
// input order, on one thread), the smallest of the cells summed into it. A polyglot book that
// keeps every move writes moves of equal weight in that order, as polyglot's make-book does.
struct FirstMetCell {
  uint64_t key;
  uint32_t weight;
  uint16_t move_code;
  uint16_t games;
  uint64_t first_met;

  static constexpr uint32_t WEIGHT_LIMIT = PolyglotCell::WEIGHT_LIMIT;
  static constexpr uint32_t GAMES_LIMIT = PolyglotCell::GAMES_LIMIT;
};
static_assert(sizeof(FirstMetCell) == 24, "a first-met cell is 24 bytes, as the usage says");

// Orders by key, then move code, then weight, all unsigned. Returns 1, -1 or 0.
int compare_cells(const Cell& a, const Cell& b);

}  // namespace book
