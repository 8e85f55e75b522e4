// Move recorder: joins one token of game text to the rules core and the cell buffer. It finds the
// legal move the token names, scores it for the side to move, and plays it.
#pragma once

#include <cstdint>

#include "book/cell_buffer.h"
#include "chess/position.h"

namespace book {

// Points that each move of a colour earns in the current game.
struct GameWeights {
  int32_t white_weight = 0;
  int32_t black_weight = 0;
};

// Counters of the run, shown in the progress line.
struct RunCounters {
  int32_t game_count = 0;
  int32_t position_count = 0;  // cells appended; never lowered by merging or pruning
};

class MoveRecorder {
 public:
  MoveRecorder(chess::Position& pos, CellBuffer& buffer, RunCounters& counters)
      : pos_(pos), buffer_(buffer), counters_(counters) {}

  // Returns 1 when the token named a legal move, which was then scored (when its side earns
  // points) and played; 0 when it named none, leaving position, buffer and counters unchanged.
  int record_move(const char* token, const GameWeights& weights);

  chess::Position& position() { return pos_; }

 private:
  chess::Position& pos_;
  CellBuffer& buffer_;
  RunCounters& counters_;
  chess::Move move_list_[chess::MAX_MOVES];
};

}  // namespace book
