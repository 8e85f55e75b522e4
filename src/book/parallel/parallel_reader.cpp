// SPDX-License-Identifier: MIT
// Parallel game reading.
//
// A game's replay depends only on where its move text starts and on its weights: the position is
// set up afresh for every game. So the window of input is cut into segments, and a pool thread
// reads each segment as the single-threaded reader would if a game started at the first result tag
// after the segment's start: it replays that game, finds the next one from where the replay
// stopped, and so on for every game that starts before the segment's end. The main thread walks
// the games in order exactly as the single-threaded reader does. When the game it expects next
// is one that the segment read, it takes that game and every later one of the segment, whose
// replays followed from it just as its own would; in ordinary PGN that is the segment's first
// game. Otherwise (games whose moves run on past the next result tag) it replays the game itself
// and looks again from where that one ended. Every game is taken by the hand-over
// (game_handover.h), in input order, so every merge happens at the same cell as in a
// single-threaded run.
//
// A segment (segment.h) keeps each game small: where it starts and ends, its weights and cells,
// and why it ended.
#include "book/parallel/parallel_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <type_traits>

#include "book/threads/alarm_blocked.h"
#include "book/threads/cpu_relax.h"

namespace book {

template <typename C>
struct BasicParallelReader<C>::Segment : BasicSegment<C> {
  BasicParallelReader* owner = nullptr;  // whose segment it is, for the pool's task
};

template <typename C>
// On cache lines of its own (chosen, not measured), as each pool thread writes its position all the
// time.
struct alignas(64) BasicParallelReader<C>::Worker {
  chess::Position pos;
  // Replays games, and finds where the game after each one starts.
  std::unique_ptr<GameTextReader> reader;
  std::unique_ptr<GameTextReader> scan;
};

template <typename C>
BasicParallelReader<C>::BasicParallelReader(int fd, WorkPool& pool, chess::Position& main_pos,
                                            BasicBufferSink<C>& sink, RunCounters& counters,
                                            GameListener* listener, ReaderFactory make_reader,
                                            const BookShape& shape)
    : main_pos_(main_pos),
      shape_(shape),
      main_reader_(make_reader()),
      scan_reader_(make_reader()),
      window_(fd),
      handover_(sink, counters, listener, window_, main_pos, *main_reader_, *scan_reader_, shape),
      pool_(pool),
      make_reader_(make_reader),
      workers_(size_t(pool.size())) {
  static_assert(MAX_GAME_CELLS <= UINT16_MAX, "a game's cell count is kept in 16 bits");
  // Enough segments in flight to keep every pool thread busy while the main thread merges.
  constexpr int MOST_SEGMENTS = int(SEGMENT_MEMORY / sizeof(Segment));
  static_assert(MOST_SEGMENTS >= 8, "a segment is too large");
  const int segment_count = std::clamp(8 * pool.size(), 8, MOST_SEGMENTS);
  // Left uninitialised but for the fields that say what a segment holds: zeroing its games and
  // cells would only delay the first dispatch, by the page faults of megabytes the pool threads
  // write anyway, and a short input would pay for all of them.
  static_assert(std::is_trivially_default_constructible_v<GameRecord> &&
                    std::is_trivially_default_constructible_v<C>,
                "a segment's games and cells are left uninitialised");
  for (int i = 0; i < segment_count; ++i) {
    segments_.push_back(std::make_unique_for_overwrite<Segment>());
    segments_.back()->owner = this;
    free_.push_back(segments_.back().get());
  }
  pending_.reserve(size_t(segment_count));
  pool_.reserve_tasks(size_t(segment_count));
}

template <typename C>
BasicParallelReader<C>::~BasicParallelReader() = default;

template <typename C>
void BasicParallelReader<C>::read_segment(GameTextReader& reader, GameTextReader& scan,
                                          chess::Position& pos, Segment& s, int slot) {
  const char* window = window_.text();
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
    pool_.help(slot);
    next = find_next_game(scan, window, s.window_size, s.whole_input, r.end);
  }
  s.tail = next;
}

template <typename C>
void BasicParallelReader<C>::read_task(void* arg, int slot) {
  Segment& segment = *static_cast<Segment*>(arg);
  BasicParallelReader& r = *segment.owner;
  if (slot == 0) {
    r.read_segment(*r.main_reader_, *r.scan_reader_, r.main_pos_, segment, slot);
  } else {
    std::unique_ptr<Worker>& worker = r.workers_[size_t(slot)];
    if (!worker) {
      worker = std::make_unique<Worker>();
      worker->reader = r.make_reader_();
      worker->scan = r.make_reader_();
    }
    r.read_segment(*worker->reader, *worker->scan, worker->pos, segment, slot);
  }
  segment.finished.store(true);
}

template <typename C>
void BasicParallelReader<C>::fit_segment_size(const Segment& s) {
  // A segment cut short by the end of the window says nothing of the size.
  if (s.to - s.from != segment_size_ || s.tail.overran) return;
  const bool room_ran_out = s.tail.found && s.tail.start < s.to;
  const GameRecord* last = s.game_count > 0 ? &s.games[s.game_count - 1] : nullptr;
  const uint32_t cells = last ? last->first_cell + last->cell_count : 0;
  // The largest share of a room used, in quarters: the segment stops when a room runs out, and
  // the games of a stretch of text give some more or fewer cells than those of the one before.
  const auto quarters = [](uint32_t used, uint32_t room) { return 4 * uint64_t(used) / room; };
  const uint64_t fill = std::max({quarters(cells, uint32_t(SEGMENT_CELLS)),
                                  quarters(uint32_t(s.game_count), uint32_t(SEGMENT_GAMES)),
                                  quarters(uint32_t(s.not_chosen_count), SEGMENT_NOT_CHOSEN)});
  if ((room_ran_out || fill >= 2) && segment_size_ > SEGMENT_SIZE) {
    segment_size_ /= 2;
  } else if (!room_ran_out && fill == 0 && segment_size_ < MOST_SEGMENT_SIZE) {
    segment_size_ *= 2;
  }
}

template <typename C>
void BasicParallelReader<C>::dispatch(Segment* segment, size_t from, size_t to) {
  segment->cancelled.store(false, std::memory_order_relaxed);
  segment->finished.store(false, std::memory_order_relaxed);
  segment->from = from;
  segment->to = to;
  segment->window_size = window_.size();
  segment->whole_input = window_.ended();
  pool_.submit(&read_task, segment);
  pending_.push(segment);
}

template <typename C>
void BasicParallelReader<C>::wait_finished(Segment* segment) {
  pool_.wait_for(segment->finished);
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
bool BasicParallelReader<C>::replay_inline(const NextGame& next) {
  C cells[MAX_GAME_CELLS];
  const Replay r = replay_game(*main_reader_, main_pos_, shape_, window_.text(), window_.size(),
                               window_.ended(), next.start, next.weights, cells);
  if (r.overran) return false;
  handover_.accept(next, cells, r.cell_count, r.end, r.end_info);
  return true;
}

template <typename C>
NextGame BasicParallelReader<C>::next_from_cursor() {
  return find_next_game(*scan_reader_, window_.text(), window_.size(), window_.ended(),
                        window_.cursor());
}

template <typename C>
typename BasicParallelReader<C>::RoundEnd BasicParallelReader<C>::run_round() {
  // Segments cover the window from the cursor on, one after another.
  size_t dispatched_to = window_.cursor();
  window_.update();
  // The next game as the single-threaded reader finds it.
  NextGame next = next_from_cursor();
  for (;;) {
    window_.update();
    if (next.overran) {
      // The search ran into the end of a window, which may have grown since and can grow on.
      next = next_from_cursor();
      while (next.overran && window_.await_input()) {
        next = next_from_cursor();
      }
      if (next.overran) return RoundEnd::NEED_MORE_INPUT;
      continue;
    }
    if (!next.found) {
      handover_.count_passed_over(next);
      return RoundEnd::FINISHED;
    }
    // Segments wholly before the next game have nothing more to give.
    while (!pending_.empty() && pending_.front()->to <= next.start) release(pending_.pop());
    window_.pass(pending_.empty() ? window_.cursor() : pending_.front()->from);
    // After a game longer than every segment in flight, reading goes on from where it ends.
    if (pending_.empty()) dispatched_to = std::max(dispatched_to, next.start);
    // A segment is read once the window holds it and some text after it, where its last game
    // may end.
    const bool complete = !window_.growing();
    while (!free_.empty() && dispatched_to < window_.size() &&
           (complete || dispatched_to + 2 * segment_size_ <= window_.size())) {
      const size_t to = std::min(dispatched_to + segment_size_, window_.size());
      Segment* segment = free_.back();
      free_.pop_back();
      dispatch(segment, dispatched_to, to);
      dispatched_to = to;
    }

    Segment* segment = pending_.empty() ? nullptr : pending_.front();
    int first = -1;
    if (segment && segment->from <= next.start) {
      while (!segment->finished.load(std::memory_order_acquire) && pool_.run_waiting_task()) {
      }
      wait_finished(segment);
      fit_segment_size(*segment);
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
        if (!window_.await_input()) return RoundEnd::NEED_MORE_INPUT;
      }
      next = next_from_cursor();
      continue;
    }
    int g = first;
    for (; g < segment->game_count && !segment->games[g].overran; ++g) {
      handover_.accept_from_segment(*segment, g, g == first ? &next : nullptr);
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
bool BasicParallelReader<C>::run() {
  // A round reads the games that the window holds. It ends when the next game does not fit in
  // what is left: the window then takes in more text, or, when it cannot hold more of the game,
  // the game is read from the descriptor in blocks.
  window_.open();
  for (;;) {
    const RoundEnd end = run_round();
    cancel_pending();
    if (end == RoundEnd::FINISHED) break;
    if (window_.make_room()) continue;
    const bool read = window_.stream_game([this](InputSource& in, uint64_t lines_before) {
      handover_.accept_streamed(in, lines_before);
    });
    if (!read) break;
  }
  return window_.close();
}

template class BasicParallelReader<Cell>;
template class BasicParallelReader<PolyglotCell>;
template class BasicParallelReader<FirstMetCell>;

}  // namespace book
