// SPDX-License-Identifier: MIT
// Parallel game reading.
//
// A game's replay depends only on where its move text starts and on its weights: the position is
// set up afresh for every game. So the window of input is cut into segments, and a worker reads
// each segment as the single-threaded reader would if a game started at the first result tag
// after the segment's start: it replays that game, finds the next one from where the replay
// stopped, and so on for every game that starts before the segment's end. The main thread walks
// the games in order exactly as the single-threaded reader does. When the game it expects next
// is one that the segment read, it takes that game and every later one of the segment, whose
// replays followed from it just as its own would; in ordinary PGN that is the segment's first
// game. Otherwise (games whose moves run on past the next result tag) it replays the game itself
// and looks again from where that one ended. Cells reach the buffer in input order, so every
// merge happens at the same cell as in a single-threaded run.
//
// A segment keeps each game small: where it starts and ends, its weights and cells, and why it
// ended. The text and place of an unusual end, which the run's notes show for the first game of
// each cause only, is kept for a segment's first game of each cause; the main thread replays a
// game again in the rare case that it needs one that was not kept.
#include "book/parallel_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <type_traits>

#include "book/alarm_blocked.h"
#include "book/cpu_relax.h"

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

}  // namespace

template <typename C>
struct BasicParallelReader<C>::GameRecord {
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

template <typename C>
struct BasicParallelReader<C>::Segment {
  // Set by the main thread before dispatch: the games starting in [from, to) are read, over
  // window_size bytes of window that hold the end of input when whole_input is set.
  size_t from = 0;
  size_t to = 0;
  size_t window_size = 0;
  bool whole_input = false;
  // Written by the worker before `finished`.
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
  // Set after the results: by a worker under mutex_, so that a main thread waiting on work_done_
  // cannot miss it, and by the main thread without it when it read the segment itself. Read
  // without the lock first, so that taking a finished segment needs none.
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

// Hands each cell of a game read from the descriptor to take_cells as it comes, so that a merge
// it starts is run as every other.
template <typename C>
class BasicParallelReader<C>::StreamedCells final : public BasicCellSink<C> {
 public:
  explicit StreamedCells(BasicParallelReader& reader) : reader_(reader) {}
  void add_cell(const C& cell) override { reader_.take_cells(&cell, 1); }

 private:
  BasicParallelReader& reader_;
};

template <typename C>
// On cache lines of its own (chosen, not measured), as each worker writes its position all the
// time.
struct alignas(64) BasicParallelReader<C>::Worker {
  chess::Position pos;
  // Replays games, and finds where the game after each one starts.
  std::unique_ptr<GameTextReader> reader;
  std::unique_ptr<GameTextReader> scan;
  int guest = 0;  // its place among the merge's guests
  std::thread thread;
};

template <typename C>
BasicParallelReader<C>::BasicParallelReader(int fd, int threads, chess::Position& main_pos,
                                            BasicBufferSink<C>& sink, RunCounters& counters,
                                            GameListener* listener, ReaderFactory make_reader,
                                            const BookShape& shape)
    : fd_(fd),
      main_pos_(main_pos),
      sink_(sink),
      counters_(counters),
      listener_(listener),
      shape_(shape),
      main_reader_(make_reader()),
      scan_reader_(make_reader()),
      text_(nullptr) {
  static_assert(MAX_GAME_CELLS <= UINT16_MAX, "a game's cell count is kept in 16 bits");
  // What a game streamed from the descriptor leaves unread of its last block goes to the window.
  static_assert(WINDOW_SIZE >= InputSource::BLOCK_SIZE, "a block does not fit in the window");
  // Enough segments in flight to keep every worker busy while the main thread merges.
  constexpr int MOST_SEGMENTS = int(SEGMENT_MEMORY / sizeof(Segment));
  static_assert(MOST_SEGMENTS >= 8, "a segment is too large");
  const int segment_count = std::clamp(8 * threads, 8, MOST_SEGMENTS);
  // Left uninitialised but for the fields that say what a segment holds: zeroing its games and
  // cells would only delay the first dispatch, by the page faults of megabytes the workers write
  // anyway, and a short input would pay for all of them.
  static_assert(std::is_trivially_default_constructible_v<GameRecord> &&
                    std::is_trivially_default_constructible_v<C>,
                "a segment's games and cells are left uninitialised");
  for (int i = 0; i < segment_count; ++i) {
    segments_.push_back(std::make_unique_for_overwrite<Segment>());
    free_.push_back(segments_.back().get());
  }
  pending_.reserve(size_t(segment_count));
  queue_.reserve(size_t(segment_count));

  sink_.buffer().set_guests_helping(true);
  const int worker_count = std::min(threads - 1, segments_held(fd));
  const AlarmBlocked alarm_blocked;
  for (int i = 0; i < worker_count; ++i) {
    workers_.push_back(std::make_unique<Worker>());
    Worker& worker = *workers_.back();
    worker.guest = i;
    worker.reader = make_reader();
    worker.scan = make_reader();
    worker.thread = std::thread([this, &worker] { work(worker); });
  }
}

template <typename C>
int BasicParallelReader<C>::segments_held(int fd) {
  // A worker reads a segment at a time, so a file keeps no more of them busy than it holds
  // segments: a short file starts few workers, an empty one none.
  struct stat st;
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || at < 0) return INT_MAX;
  const uint64_t left = st.st_size > at ? uint64_t(st.st_size - at) : 0;
  return int(std::min<uint64_t>(INT_MAX, (left + SEGMENT_SIZE - 1) / SEGMENT_SIZE));
}

template <typename C>
BasicParallelReader<C>::~BasicParallelReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto& worker : workers_) worker->thread.join();
  sink_.buffer().set_guests_helping(false);
}

template <typename C>
void BasicParallelReader<C>::read_segment(GameTextReader& reader, GameTextReader& scan,
                                          chess::Position& pos, Segment& s, int guest) {
  const char* window = text_;
  s.game_count = 0;
  s.passed_example_game = -1;
  s.not_chosen_count = 0;
  for (int& g : s.end_example_game) g = -1;
  uint32_t cells_used = 0;
  NextGame next = find_next_game(scan, window, s.window_size, s.whole_input, s.from);
  // A search that ran into the end of the segment's view of the input is no answer.
  while (next.found && !next.overran && next.start < s.to &&
         !s.cancelled.load(std::memory_order_relaxed) && s.game_count < SEGMENT_GAMES &&
         cells_used + uint32_t(shape_.ply_limit) <= uint32_t(SEGMENT_CELLS) &&
         s.not_chosen_count < SEGMENT_NOT_CHOSEN) {
    const Replay r = replay_game(reader, pos, shape_, window, s.window_size, s.whole_input,
                                 next.start, next.weights, s.cells + cells_used);
    const int g = s.game_count++;
    s.games[g] = GameRecord{uint64_t(next.start),
                            uint64_t(r.end),
                            cells_used,
                            {uint32_t(next.passed.count[0]), uint32_t(next.passed.count[1]),
                             uint32_t(next.passed.count[2])},
                            next.weights.white_weight,
                            next.weights.black_weight,
                            next.weights.scored_sides,
                            uint16_t(r.cell_count),
                            r.end_info.cause,
                            r.overran,
                            -1};
    if (next.not_chosen.any()) {
      s.games[g].not_chosen = int16_t(s.not_chosen_count);
      s.not_chosen[s.not_chosen_count++] = next.not_chosen;
    }
    cells_used += uint32_t(r.cell_count);
    if (next.passed.any() && s.passed_example_game < 0) {
      s.passed_example_game = g;
      s.passed_example = next.passed;
    }
    const int cause = int(r.end_info.cause);
    if (!is_normal_end(r.end_info.cause) && s.end_example_game[cause] < 0) {
      s.end_example_game[cause] = g;
      s.end_example[cause] = r.end_info;
    }
    if (r.overran) break;
    if (guest >= 0 && merging_.load(std::memory_order_acquire)) sink_.buffer().help_merge(guest);
    next = find_next_game(scan, window, s.window_size, s.whole_input, r.end);
  }
  s.tail = next;
}

template <typename C>
void BasicParallelReader<C>::help_merge(int guest) {
  while (merging_.load(std::memory_order_acquire)) {
    if (!sink_.buffer().help_merge(guest)) cpu_relax();
  }
}

template <typename C>
void BasicParallelReader<C>::work(Worker& worker) {
  for (;;) {
    Segment* segment = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_ready_.wait(lock, [this] {
        return stopping_ || !queue_.empty() || merging_.load(std::memory_order_relaxed);
      });
      if (stopping_) return;
      if (!queue_.empty()) segment = queue_.pop();
    }
    if (!segment) {
      help_merge(worker.guest);
      continue;
    }
    read_segment(*worker.reader, *worker.scan, worker.pos, *segment, worker.guest);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      segment->finished.store(true, std::memory_order_release);
    }
    work_done_.notify_all();
  }
}

template <typename C>
void BasicParallelReader<C>::dispatch(Segment* segment, size_t from, size_t to) {
  segment->cancelled.store(false, std::memory_order_relaxed);
  segment->finished.store(false, std::memory_order_relaxed);
  segment->from = from;
  segment->to = to;
  segment->window_size = window_size_;
  segment->whole_input = input_ended_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push(segment);
  }
  work_ready_.notify_one();
  pending_.push(segment);
}

template <typename C>
bool BasicParallelReader<C>::read_queued_segment() {
  Segment* segment;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.size() <= workers_.size()) return false;
    segment = queue_.pop();
  }
  read_segment(*main_reader_, *scan_reader_, main_pos_, *segment, -1);
  segment->finished.store(true, std::memory_order_release);
  return true;
}

template <typename C>
void BasicParallelReader<C>::wait_finished(Segment* segment) {
  if (segment->finished.load(std::memory_order_acquire)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  work_done_.wait(lock, [segment] { return segment->finished.load(std::memory_order_relaxed); });
}

template <typename C>
void BasicParallelReader<C>::release(Segment* segment) {
  segment->cancelled.store(true, std::memory_order_relaxed);
  wait_finished(segment);
  free_.push_back(segment);
}

template <typename C>
void BasicParallelReader<C>::cancel_pending() {
  for (auto& s : segments_) s->cancelled.store(true, std::memory_order_relaxed);
  while (!pending_.empty()) release(pending_.pop());
}

template <typename C>
uint64_t BasicParallelReader<C>::line_in_window(uint64_t at) {
  // Line feeds are counted from the last offset asked for; the tally asks in input order but for
  // the rare game passed over before one that ended sooner, whose line is counted back from the
  // mark: counting it from the start of a mapped file would read the whole file again.
  const auto feeds = [this](size_t from, size_t to) {
    if (mapped_) return mapped_->count_line_feeds(from, to);
    const auto* text = reinterpret_cast<const unsigned char*>(text_);
    return count_line_feeds(text + from, text + to);
  };
  if (at < line_mark_) {
    line_mark_feeds_ -= feeds(at, line_mark_);
  } else {
    line_mark_feeds_ += feeds(line_mark_, at);
  }
  line_mark_ = at;
  return window_lines_ + line_mark_feeds_ + 1;
}

template <typename C>
void BasicParallelReader<C>::count_passed_over(const NextGame& next) {
  counters_.ends.add(next.passed, uint64_t(counters_.game_count) + 1,
                     [this](const GameEndInfo&, uint64_t at) { return line_in_window(at); });
  counters_.ends.add(next.not_chosen);
}

template <typename C>
void BasicParallelReader<C>::take_cells(const C* cells, uint32_t count) {
  // A merge on the threads gets the cores: workers waiting for work run it with this thread until
  // it has finished, and workers reading a segment take what is free of it between games.
  const BasicCellBuffer<C>& buffer = sink_.buffer();
  const bool shared = count >= buffer.room() && buffer.merges_on_threads() && !workers_.empty();
  if (shared) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      merging_.store(true, std::memory_order_relaxed);
    }
    work_ready_.notify_all();
  }
  sink_.add_cells(cells, count);
  if (shared) merging_.store(false, std::memory_order_release);
}

template <typename C>
void BasicParallelReader<C>::accept(const NextGame& next, const C* cells, int count, size_t end,
                                    const GameEndInfo& end_info) {
  count_passed_over(next);
  accept_found(cells, count, end, end_info);
}

template <typename C>
void BasicParallelReader<C>::accept_found(const C* cells, int count, size_t end,
                                          const GameEndInfo& end_info) {
  take_cells(cells, uint32_t(count));
  ++counters_.game_count;
  counters_.ends.add(end_info, uint64_t(counters_.game_count),
                     [this](uint64_t at) { return line_in_window(at); });
  cursor_ = end;
  if (listener_) listener_->game_counted();
}

template <typename C>
void BasicParallelReader<C>::accept_from_segment(const Segment& s, int g, const NextGame* arrival) {
  const GameRecord& game = s.games[g];
  // The tally keeps the text and place of the first end of each unusual cause only, so a kept
  // cause is enough for the others.
  const auto needs_example = [this](GameEnd cause) {
    return !is_normal_end(cause) && counters_.ends.count[int(cause)] == 0;
  };
  // The games passed over before this one are tallied from how the main thread found it, or
  // from the segment's record; most games follow the one before directly, with none to tally.
  if (arrival) {
    count_passed_over(*arrival);
  } else if (game.passed[0] + game.passed[1] + game.passed[2] > 0 || game.not_chosen >= 0) {
    NextGame found{true, false, game.start, game.weights(), {}, {}};
    if (game.not_chosen >= 0) found.not_chosen = s.not_chosen[game.not_chosen];
    bool example = false;
    for (int i = 0; i < PassedOver::KINDS; ++i) {
      found.passed.count[i] = game.passed[i];
      example |= game.passed[i] > 0 && needs_example(PassedOver::CAUSES[i]);
    }
    if (example) {
      if (s.passed_example_game == g) {
        found.passed = s.passed_example;
      } else {
        // Found again from where the game before it ended, a game of the segment too.
        found =
            find_next_game(*scan_reader_, text_, s.window_size, s.whole_input, s.games[g - 1].end);
      }
    }
    count_passed_over(found);
  }
  GameEndInfo end;
  end.cause = game.cause;
  if (needs_example(game.cause)) {
    if (s.end_example_game[int(game.cause)] == g) {
      end = s.end_example[int(game.cause)];
    } else {
      C replayed[MAX_GAME_CELLS];
      end = replay_game(*main_reader_, main_pos_, shape_, text_, s.window_size, s.whole_input,
                        game.start, game.weights(), replayed)
                .end_info;
    }
  }
  accept_found(s.cells + game.first_cell, game.cell_count, game.end, end);
}

template <typename C>
bool BasicParallelReader<C>::replay_inline(const NextGame& next) {
  C cells[MAX_GAME_CELLS];
  const Replay r = replay_game(*main_reader_, main_pos_, shape_, text_, window_size_, input_ended_,
                               next.start, next.weights, cells);
  if (r.overran) return false;
  accept(next, cells, r.cell_count, r.end, r.end_info);
  return true;
}

template <typename C>
NextGame BasicParallelReader<C>::next_from_cursor() {
  return find_next_game(*scan_reader_, text_, window_size_, input_ended_, cursor_);
}

template <typename C>
typename BasicParallelReader<C>::RoundEnd BasicParallelReader<C>::run_round() {
  // Segments cover the window from the cursor on, one after another.
  size_t dispatched_to = cursor_;
  update_window();
  // The next game as the single-threaded reader finds it.
  NextGame next = next_from_cursor();
  for (;;) {
    update_window();
    if (next.overran) {
      // The search ran into the end of a window, which may have grown since and can grow on.
      next = next_from_cursor();
      while (next.overran && await_input()) {
        next = next_from_cursor();
      }
      if (next.overran) return RoundEnd::NEED_MORE_INPUT;
      continue;
    }
    if (!next.found) {
      count_passed_over(next);
      return RoundEnd::FINISHED;
    }
    // Segments wholly before the next game have nothing more to give.
    while (!pending_.empty() && pending_.front()->to <= next.start) release(pending_.pop());
    if (mapped_) {
      const size_t passed = pending_.empty() ? cursor_ : pending_.front()->from;
      mapped_->drop_before(passed);
      if (progress_) progress_->store(passed, std::memory_order_relaxed);
    }
    // After a game longer than every segment in flight, reading goes on from where it ends.
    if (pending_.empty()) dispatched_to = std::max(dispatched_to, next.start);
    // A segment is read once the window holds it and some text after it, where its last game
    // may end.
    const bool complete = !window_growing();
    while (!free_.empty() && dispatched_to < window_size_ &&
           (complete || dispatched_to + 2 * SEGMENT_SIZE <= window_size_)) {
      const size_t to = std::min(dispatched_to + SEGMENT_SIZE, window_size_);
      Segment* segment = free_.back();
      free_.pop_back();
      dispatch(segment, dispatched_to, to);
      dispatched_to = to;
    }

    Segment* segment = pending_.empty() ? nullptr : pending_.front();
    int first = -1;
    if (segment && segment->from <= next.start) {
      while (!segment->finished.load(std::memory_order_acquire) && read_queued_segment()) {
      }
      wait_finished(segment);
      first = segment->find(next.start);
      // A game whose text ran past the segment's view of the input is read again here, in the
      // main thread's view, which may reach further.
      if (first >= 0 &&
          (!(segment->games[first].weights() == next.weights) || segment->games[first].overran)) {
        first = -1;
      }
    }
    if (first < 0) {
      // The game starts where no segment's reading put one: it is read here.
      while (!replay_inline(next)) {
        if (!await_input()) return RoundEnd::NEED_MORE_INPUT;
      }
      next = next_from_cursor();
      continue;
    }
    int g = first;
    for (; g < segment->game_count && !segment->games[g].overran; ++g) {
      accept_from_segment(*segment, g, g == first ? &next : nullptr);
    }
    if (g < segment->game_count) {
      // The segment's view of the input ended inside this game: found again from the cursor,
      // it is read here.
      next = next_from_cursor();
      continue;
    }
    // Usually a game at or past the segment's end; before it when the segment ran out of room.
    next = segment->tail;
  }
}

template <typename C>
void BasicParallelReader<C>::update_window() {
  if (mapped_) {
    window_size_ = std::min(mapped_->size(), cursor_ + VIEW_SIZE);
    input_ended_ = window_size_ == mapped_->size();
    return;
  }
  std::lock_guard<std::mutex> lock(fill_mutex_);
  window_size_ = filled_;
  input_ended_ = fill_ended_;
}

template <typename C>
bool BasicParallelReader<C>::window_growing() const {
  return !input_ended_ && (mapped_ || window_size_ < WINDOW_SIZE);
}

template <typename C>
bool BasicParallelReader<C>::await_input() {
  // A mapped file's view grows only as the cursor moves on.
  if (mapped_ || !window_growing()) return false;
  {
    std::unique_lock<std::mutex> lock(fill_mutex_);
    fill_done_.wait(lock, [this] { return filled_ > window_size_ || fill_ended_; });
  }
  update_window();
  return true;
}

template <typename C>
void BasicParallelReader<C>::fill(size_t held, bool ended) {
  {
    std::lock_guard<std::mutex> lock(fill_mutex_);
    filled_ = held;
    fill_ended_ = ended;
  }
  fill_wanted_.notify_one();
  update_window();
}

template <typename C>
void BasicParallelReader<C>::run_filler() {
  for (;;) {
    size_t at;
    {
      std::unique_lock<std::mutex> lock(fill_mutex_);
      fill_wanted_.wait(
          lock, [this] { return filler_stopping_ || (!fill_ended_ && filled_ < WINDOW_SIZE); });
      if (filler_stopping_) return;
      at = filled_;
    }
    // The bytes from `at` on are the filler's alone until it counts them in.
    const ssize_t n = read_retrying(fd_, window_.get() + at, std::min(FILL_STEP, WINDOW_SIZE - at));
    {
      std::lock_guard<std::mutex> lock(fill_mutex_);
      if (n > 0) {
        filled_ += size_t(n);
      } else {
        fill_ended_ = true;
        if (n < 0) fill_error_ = errno;
      }
    }
    fill_done_.notify_all();
  }
}

template <typename C>
void BasicParallelReader<C>::read_streamed_game(InputSource& in, uint64_t lines_before) {
  main_reader_->set_input(in);
  StreamedCells cells(*this);
  MoveRecorder recorder(main_pos_, cells, shape_);
  read_counted_game(*main_reader_, recorder, counters_, listener_, lines_before);
}

template <typename C>
bool BasicParallelReader<C>::stream_mapped_game() {
  if (lseek(fd_, mapped_->file_offset() + off_t(cursor_), SEEK_SET) < 0) {
    error_ = errno;
    return false;
  }
  InputSource in(fd_);
  const uint64_t lines_before = line_in_window(cursor_) - 1;
  read_streamed_game(in, lines_before);
  if (in.failed()) {
    error_ = in.error();
    return false;
  }
  line_mark_feeds_ = lines_before + in.line_number(in.offset()) - 1;
  cursor_ += size_t(in.offset());
  line_mark_ = cursor_;
  return true;
}

template <typename C>
void BasicParallelReader<C>::refill_window() {
  window_lines_ = line_in_window(cursor_) - 1;
  line_mark_ = line_mark_feeds_ = 0;
  std::memmove(window_.get(), window_.get() + cursor_, window_size_ - cursor_);
  const size_t held = window_size_ - cursor_;
  cursor_ = 0;
  fill(held, input_ended_);
}

template <typename C>
void BasicParallelReader<C>::read_one_game_streaming() {
  InputSource in(window_.get() + cursor_, window_size_ - cursor_, fd_);
  read_streamed_game(in, window_lines_);
  window_lines_ += in.line_number(in.offset()) - 1;
  line_mark_ = line_mark_feeds_ = 0;
  std::memmove(window_.get(), in.unread(), in.unread_size());
  cursor_ = 0;
  if (in.failed()) error_ = in.error();
  fill(in.unread_size(), in.exhausted());
}

template <typename C>
bool BasicParallelReader<C>::run() {
  MappedInput mapped(fd_);
  if (mapped.text()) {
    // The file is read through a view that moves on with the cursor. A game that does not fit
    // in a view is read from the descriptor in blocks.
    text_ = mapped.text();
    mapped_ = &mapped;
    for (;;) {
      const RoundEnd end = run_round();
      cancel_pending();
      if (end == RoundEnd::FINISHED || !stream_mapped_game()) break;
    }
    mapped_ = nullptr;
    return error_ == 0;
  }

  // A pipe is read into the window on a thread of its own, while the games already held are
  // read. A round ends when the window is full and its next game does not fit in what is left.
  window_.reset(new char[WINDOW_SIZE]);
  text_ = window_.get();
  {
    const AlarmBlocked alarm_blocked;
    filler_ = std::thread([this] { run_filler(); });
  }
  for (;;) {
    const RoundEnd end = run_round();
    cancel_pending();
    if (end == RoundEnd::FINISHED) break;
    if (cursor_ == 0 && window_size_ == WINDOW_SIZE) {
      // The next game reaches past a whole window: read it from the stream directly.
      read_one_game_streaming();
      if (error_ != 0) break;
    } else {
      refill_window();
    }
  }
  {
    std::lock_guard<std::mutex> lock(fill_mutex_);
    filler_stopping_ = true;
    if (error_ == 0) error_ = fill_error_;
  }
  fill_wanted_.notify_one();
  filler_.join();
  return error_ == 0;
}

template class BasicParallelReader<Cell>;
template class BasicParallelReader<PolyglotCell>;
template class BasicParallelReader<FirstMetCell>;

}  // namespace book
