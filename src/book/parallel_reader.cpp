// Parallel game reading.
//
// A game's replay depends only on where its move text starts and on its weights: the position is
// set up afresh for every game. So the main thread guesses where games start, by scanning on for
// result tags as if every game's moves were read to the next tag, and workers replay the guessed
// games over a shared window of input. The main thread then walks the games in order exactly as
// the single-threaded reader does: from where the previous game really ended it scans for the
// next result tag, and only when that lands on the guessed start (as it does in ordinary PGN)
// does it take the worker's cells and end offset. Otherwise the game is replayed on the main
// thread and guessing starts again from there. Cells reach the buffer in input order, so every
// merge happens at the same cell as in a single-threaded run.
//
// Where the game after a replayed one starts is found by the worker too, by the same scan from
// the game's end, so that the main thread scans only while it guesses. Input on which guesses
// keep failing (games whose moves run on past the next result tag) is read on the main thread
// alone for a stretch that doubles with every failure, and guessing starts again with one batch
// in flight, doubling with every batch taken whole.
#include "book/parallel_reader.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace book {

namespace {

// Collects the cells of one game in a fixed slot.
template <typename C>
class GameCells final : public BasicCellSink<C> {
 public:
  explicit GameCells(C* slot) : slot_(slot) {}
  void add_cell(const C& cell) override { slot_[count_++] = cell; }
  int count() const { return count_; }

 private:
  C* slot_;
  int count_ = 0;
};

// Where a replayed game ended, how many cells it gave, whether it ran past the window, and why
// it ended (its offset in the window).
struct Replay {
  size_t end;
  int cell_count;
  bool overran;
  GameEndInfo end_info;
};

NextGame find_next_game(GameTextReader& scan, const char* window, size_t window_size,
                        bool whole_input, size_t from) {
  InputSource in(window + from, window_size - from, whole_input);
  scan.set_input(in);
  const bool found = scan.read_result() != 0;
  NextGame next{found,          in.overran(),       from + size_t(in.offset()),
                scan.weights(), scan.passed_over(), scan.first_passed_over()};
  next.first_passed.offset += from;
  return next;
}

// Replays the game whose move text starts at window[start] with these weights, its cells going
// to cells[0, MAX_GAME_CELLS).
template <typename C>
Replay replay_game(GameTextReader& reader, chess::Position& pos, const char* window,
                   size_t window_size, bool whole_input, size_t start, const GameWeights& weights,
                   C* cells) {
  InputSource in(window + start, window_size - start, whole_input);
  reader.set_input(in);
  reader.set_weights(weights);
  GameCells<C> sink(cells);
  MoveRecorder recorder(pos, sink);
  reader.read_game_moves(recorder);
  Replay replay{start + size_t(in.offset()), sink.count(), in.overran(), reader.end_info()};
  replay.end_info.offset += start;
  return replay;
}

}  // namespace

template <typename C>
struct BasicParallelReader<C>::Batch {
  int count = 0;
  size_t start[BATCH_GAMES];
  GameWeights weights[BATCH_GAMES];
  size_t end[BATCH_GAMES];
  int cell_count[BATCH_GAMES];
  bool overran[BATCH_GAMES];
  GameEndInfo end_info[BATCH_GAMES];
  NextGame next[BATCH_GAMES];  // the game after each one, when it did not overrun
  int replayed = 0;            // games with results, written by the worker before `finished`
  int consumed = 0;            // games the main thread has taken, main thread only
  C cells[BATCH_GAMES * MAX_GAME_CELLS];
  // Read by workers between games; a cancelled batch stops early and its results are dropped.
  std::atomic<bool> cancelled{false};
  // Set under mutex_ after the results; read without it first, so that taking a finished batch
  // needs no lock.
  std::atomic<bool> finished{false};
  // Window size and whether it holds the end of input, fixed for the batch's replay.
  size_t window_size = 0;
  bool whole_input = false;
};

template <typename C>
struct BasicParallelReader<C>::Worker {
  chess::Position pos;
  // Replays games, and finds where the game after each one starts.
  std::unique_ptr<GameTextReader> reader;
  std::unique_ptr<GameTextReader> scan;
  std::thread thread;
};

template <typename C>
BasicParallelReader<C>::BasicParallelReader(int fd, int threads, chess::Position& main_pos,
                                            BasicBufferSink<C>& sink, RunCounters& counters,
                                            GameListener* listener, ReaderFactory make_reader)
    : fd_(fd),
      main_pos_(main_pos),
      sink_(sink),
      counters_(counters),
      listener_(listener),
      main_reader_(make_reader()),
      scan_reader_(make_reader()),
      window_(new char[WINDOW_SIZE]) {
  // Enough batches in flight to keep every worker busy while the main thread merges.
  const int batch_count = std::clamp(8 * threads, 16, MAX_BATCHES);
  for (int i = 0; i < batch_count; ++i) {
    batches_.push_back(std::make_unique<Batch>());
    free_.push_back(batches_.back().get());
  }
  free_.reserve(size_t(batch_count));
  pending_.reserve(size_t(batch_count));
  queue_.reserve(size_t(batch_count));

  // Workers leave the progress timer's signal to the main thread.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  for (int i = 0; i < threads; ++i) {
    workers_.push_back(std::make_unique<Worker>());
    Worker& worker = *workers_.back();
    worker.reader = make_reader();
    worker.scan = make_reader();
    worker.thread = std::thread([this, &worker] { work(worker); });
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

template <typename C>
BasicParallelReader<C>::~BasicParallelReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto& worker : workers_) worker->thread.join();
}

template <typename C>
void BasicParallelReader<C>::work(Worker& worker) {
  for (;;) {
    Batch* batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      batch = queue_.pop();
    }
    int i = 0;
    for (; i < batch->count && !batch->cancelled.load(std::memory_order_relaxed); ++i) {
      const Replay r = replay_game(*worker.reader, worker.pos, window_.get(), batch->window_size,
                                   batch->whole_input, batch->start[i], batch->weights[i],
                                   batch->cells + i * MAX_GAME_CELLS);
      batch->end[i] = r.end;
      batch->cell_count[i] = r.cell_count;
      batch->overran[i] = r.overran;
      batch->end_info[i] = r.end_info;
      if (!r.overran) {
        batch->next[i] = find_next_game(*worker.scan, window_.get(), batch->window_size,
                                        batch->whole_input, r.end);
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batch->replayed = i;
      batch->finished.store(true, std::memory_order_release);
    }
    work_done_.notify_all();
  }
}

template <typename C>
void BasicParallelReader<C>::dispatch(Batch* batch) {
  batch->cancelled.store(false, std::memory_order_relaxed);
  batch->finished.store(false, std::memory_order_relaxed);
  batch->replayed = 0;
  batch->consumed = 0;
  batch->window_size = window_size_;
  batch->whole_input = input_ended_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push(batch);
  }
  work_ready_.notify_one();
  pending_.push(batch);
}

template <typename C>
void BasicParallelReader<C>::wait_finished(Batch* batch) {
  if (batch->finished.load(std::memory_order_acquire)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  work_done_.wait(lock, [batch] { return batch->finished.load(std::memory_order_relaxed); });
}

template <typename C>
void BasicParallelReader<C>::cancel_pending() {
  for (auto& b : batches_) b->cancelled.store(true, std::memory_order_relaxed);
  while (!pending_.empty()) {
    Batch* b = pending_.pop();
    wait_finished(b);
    free_.push_back(b);
  }
}

template <typename C>
uint64_t BasicParallelReader<C>::line_in_window(uint64_t at) const {
  const auto* window = reinterpret_cast<const unsigned char*>(window_.get());
  return window_lines_ + count_line_feeds(window, window + at) + 1;
}

template <typename C>
void BasicParallelReader<C>::count_passed_over(const NextGame& next) {
  counters_.ends.add(
      next.first_passed, uint64_t(counters_.game_count) + 1,
      [this](uint64_t at) { return line_in_window(at); }, next.passed);
}

template <typename C>
void BasicParallelReader<C>::accept(const NextGame& next, const C* cells, int count, size_t end,
                                    const GameEndInfo& end_info) {
  count_passed_over(next);
  for (int k = 0; k < count; ++k) sink_.add_cell(cells[k]);
  ++counters_.game_count;
  counters_.ends.add(end_info, uint64_t(counters_.game_count),
                     [this](uint64_t at) { return line_in_window(at); });
  cursor_ = end;
  if (listener_) listener_->game_counted();
}

template <typename C>
bool BasicParallelReader<C>::replay_inline(const NextGame& next) {
  C cells[MAX_GAME_CELLS];
  const Replay r = replay_game(*main_reader_, main_pos_, window_.get(), window_size_, input_ended_,
                               next.start, next.weights, cells);
  if (r.overran) return false;
  accept(next, cells, r.cell_count, r.end, r.end_info);
  return true;
}

template <typename C>
typename BasicParallelReader<C>::RoundEnd BasicParallelReader<C>::run_round() {
  // The guessing scan: result tags found one after another from the cursor on.
  size_t guess = cursor_;
  bool guesses_done = false;
  // The next game as the single-threaded reader finds it, when a worker has found it already.
  bool next_known = false;
  NextGame next{};
  for (;;) {
    while (!guesses_done && inline_games_ == 0 && !free_.empty() &&
           int(pending_.size()) < batches_allowed_) {
      Batch* batch = free_.back();
      InputSource in(window_.get() + guess, window_size_ - guess, input_ended_);
      GameTextReader& scan = *scan_reader_;
      scan.set_input(in);
      batch->count = 0;
      while (batch->count < BATCH_GAMES) {
        if (!scan.read_result()) {
          guesses_done = true;
          break;
        }
        batch->start[batch->count] = guess + size_t(in.offset());
        batch->weights[batch->count] = scan.weights();
        ++batch->count;
      }
      guess += size_t(in.offset());
      if (batch->count == 0) break;
      free_.pop_back();
      dispatch(batch);
    }

    // The single-threaded reader's next step: find the next result tag from the cursor.
    if (!next_known) {
      next = find_next_game(*scan_reader_, window_.get(), window_size_, input_ended_, cursor_);
    }
    next_known = false;
    if (!next.found) {
      if (next.overran) return RoundEnd::NEED_MORE_INPUT;
      count_passed_over(next);
      return RoundEnd::FINISHED;
    }

    if (inline_games_ > 0) {
      if (!replay_inline(next)) return RoundEnd::NEED_MORE_INPUT;
      if (--inline_games_ == 0) {
        guess = cursor_;
        guesses_done = false;
      }
      continue;
    }
    Batch* batch = pending_.empty() ? nullptr : pending_.front();
    if (batch) wait_finished(batch);
    const int i = batch ? batch->consumed : 0;
    if (!batch || batch->start[i] != next.start || !(batch->weights[i] == next.weights)) {
      // The game starts where no guess put it: it is read here, and so are the games after it,
      // for longer after every failure in a row.
      cancel_pending();
      if (batch) {
        failures_ = std::min(failures_ + 1, MAX_INLINE_DOUBLINGS);
        inline_games_ = 1 << failures_;
        batches_allowed_ = 1;
      }
      if (!replay_inline(next)) return RoundEnd::NEED_MORE_INPUT;
      guess = cursor_;
      guesses_done = false;
      continue;
    }
    if (batch->overran[i]) return RoundEnd::NEED_MORE_INPUT;
    accept(next, batch->cells + i * MAX_GAME_CELLS, batch->cell_count[i], batch->end[i],
           batch->end_info[i]);
    next = batch->next[i];
    next_known = true;
    if (++batch->consumed == batch->count) {
      free_.push_back(pending_.pop());
      failures_ = 0;
      batches_allowed_ = std::min(2 * batches_allowed_, int(batches_.size()));
    }
  }
}

template <typename C>
bool BasicParallelReader<C>::fill_window() {
  const auto* window = reinterpret_cast<const unsigned char*>(window_.get());
  window_lines_ += count_line_feeds(window, window + cursor_);
  std::memmove(window_.get(), window_.get() + cursor_, window_size_ - cursor_);
  window_size_ -= cursor_;
  cursor_ = 0;
  while (!input_ended_ && window_size_ < WINDOW_SIZE) {
    const ssize_t n = read_retrying(fd_, window_.get() + window_size_, WINDOW_SIZE - window_size_);
    if (n > 0) {
      window_size_ += size_t(n);
    } else {
      if (n < 0) error_ = errno;
      input_ended_ = true;
    }
  }
  return error_ == 0;
}

template <typename C>
void BasicParallelReader<C>::read_one_game_streaming() {
  InputSource in(window_.get() + cursor_, window_size_ - cursor_, fd_);
  main_reader_->set_input(in);
  MoveRecorder recorder(main_pos_, sink_);
  read_counted_game(*main_reader_, recorder, counters_, listener_, window_lines_);
  window_lines_ += in.line_number(in.offset()) - 1;
  std::memmove(window_.get(), in.unread(), in.unread_size());
  window_size_ = in.unread_size();
  cursor_ = 0;
  if (in.exhausted()) input_ended_ = true;
  if (in.failed()) error_ = in.error();
}

template <typename C>
bool BasicParallelReader<C>::run() {
  if (!fill_window()) return false;
  for (;;) {
    const RoundEnd end = run_round();
    cancel_pending();
    if (end == RoundEnd::FINISHED || error_ != 0) break;
    if (cursor_ == 0 && window_size_ == WINDOW_SIZE) {
      // The next game reaches past a whole window: read it from the stream directly.
      read_one_game_streaming();
      if (error_ != 0) break;
    }
    if (!fill_window()) break;
  }
  return error_ == 0;
}

template class BasicParallelReader<Cell>;
template class BasicParallelReader<PolyglotCell>;

}  // namespace book
