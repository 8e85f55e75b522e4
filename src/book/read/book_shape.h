// SPDX-License-Identifier: MIT
// The shape of a book: how a run turns the moves of games into cells, and what the end of the run
// keeps of them.
#pragma once

#include <cstdint>

#include "book/cells/cell.h"
#include "chess/position.h"

namespace book {

// Both sides, as a mask of chess::WHITE and chess::BLACK.
constexpr int BOTH_SIDES = chess::WHITE | chess::BLACK;

// The bit of GameWeights::scored_sides that says a side's moves are an opponent's replies.
constexpr int REPLY_SHIFT = 2;
constexpr uint8_t reply_bit(int side) { return uint8_t(side << REPLY_SHIFT); }
// The top bit of a cell's move code, which neither encoding uses (a from square below 0x80, a
// polyglot move of 15 bits), marks an opponent's reply until the end of the run takes it off.
constexpr uint16_t REPLY_MOVE_FLAG = 0x8000;

// How a run turns the moves of games into cells: how many plies of a game it reads, whose moves
// it scores, and what a cell counts. The default is the book's own way: 70 plies, both sides,
// a cell for each move that earns points, weighing them.
struct BookShape {
  int ply_limit = PLY_LIMIT;
  int sides = BOTH_SIDES;  // a mask of chess::WHITE and chess::BLACK
  // A cell for every move of a game with a known result, the loser's too (weighing 0 points),
  // so that cells count the games in which a move was played.
  bool every_game = false;
  bool weight_games = false;  // with every_game: a cell weighs 1, for its game, not the points
  // Cells of type PolyglotCell hold the book's own key and move code rather than polyglot's:
  // for a book of the own format that needs the cells' game counts.
  bool own_keys = false;

  bool operator==(const BookShape&) const = default;
};

// What the end of a run keeps of the merged cells, beyond the book's own selection and pruning.
struct BookSelection {
  // No selection of moves and no last pruning: every move that scored, unless a merge of a full
  // buffer pruned it.
  bool keep_all = false;
  uint32_t min_games = 0;  // a move is kept only if played in this many games (cells' games)
  double min_score = 0;    // and only if its points are at least this share of 2 a game
  bool uniform = false;    // every move kept weighs 1
  // --repertoire: the cells of REPLY_MOVE_FLAG, the opponents' replies, pass the selection and
  // the last pruning, and weigh the games in which they were played.
  bool repertoire = false;
  // Count the moves that keep_all would keep and the selection and the last pruning delete
  // (BookBuild's selection_dropped): two passes over the buffer more.
  bool count_dropped = false;

  bool operator==(const BookSelection&) const = default;
};

}  // namespace book
