// SPDX-License-Identifier: MIT
// The ordered hand-over of a parallel run's games, and the notes' examples of unusual ends.
#include "book/parallel/game_handover.h"

namespace book {

// Hands each cell of a game read from the descriptor to take_cells as it comes, so that a merge
// it starts is run as every other.
template <typename C>
class BasicGameHandover<C>::StreamedCells final : public BasicCellSink<C> {
 public:
  explicit StreamedCells(BasicGameHandover& handover) : handover_(handover) {}
  void add_cell(const C& cell) override { handover_.take_cells(&cell, 1); }

 private:
  BasicGameHandover& handover_;
};

template <typename C>
BasicGameHandover<C>::BasicGameHandover(BasicBufferSink<C>& sink, RunCounters& counters,
                                        GameListener* listener, InputWindow& window,
                                        chess::Position& pos, GameTextReader& reader,
                                        GameTextReader& scan, const BookShape& shape)
    : sink_(sink),
      counters_(counters),
      listener_(listener),
      window_(window),
      pos_(pos),
      reader_(reader),
      scan_(scan),
      shape_(shape) {}

template <typename C>
void BasicGameHandover<C>::count_passed_over(const NextGame& next) {
  counters_.ends.add(next.passed, uint64_t(counters_.game_count) + 1,
                     [this](const GameEndInfo&, uint64_t at) { return window_.line_of(at); });
  counters_.ends.add(next.not_chosen);
}

template <typename C>
void BasicGameHandover<C>::take_cells(const C* cells, uint32_t count) {
  // A merge that this starts runs on the pool: its threads that wait for work run the merge's
  // steps with this thread, and those reading a segment take what is free of them between games.
  sink_.add_cells(cells, count);
}

template <typename C>
void BasicGameHandover<C>::accept(const NextGame& next, const C* cells, int count, size_t end,
                                  const GameEndInfo& end_info) {
  count_passed_over(next);
  accept_found(cells, count, end, end_info);
}

template <typename C>
void BasicGameHandover<C>::accept_found(const C* cells, int count, size_t end,
                                        const GameEndInfo& end_info) {
  take_cells(cells, uint32_t(count));
  ++counters_.game_count;
  counters_.ends.add(end_info, uint64_t(counters_.game_count),
                     [this](uint64_t at) { return window_.line_of(at); });
  window_.move_cursor(end);
  if (listener_) listener_->game_counted();
}

template <typename C>
void BasicGameHandover<C>::accept_from_segment(const BasicSegment<C>& s, int g,
                                               const NextGame* arrival) {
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
            find_next_game(scan_, window_.text(), s.window_size, s.whole_input, s.games[g - 1].end);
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
      end = replay_game(reader_, pos_, shape_, window_.text(), s.window_size, s.whole_input,
                        game.start, game.weights(), replayed)
                .end_info;
    }
  }
  accept_found(s.cells + game.first_cell, game.cell_count, game.end, end);
}

template <typename C>
void BasicGameHandover<C>::accept_streamed(InputSource& in, uint64_t lines_before) {
  // Counted as the single-threaded reader counts, with the stream's lines; the window moves its
  // cursor past the game once the stream ends.
  reader_.set_input(in);
  StreamedCells cells(*this);
  MoveRecorder recorder(pos_, cells, shape_);
  read_counted_game(reader_, recorder, counters_, listener_, lines_before);
}

template class BasicGameHandover<Cell>;
template class BasicGameHandover<PolyglotCell>;
template class BasicGameHandover<FirstMetCell>;

}  // namespace book
