// SPDX-License-Identifier: MIT
// Book build: one run of the builder, from game text to the cells of the book. It owns the
// position, the cell buffer, the run's counters and the move recorder, reads games on one thread
// or several, and performs the end-of-input steps. The driver, tests, fuzz targets and benchmarks
// all run the builder through it. The same build makes the book's own cells or polyglot cells.
// doc/DESIGN.md describes the whole run: its data flow, its threads, and why the output does not
// depend on their timing.
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <type_traits>

#include "book/cells/cell_buffer.h"
#include "book/input/input_source.h"
#include "book/read/book_shape.h"
#include "book/read/buffer_sink.h"
#include "book/read/game_reader.h"
#include "book/read/recorder.h"
#include "chess/position.h"

namespace book {

class WorkPool;

// Threads beyond this many would add memory rather than speed: the main thread's share of the
// work bounds the gain long before.
constexpr int MAX_THREADS = 64;

// A build into cells of type C: Cell for the book's own format, PolyglotCell for a polyglot book
// (or for the own format when the shape says own_keys), FirstMetCell for a polyglot book that
// keeps every move.
template <typename C>
class BasicBookBuild {
 public:
  // Reports of merges and pruning go to report. merges brackets every merge and games hears of
  // every game counted; either may be null. reader is the kind of reader of game text.
  explicit BasicBookBuild(std::FILE* report, MergeListener* merges = nullptr,
                          GameListener* games = nullptr, const ReaderKind& reader = DEFAULT_READER);
  ~BasicBookBuild();
  BasicBookBuild(const BasicBookBuild&) = delete;
  BasicBookBuild& operator=(const BasicBookBuild&) = delete;

  // How moves become cells, and what the end keeps of them; the book's own ways by default.
  // Requires: called before reading; min_games and min_score only for PolyglotCell or
  // FirstMetCell, whose cells count games (shape.every_game).
  void set_shape(const BookShape& shape, const BookSelection& selection) {
    assert(counters_.game_count == 0 && counters_.position_count == 0);
    assert((!std::is_same_v<C, Cell> || (selection.min_games == 0 && selection.min_score == 0)));
    shape_ = shape;
    selection_ = selection;
  }

  // Allocates the cell buffer. Returns false when the memory cannot be had.
  // Requires: called once, before reading, capacity >= 1.
  bool allocate(uint32_t capacity) { return buffer_.allocate(capacity); }

  // Reads the next game of reader into the buffer and counts it. Returns false when no game was
  // left.
  bool read_game(GameTextReader& reader) {
    return read_counted_game(reader, recorder_, counters_, games_);
  }
  // Reads every game of in on this thread.
  void read_games(InputSource& in);
  // Reads every game from the descriptor with `threads` threads (1: on this thread alone; the
  // driver has chosen the count, run_thread_count): this one and a pool of threads, started as work
  // comes, which read segments of the input and run the steps of every merge until the build ends.
  // The cells, counters and reports are the same for any number of threads. Buffers of fewer than
  // parallel_from cells merge on one thread (tests and fuzz targets lower it to run small buffers
  // through the threads). Returns 0, or the errno of a read error that ended the input.
  // Requires: 1 <= threads <= MAX_THREADS.
  int read_games(int fd, int threads, uint32_t parallel_from = PARALLEL_MERGE_MIN);

  // Has the bytes of a mapped file that reading has passed stored in bytes as it goes on, for a
  // progress display (a file read in blocks shows its progress in its descriptor's offset).
  void report_progress_to(std::atomic<uint64_t>* bytes) { progress_ = bytes; }

  // The end of the input: a last merge, the selection of moves, and the pruning of every cell
  // whose weight does not exceed the highest threshold used so far plus 2 (neither with
  // keep_all); then the cells of a polyglot book that count games are halved as polyglot's
  // make-book halves its counts, the moves below min_games or min_score and those of weight 0
  // are deleted, and with uniform every weight becomes 1. The cells left are the book's, in book
  // order.
  void finish();
  // The highest threshold with which merges pruned a full buffer, while reading or in the last
  // merge: 0 when they pruned nothing. Set by finish.
  int32_t merge_threshold() const { return merge_threshold_; }
  // With count_dropped, the moves that keep_all would keep and the selection and the last
  // pruning deleted (halving aside). Set by finish.
  uint32_t selection_dropped() const { return selection_dropped_; }

  const RunCounters& counters() const { return counters_; }
  const BasicCellBuffer<C>& buffer() const { return buffer_; }
  BasicCellBuffer<C>& buffer() { return buffer_; }
  chess::Position& position() { return pos_; }

 private:
  // The threads of a run on several (none on one); this thread is its slot 0. Declared first, so
  // that it outlives the buffer that merges on it.
  std::unique_ptr<WorkPool> pool_;
  chess::Position pos_;
  // Read by every pool thread at every move, and written by no one during the run: on cache
  // lines of its own, apart from the position and the counters that this thread writes for every
  // game. Sharing a line with them made the replays on 15 threads take 22 % more CPU time.
  alignas(64) BookShape shape_;
  BookSelection selection_;
  alignas(64) RunCounters counters_;
  BasicCellBuffer<C> buffer_;
  BasicBufferSink<C> sink_;
  MoveRecorder recorder_;
  GameListener* games_;
  ReaderKind reader_;
  std::atomic<uint64_t>* progress_ = nullptr;
  // With repertoire: the weight of every reply cell; and the replies made cells of the book,
  // their flag taken off, weighing their games, in book order.
  void set_reply_weights(uint32_t weight);
  void take_off_reply_flags();

  int32_t merge_threshold_ = 0;
  uint32_t selection_dropped_ = 0;
};

extern template class BasicBookBuild<Cell>;
extern template class BasicBookBuild<PolyglotCell>;
extern template class BasicBookBuild<FirstMetCell>;
using BookBuild = BasicBookBuild<Cell>;

}  // namespace book
