// SPDX-License-Identifier: MIT
// Move recorder: joins one token of game text to the rules core and the cells of the book. It
// finds the legal move the token names, scores it for the side to move, and plays it.
#pragma once

#include <algorithm>
#include <cstdint>

#include "book/cell_buffer.h"
#include "book/game_end.h"
#include "chess/position.h"

namespace book {

// Points that each move of a colour earns in the current game, and which colours' moves it
// scores at all.
struct GameWeights {
  int32_t white_weight = 0;
  int32_t black_weight = 0;
  // chess::WHITE | chess::BLACK, or one of them: for one player's repertoire, the opponent's
  // moves are played but not scored.
  uint8_t scored_sides = chess::WHITE | chess::BLACK;

  // The points a move of `side` earns in this game. The recorder asks nothing else, so whatever
  // restricts the moves scored restricts scored_sides.
  int32_t weight_of(int side) const {
    if ((scored_sides & side) == 0) return 0;
    return side == chess::WHITE ? white_weight : black_weight;
  }

  bool operator==(const GameWeights&) const = default;
};

// Counters of the run, shown in the progress line.
struct RunCounters {
  // 64 bits: a month of an online server's games holds more than 2^31 cells.
  int64_t game_count = 0;
  int64_t position_count = 0;  // cells appended; never lowered by merging or pruning
  GameEndTally ends;           // how the games ended, and the games passed over
};

// Where the recorder's cells of type C (Cell or PolyglotCell) go.
template <typename C>
class BasicCellSink {
 public:
  virtual void add_cell(const C& cell) = 0;

 protected:
  ~BasicCellSink() = default;
};
using CellSink = BasicCellSink<Cell>;
using PolyglotCellSink = BasicCellSink<PolyglotCell>;

// Appends each cell to the cell buffer, merging when it fills, and counts it.
template <typename C>
class BasicBufferSink final : public BasicCellSink<C> {
 public:
  BasicBufferSink(BasicCellBuffer<C>& buffer, RunCounters& counters)
      : buffer_(buffer), counters_(counters) {}
  void add_cell(const C& cell) override {
    ++counters_.position_count;
    buffer_.append(cell);
  }
  const BasicCellBuffer<C>& buffer() const { return buffer_; }
  BasicCellBuffer<C>& buffer() { return buffer_; }
  // Appends and counts n cells as n calls of add_cell would, merging at the same cell.
  void add_cells(const C* cells, uint32_t n) {
    while (n > 0) {
      const uint32_t part = std::min(n, buffer_.room());
      counters_.position_count += part;
      buffer_.append(cells, part);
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
  MoveRecorder(chess::Position& pos, CellSink& sink) : pos_(pos), sink_(&sink) {}
  // Cells of a polyglot book: the polyglot key and the move in polyglot's encoding.
  MoveRecorder(chess::Position& pos, PolyglotCellSink& sink) : pos_(pos), polyglot_sink_(&sink) {}
  MoveRecorder(const MoveRecorder&) = delete;
  MoveRecorder& operator=(const MoveRecorder&) = delete;

  // Returns 1 when the token named a legal move, which was then scored (when its side earns
  // points) and played; 0 when it named none, leaving position and cells unchanged.
  int record_move(const char* token, const GameWeights& weights);
  // The same, with a piece letter in either case naming only its own piece's moves
  // (chess::find_move_strict_letters): for readers of standard PGN.
  int record_move_strict_letters(const char* token, const GameWeights& weights);

  chess::Position& position() { return pos_; }

 private:
  chess::Position& pos_;
  // One of the two is set.
  CellSink* sink_ = nullptr;
  PolyglotCellSink* polyglot_sink_ = nullptr;
};

}  // namespace book
