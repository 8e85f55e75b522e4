// SPDX-License-Identifier: MIT
// A segment: a stretch of the parallel reader's window whose games one thread read, kept for the
// main thread to take in order (doc/DESIGN.md); and the two reads over a window that the readers
// of segments and the main thread share: finding the next game, and replaying one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "book/cells/cell.h"
#include "book/input/input_source.h"
#include "book/read/game_end.h"
#include "book/read/game_reader.h"
#include "book/read/recorder.h"
#include "chess/position.h"

namespace book {

// Room of a segment: games, and cells (one for each ply read, at most the shape's ply_limit a
// game). A segment whose room runs out stops at a game; the main thread reads the rest of it by
// itself. Chosen, not measured: a segment of ordinary PGN holds some 60 to 80 games and 3,000
// cells.
constexpr int SEGMENT_GAMES = 1024;
constexpr int SEGMENT_CELLS = 8192;
// Games of a segment before which the choice of games passed over some (chosen, not measured: a
// segment holds some 60 games of ordinary PGN).
constexpr int SEGMENT_NOT_CHOSEN = 128;
constexpr int MAX_GAME_CELLS = MAX_PLY_LIMIT;

// The single-threaded reader's search for the next result tag from `from`: whether it found one,
// where the game's move text starts, its weights, and whether the search ran past the window.
struct NextGame {
  bool found;
  bool overran;
  size_t start;
  GameWeights weights;
  PassedOver passed;  // games passed over before it, the first of each cause at its window offset
  ChoiceCounts not_chosen;  // games before it that the choice of games did not take
};

// Where a replayed game ended, how many cells it gave, whether it ran past the window, and why
// it ended (its offset in the window).
struct Replay {
  size_t end;
  int cell_count;
  bool overran;
  GameEndInfo end_info;
};

// The next game after window[from], found by scan in the window's first window_size bytes, which
// hold the end of input when whole_input is set.
inline NextGame find_next_game(GameTextReader& scan, const char* window, size_t window_size,
                               bool whole_input, size_t from) {
  InputSource in(window + from, window_size - from, whole_input);
  scan.set_input(in);
  const bool found = scan.read_result() != 0;
  NextGame next{found,          in.overran(),       from + size_t(in.offset()),
                scan.weights(), scan.passed_over(), scan.not_chosen()};
  for (GameEndInfo& first : next.passed.first) first.offset += from;
  return next;
}

// Replays the game whose move text starts at window[start] with these weights, its cells going
// to cells[0, MAX_GAME_CELLS).
template <typename C>
Replay replay_game(GameTextReader& reader, chess::Position& pos, const BookShape& shape,
                   const char* window, size_t window_size, bool whole_input, size_t start,
                   const GameWeights& weights, C* cells) {
  InputSource in(window + start, window_size - start, whole_input);
  reader.set_input(in);
  reader.set_weights(weights);
  GameCells<C> sink(cells);
  MoveRecorder recorder(pos, sink, shape);
  reader.read_game_moves(recorder);
  Replay replay{start + size_t(in.offset()), sink.count(), in.overran(), reader.end_info()};
  replay.end_info.offset += start;
  return replay;
}

// A game as a segment keeps it.
struct GameRecord {
  uint64_t start;       // window offset of the move text
  uint64_t end;         // window offset where the replay stopped
  uint32_t first_cell;  // the game's cells in the segment
  // Games passed over by the scan that found it, by cause; a window holds far fewer than 2^32.
  uint32_t passed[PassedOver::KINDS];
  // The game's GameWeights, whose own initialisers would have every record of a segment written
  // when the segment is made.
  int32_t white_weight;
  int32_t black_weight;
  uint8_t scored_sides;
  uint16_t cell_count;
  GameEnd cause;
  bool overran;
  int16_t not_chosen;  // the segment's record of the games not chosen before it, or -1

  GameWeights weights() const { return {white_weight, black_weight, scored_sides}; }
};

// The games of a segment with cells of type C. Its text and place are kept for the segment's first
// game of each unusual cause only, as the run's notes show the first game of each cause; the main
// thread replays a game again in the rare case that it needs one that was not kept.
template <typename C>
struct BasicSegment {
  // Set by the main thread before dispatch: the games starting in [from, to) are read, over
  // window_size bytes of window that hold the end of input when whole_input is set.
  size_t from = 0;
  size_t to = 0;
  size_t window_size = 0;
  bool whole_input = false;
  // Written by the thread that reads the segment, before `finished`.
  int game_count = 0;
  NextGame tail{};  // the game after the last one read
  int end_example_game[GAME_END_KINDS];
  GameEndInfo end_example[GAME_END_KINDS];
  int passed_example_game = -1;
  PassedOver passed_example;
  int not_chosen_count = 0;
  ChoiceCounts not_chosen[SEGMENT_NOT_CHOSEN];
  GameRecord games[SEGMENT_GAMES];
  C cells[SEGMENT_CELLS];
  // Set by the main thread when it no longer needs the segment, read by its reader between games
  // (both relaxed: it only cuts work short); a cancelled segment's results are dropped.
  std::atomic<bool> cancelled{false};
  // Set, sequentially consistent, by the thread that read the segment, after the results;
  // cleared by the main thread before dispatch. The main thread waits for it in the pool's
  // wait_for, which has the thread that set it wake the main thread only if it sleeps.
  std::atomic<bool> finished{false};

  // The index of the game whose move text starts at `start`, or -1.
  int find(size_t start) const {
    int low = 0;
    int high = game_count;
    while (low < high) {
      const int mid = (low + high) / 2;
      if (games[mid].start < start) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return low < game_count && games[low].start == start ? low : -1;
  }
};

}  // namespace book
