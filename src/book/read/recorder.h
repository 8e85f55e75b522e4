// SPDX-License-Identifier: MIT
// Move recorder: joins one token of game text to the rules core and the cells of the book. It
// finds the legal move the token names, scores it for the side to move, and plays it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "book/cells/cell_buffer.h"
#include "book/read/game_end.h"
#include "chess/position.h"

namespace book {

// Both sides, as a mask of chess::WHITE and chess::BLACK.
constexpr int BOTH_SIDES = chess::WHITE | chess::BLACK;

// Points that each move of a colour earns in the current game, and which colours' moves it
// scores at all.
struct GameWeights {
  int32_t white_weight = 0;
  int32_t black_weight = 0;
  // chess::WHITE | chess::BLACK, or one of them: for one player's repertoire, the opponent's
  // moves are played but not scored.
  uint8_t scored_sides = BOTH_SIDES;

  // The points a move of `side` earns in this game. The recorder's cell_weight asks through it
  // and scored_sides, so whatever restricts the moves of a game scored restricts scored_sides;
  // a restriction of the whole run is the BookShape's sides.
  int32_t weight_of(int side) const {
    if ((scored_sides & side) == 0) return 0;
    return side == chess::WHITE ? white_weight : black_weight;
  }

  bool operator==(const GameWeights&) const = default;
};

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

// Counters of the run, shown in the progress line.
struct RunCounters {
  // 64 bits: a month of an online server's games holds more than 2^31 cells.
  int64_t game_count = 0;
  int64_t position_count = 0;  // cells appended; never lowered by merging or pruning
  GameEndTally ends;           // how the games ended, and the games passed over
};

// Where the recorder's cells of type C (Cell, PolyglotCell or FirstMetCell) go.
template <typename C>
class BasicCellSink {
 public:
  virtual void add_cell(const C& cell) = 0;

 protected:
  ~BasicCellSink() = default;
};
using CellSink = BasicCellSink<Cell>;
using PolyglotCellSink = BasicCellSink<PolyglotCell>;
using FirstMetCellSink = BasicCellSink<FirstMetCell>;

// A cell as the buffer receives it, the `appended`-th cell of the run (from 0): a FirstMetCell
// is stamped with it, as the first meeting of its move; other cells are as they were.
template <typename C>
C stamped(const C& cell, int64_t appended) {
  if constexpr (std::is_same_v<C, FirstMetCell>) {
    C c = cell;
    c.first_met = uint64_t(appended);
    return c;
  } else {
    (void)appended;
    return cell;
  }
}

// Appends each cell to the cell buffer, merging when it fills, and counts it. Cells reach it in
// input order, on one thread, whatever the number of threads that read the games.
template <typename C>
class BasicBufferSink final : public BasicCellSink<C> {
 public:
  BasicBufferSink(BasicCellBuffer<C>& buffer, RunCounters& counters)
      : buffer_(buffer), counters_(counters) {}
  void add_cell(const C& cell) override {
    buffer_.append(stamped(cell, counters_.position_count++));
  }
  const BasicCellBuffer<C>& buffer() const { return buffer_; }
  BasicCellBuffer<C>& buffer() { return buffer_; }
  // Appends and counts n cells as n calls of add_cell would, merging at the same cell.
  void add_cells(const C* cells, uint32_t n) {
    while (n > 0) {
      const uint32_t part = std::min(n, buffer_.room());
      const int64_t first = counters_.position_count;
      counters_.position_count += part;
      if constexpr (std::is_same_v<C, FirstMetCell>) {
        buffer_.append_made(
            cells, part, [first](const C& cell, uint32_t i) { return stamped(cell, first + i); });
      } else {
        buffer_.append(cells, part);
      }
      cells += part;
      n -= part;
    }
  }

 private:
  BasicCellBuffer<C>& buffer_;
  RunCounters& counters_;
};
using BufferSink = BasicBufferSink<Cell>;

class MoveRecorder {
 public:
  // Cells of the book's own format: the 32-bit key and the move code.
  MoveRecorder(chess::Position& pos, CellSink& sink, const BookShape& shape = DEFAULT_SHAPE)
      : pos_(pos), shape_(shape), sink_(&sink) {}
  // Cells of a polyglot book: the polyglot key and the move in polyglot's encoding (the book's
  // own when the shape says own_keys), and the game they count.
  MoveRecorder(chess::Position& pos, PolyglotCellSink& sink, const BookShape& shape = DEFAULT_SHAPE)
      : pos_(pos), shape_(shape), polyglot_sink_(&sink) {}
  // The same cells, for a sink that stamps their first meeting as it appends them.
  MoveRecorder(chess::Position& pos, FirstMetCellSink& sink, const BookShape& shape = DEFAULT_SHAPE)
      : pos_(pos), shape_(shape), first_met_sink_(&sink) {}
  MoveRecorder(const MoveRecorder&) = delete;
  MoveRecorder& operator=(const MoveRecorder&) = delete;

  // Returns 1 when the token named a legal move, which was then scored (when its side earns
  // points) and played; 0 when it named none, leaving position and cells unchanged.
  int record_move(const char* token, const GameWeights& weights);
  // The same, with a piece letter in either case naming only its own piece's moves
  // (chess::find_move_strict_letters): for readers of standard PGN.
  int record_move_strict_letters(const char* token, const GameWeights& weights);

  // The weight of the cell that a move of `side` gets in a game of these weights, or -1 when it
  // gets none. This is where the run's shape and the game's choice of sides meet.
  int32_t cell_weight(int side, const GameWeights& weights) const {
    if ((shape_.sides & weights.scored_sides & side) == 0) return -1;
    const int32_t points = weights.weight_of(side);
    if (!shape_.every_game) return points != 0 ? points : -1;
    // A game of a known result gives its sides 2 points, or 1 each; any other gives none.
    if (weights.white_weight + weights.black_weight == 0) return -1;
    return shape_.weight_games ? 1 : points;
  }

  // Plies that the readers read of each game.
  int ply_limit() const { return shape_.ply_limit; }

  chess::Position& position() { return pos_; }

  static constexpr BookShape DEFAULT_SHAPE{};

 private:
  chess::Position& pos_;
  const BookShape& shape_;
  // One of the three is set.
  CellSink* sink_ = nullptr;
  PolyglotCellSink* polyglot_sink_ = nullptr;
  FirstMetCellSink* first_met_sink_ = nullptr;
};

}  // namespace book
