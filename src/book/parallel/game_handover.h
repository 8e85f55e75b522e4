// SPDX-License-Identifier: MIT
// The ordered hand-over of a parallel run's games: whether a segment read a game, the main thread
// replayed it or streamed it from the descriptor, it is taken here, in input order, its cells
// appended and the game counted and tallied as the single-threaded reader would (doc/DESIGN.md).
#pragma once

#include <cstddef>
#include <cstdint>

#include "book/input/input_source.h"
#include "book/input/input_window.h"
#include "book/parallel/segment.h"
#include "book/read/buffer_sink.h"
#include "book/read/game_end.h"
#include "book/read/game_reader.h"
#include "book/read/recorder.h"
#include "chess/position.h"

namespace book {

// Takes the games of one parallel read, on the main thread only. Every cell reaches the sink
// through take_cells, so that each merge starts at the same cell as in a single-threaded run.
template <typename C>
class BasicGameHandover {
 public:
  // Cells go to sink, games are counted in counters and told to the listener when given; window
  // gives the lines of offsets and has its cursor moved past each game taken. pos, reader and
  // scan are the main thread's, with which a game whose example a segment did not keep is read
  // again.
  BasicGameHandover(BasicBufferSink<C>& sink, RunCounters& counters, GameListener* listener,
                    InputWindow& window, chess::Position& pos, GameTextReader& reader,
                    GameTextReader& scan, const BookShape& shape);

  // Takes a game that next found, with its cells and end, and tallies the games passed over
  // before it.
  void accept(const NextGame& next, const C* cells, int count, size_t end,
              const GameEndInfo& end_info);
  // Takes game g of a segment; `arrival`, when given, is how the main thread found it.
  void accept_from_segment(const BasicSegment<C>& segment, int g, const NextGame* arrival);
  // Reads and takes the next game of `in`, a game longer than the window, its cells taken as
  // they come; lines_before is the number of lines of the input before `in`.
  void accept_streamed(InputSource& in, uint64_t lines_before);
  // Tallies the games that the search for next passed over (also when it found none).
  void count_passed_over(const NextGame& next);

 private:
  class StreamedCells;

  // The same as accept, once the games passed over before it have been tallied.
  void accept_found(const C* cells, int count, size_t end, const GameEndInfo& end_info);
  // Appends a game's cells to the buffer.
  void take_cells(const C* cells, uint32_t count);

  BasicBufferSink<C>& sink_;
  RunCounters& counters_;
  GameListener* listener_;
  InputWindow& window_;
  chess::Position& pos_;
  GameTextReader& reader_;
  GameTextReader& scan_;
  const BookShape& shape_;
};

extern template class BasicGameHandover<Cell>;
extern template class BasicGameHandover<PolyglotCell>;
extern template class BasicGameHandover<FirstMetCell>;

}  // namespace book
