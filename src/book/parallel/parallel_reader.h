// SPDX-License-Identifier: MIT
// Parallel game reading: the threads of the run's pool read the games of stretches of the input
// ahead of the main thread, which strings the stretches together where the single-threaded reader
// would pass from one to the next and appends the games' cells in input order. Books and reports
// are those of the single-threaded reader, byte for byte, whatever the number of threads
// (doc/DESIGN.md).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "book/cells/cell_buffer.h"
#include "book/input/input_source.h"
#include "book/input/input_window.h"
#include "book/parallel/game_handover.h"
#include "book/parallel/segment.h"
#include "book/read/buffer_sink.h"
#include "book/read/game_reader.h"
#include "book/read/recorder.h"
#include "book/threads/work_pool.h"
#include "chess/position.h"

namespace book {

// Reads games into cells of type C (Cell, PolyglotCell or FirstMetCell).
template <typename C>
class BasicParallelReader {
 public:
#ifndef KESTRUM_SMALL_WINDOWS
  // A thread reads the games that start in one stretch of the window, a segment. Small segments
  // keep more of them in flight for the memory: a thread that finishes one while the main thread
  // merges finds another to read, and a slow one holds up the main thread less. 64 KiB is chosen,
  // not measured.
  static constexpr size_t SEGMENT_SIZE = size_t(64) << 10;
  // Where the choice of games passes over most of them, a segment of that size gives few cells,
  // and the main thread, which hands out and takes every segment, would keep the pool waiting:
  // segments then grow up to this size. Measured on engine-200k with a choice that keeps a tenth
  // of the games, 15 threads: segments of 64 KiB read it in 62 ms, of 256 KiB in 40 ms, of 1 MiB
  // in 70 ms, as the view then holds too few segments for the threads.
  static constexpr size_t MOST_SEGMENT_SIZE = 4 * SEGMENT_SIZE;
#else
  // Fuzzing builds read segments of a few KiB, so that inputs of a fuzzer's size span many.
  static constexpr size_t SEGMENT_SIZE = size_t(1) << 10;
  static constexpr size_t MOST_SEGMENT_SIZE = 4 * SEGMENT_SIZE;
#endif
  // Segments in flight take at most this much memory (chosen, not measured): with the input
  // window, what reading needs beyond the cell buffer stays within 32 MiB for any input.
  static constexpr size_t SEGMENT_MEMORY = size_t(6) << 20;

  // Reads segments as tasks of pool, whose slot 0 is this thread (the main thread), each pool
  // thread with readers made by make_reader; the main thread reads segments too while it waits.
  // Cells go to sink and games are counted in counters, as the single-threaded reader would
  // append and count them; the listener, when given, hears of every game counted. main_pos
  // serves the games the main thread replays itself. The sink's buffer may merge on the same
  // pool: a segment's reader takes what is free of a merge step between games.
  BasicParallelReader(int fd, WorkPool& pool, chess::Position& main_pos, BasicBufferSink<C>& sink,
                      RunCounters& counters, GameListener* listener, ReaderFactory make_reader,
                      const BookShape& shape = MoveRecorder::DEFAULT_SHAPE);
  ~BasicParallelReader();
  BasicParallelReader(const BasicParallelReader&) = delete;
  BasicParallelReader& operator=(const BasicParallelReader&) = delete;

  // Reads every game of the input. Returns false after a read error, whose errno is error().
  bool run();
  int error() const { return window_.error(); }
  // Has the bytes of a mapped file that reading has passed stored in bytes as it goes on, for a
  // progress display; null for none.
  void report_progress_to(std::atomic<uint64_t>* bytes) { window_.report_progress_to(bytes); }

 private:
  struct Segment;
  struct Worker;
  enum class RoundEnd { FINISHED, NEED_MORE_INPUT };

  RoundEnd run_round();
  // The next game from the cursor, as the single-threaded reader's search finds it in the window.
  NextGame next_from_cursor();
  // Replays the next game on the main thread; false when it ran past the window.
  bool replay_inline(const NextGame& next);
  // Hands a segment to the pool, to read the games that start in [from, to).
  void dispatch(Segment* segment, size_t from, size_t to);
  void wait_finished(Segment* segment);
  // Gives a pending segment back for reuse, cancelling what is left of its work.
  void release(Segment* segment);
  void cancel_pending();
  // Reads a segment on the thread of pool slot `slot`. Between games it takes what is free of a
  // merge step that started meanwhile, and then reads on: the merging thread waits only for the
  // items taken, and a thread that waited for the end of the merge would spin through the gaps
  // between its steps.
  void read_segment(GameTextReader& reader, GameTextReader& scan, chess::Position& pos,
                    Segment& segment, int slot);
  // The pool's task of reading a dispatched segment (arg) on the thread of `slot`.
  static void read_task(void* arg, int slot);
  // Sizes the segments dispatched next by how much of its room a segment read whole has used.
  void fit_segment_size(const Segment& segment);

  chess::Position& main_pos_;
  const BookShape& shape_;
  // The main thread's readers: one replays and streams games, one scans for where they start.
  std::unique_ptr<GameTextReader> main_reader_;
  std::unique_ptr<GameTextReader> scan_reader_;
  // The input: its text, which the pool threads read, the cursor and the lines.
  InputWindow window_;
  // Where every game read, by whichever thread, is taken in input order.
  BasicGameHandover<C> handover_;

  // First in, first out, with room fixed at construction.
  class SegmentRing {
   public:
    void reserve(size_t n) { slots_.resize(n); }
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    Segment* front() const { return slots_[head_]; }
    void push(Segment* s) { slots_[(head_ + size_++) % slots_.size()] = s; }
    Segment* pop() {
      Segment* s = slots_[head_];
      head_ = (head_ + 1) % slots_.size();
      --size_;
      return s;
    }

   private:
    std::vector<Segment*> slots_;
    size_t head_ = 0;
    size_t size_ = 0;
  };

  std::vector<std::unique_ptr<Segment>> segments_;
  std::vector<Segment*> free_;
  SegmentRing pending_;  // dispatched, in input order
  // The size of the segments dispatched next, from SEGMENT_SIZE to MOST_SEGMENT_SIZE.
  size_t segment_size_ = SEGMENT_SIZE;

  WorkPool& pool_;
  ReaderFactory make_reader_;
  // By pool slot, made by the slot's own thread when it first reads a segment; slot 0 is null,
  // as the main thread reads with main_reader_, scan_reader_ and main_pos_.
  std::vector<std::unique_ptr<Worker>> workers_;
};

extern template class BasicParallelReader<Cell>;
extern template class BasicParallelReader<PolyglotCell>;
extern template class BasicParallelReader<FirstMetCell>;

}  // namespace book
