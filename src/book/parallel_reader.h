// Parallel game reading: worker threads replay games ahead of the sequential reader, which only
// checks that each game starts where the single-threaded reader would start it and appends the
// game's cells in input order. Books and reports are those of the single-threaded reader, byte
// for byte, whatever the number of threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "book/cell_buffer.h"
#include "book/game_reader.h"
#include "book/input_source.h"
#include "book/recorder.h"
#include "chess/position.h"

namespace book {

// The single-threaded reader's search for the next result tag from `from`: whether it found one,
// where the game's move text starts, its weights, and whether the search ran past the window.
struct NextGame {
  bool found;
  bool overran;
  size_t start;
  GameWeights weights;
  uint32_t passed;           // games passed over before it
  GameEndInfo first_passed;  // the first of them, its offset in the window
};

// Reads games into cells of type C (Cell or PolyglotCell).
template <typename C>
class BasicParallelReader {
 public:
  // Input window shared by the workers, and the games handed to a worker at once.
  static constexpr size_t WINDOW_SIZE = size_t(16) << 20;
  static constexpr int BATCH_GAMES = 32;
  // At most 70 plies of a game are read, each giving at most one cell.
  static constexpr int MAX_GAME_CELLS = PLY_LIMIT;
  // Batches in flight: with the window, what reading needs beyond the cell buffer stays within
  // 32 MiB for any input (16 MiB window, 256 batches of 18 KiB, or 36 KiB of polyglot cells, 64
  // positions of 33 KiB).
  static constexpr int MAX_BATCHES = 256;
  // After n failed guesses in a row the main thread reads 2^n games by itself, n at most this.
  static constexpr int MAX_INLINE_DOUBLINGS = 12;

  // Starts `threads` workers, each with a reader made by make_reader. Cells go to sink and games
  // are counted in counters, as the single-threaded reader would append and count them; the
  // listener, when given, hears of every game counted. main_pos serves the games the main thread
  // replays itself.
  BasicParallelReader(int fd, int threads, chess::Position& main_pos, BasicBufferSink<C>& sink,
                      RunCounters& counters, GameListener* listener, ReaderFactory make_reader);
  ~BasicParallelReader();
  BasicParallelReader(const BasicParallelReader&) = delete;
  BasicParallelReader& operator=(const BasicParallelReader&) = delete;

  // Reads every game of the input. Returns false after a read error, whose errno is error().
  bool run();
  int error() const { return error_; }

 private:
  struct Batch;
  struct Worker;
  enum class RoundEnd { FINISHED, NEED_MORE_INPUT };

  RoundEnd run_round();
  bool fill_window();
  void read_one_game_streaming();
  // Replays the next game on the main thread; false when it ran past the window.
  bool replay_inline(const NextGame& next);
  // Takes the next game's cells and end, and tallies the games passed over before it.
  void accept(const NextGame& next, const C* cells, int count, size_t end,
              const GameEndInfo& end_info);
  void count_passed_over(const NextGame& next);
  // The line of the input that holds window_[at].
  uint64_t line_in_window(uint64_t at) const;
  void dispatch(Batch* batch);
  void wait_finished(Batch* batch);
  void cancel_pending();
  void work(Worker& worker);

  int fd_;
  chess::Position& main_pos_;
  BasicBufferSink<C>& sink_;
  RunCounters& counters_;
  GameListener* listener_;
  // The main thread's readers: one replays and streams games, one scans for where they start.
  std::unique_ptr<GameTextReader> main_reader_;
  std::unique_ptr<GameTextReader> scan_reader_;
  int error_ = 0;

  std::unique_ptr<char[]> window_;
  size_t window_size_ = 0;     // bytes held
  size_t cursor_ = 0;          // where the single-threaded reader stands
  uint64_t window_lines_ = 0;  // line feeds of the input before the window
  bool input_ended_ = false;
  int failures_ = 0;         // failed guesses since a batch was last taken whole
  int inline_games_ = 0;     // games the main thread reads by itself before guessing again
  int batches_allowed_ = 1;  // batches in flight at most, doubled with each batch taken whole

  // First in, first out, with room fixed at construction.
  class BatchRing {
   public:
    void reserve(size_t n) { slots_.resize(n); }
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    Batch* front() const { return slots_[head_]; }
    void push(Batch* b) { slots_[(head_ + size_++) % slots_.size()] = b; }
    Batch* pop() {
      Batch* b = slots_[head_];
      head_ = (head_ + 1) % slots_.size();
      --size_;
      return b;
    }

   private:
    std::vector<Batch*> slots_;
    size_t head_ = 0;
    size_t size_ = 0;
  };

  std::vector<std::unique_ptr<Batch>> batches_;
  std::vector<Batch*> free_;
  BatchRing pending_;  // dispatched, in input order

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable work_done_;
  BatchRing queue_;  // dispatched and not yet taken by a worker; guarded by mutex_
  bool stopping_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;
};

extern template class BasicParallelReader<Cell>;
extern template class BasicParallelReader<PolyglotCell>;
using ParallelReader = BasicParallelReader<Cell>;
using PolyglotParallelReader = BasicParallelReader<PolyglotCell>;

}  // namespace book
