// SPDX-License-Identifier: MIT
// Book build: the game loop and the end-of-input steps, written once for every caller.
#include "book/run/book_build.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <type_traits>

#include "book/output/polyglot_book.h"
#include "book/parallel/parallel_reader.h"

namespace book {

template <typename C>
BasicBookBuild<C>::~BasicBookBuild() = default;

template <typename C>
BasicBookBuild<C>::BasicBookBuild(std::FILE* report, MergeListener* merges, GameListener* games,
                                  const ReaderKind& reader)
    : buffer_(report, merges),
      sink_(buffer_, counters_),
      recorder_(pos_, sink_, shape_),
      games_(games),
      reader_(reader) {}

template <typename C>
void BasicBookBuild<C>::read_games(InputSource& in) {
  const std::unique_ptr<GameTextReader> reader = reader_.make();
  reader->set_input(in);
  read_counted_games(*reader, recorder_, counters_, games_);
}

template <typename C>
int BasicBookBuild<C>::read_games(int fd, int threads, uint32_t parallel_from) {
  assert(threads >= 1 && threads <= MAX_THREADS);
  if (threads == 1) {
    pool_.reset();
    buffer_.set_sort_threads(nullptr, parallel_from);
    InputSource in(fd);
    read_games(in);
    return in.error();
  }
  if (!pool_ || pool_->size() != threads) pool_ = std::make_unique<WorkPool>(threads);
  // The same threads read the segments and run the merges' steps.
  buffer_.set_sort_threads(pool_.get(), parallel_from);
  BasicParallelReader<C> reader(fd, *pool_, pos_, sink_, counters_, games_, reader_.make, shape_);
  reader.report_progress_to(progress_);
  return reader.run() ? 0 : reader.error();
}

template <typename C>
void BasicBookBuild<C>::finish() {
  buffer_.merge_cells();
  merge_threshold_ = buffer_.highest_threshold();
  const BookSelection& s = selection_;
  // What keep_all keeps: every move that scored, played in min_games games and scoring min_score.
  const auto kept = [&s](const C& c) {
    if constexpr (std::is_same_v<C, Cell>) {
      return c.weight > 0;
    } else {
      return c.weight > 0 && c.games >= s.min_games &&
             double(c.weight) >= s.min_score * 2.0 * double(c.games);
    }
  };
  const auto count_kept = [&]() {
    return uint32_t(std::count_if(buffer_.cells(), buffer_.cells() + buffer_.cell_count(), kept));
  };
  // An opponent's reply weighs nothing in the selection, so that it changes no share of the
  // player's moves, and everything in the last pruning, which it passes.
  if (s.repertoire) set_reply_weights(0);
  if (!s.keep_all) {
    const uint32_t before = s.count_dropped ? count_kept() : 0;
    buffer_.select_moves();
    if (s.repertoire) set_reply_weights(C::WEIGHT_LIMIT);
    buffer_.prune_cells(buffer_.highest_threshold() + 2);
    if (s.count_dropped) selection_dropped_ = before - count_kept();
  }
  if (s.repertoire) take_off_reply_flags();
  if constexpr (!std::is_same_v<C, Cell>) {
    if (shape_.every_game && !shape_.own_keys) {
      halve_counts_as_make_book(buffer_.cells(), buffer_.cell_count());
    }
    if (s.keep_all || s.min_games > 1 || s.min_score > 0) buffer_.keep_cells(kept);
  } else if (s.keep_all) {
    buffer_.keep_cells(kept);
  }
  if (s.uniform) {
    C* const cells = buffer_.cells();
    for (uint32_t i = 0; i < buffer_.cell_count(); ++i) cells[i].weight = 1;
  }
}

template <typename C>
void BasicBookBuild<C>::set_reply_weights(uint32_t weight) {
  C* const cells = buffer_.cells();
  for (uint32_t i = 0; i < buffer_.cell_count(); ++i) {
    if (cells[i].move_code & REPLY_MOVE_FLAG) cells[i].weight = decltype(cells[i].weight)(weight);
  }
}

template <typename C>
void BasicBookBuild<C>::take_off_reply_flags() {
  C* const cells = buffer_.cells();
  const uint32_t count = buffer_.cell_count();
  bool doubled = false;  // a move both the player's and a reply (a player of both colours)
  for (uint32_t first = 0; first < count;) {
    uint32_t end = first;
    bool replies = false;
    while (end < count && cells[end].key == cells[first].key) {
      C& c = cells[end++];
      if (!(c.move_code & REPLY_MOVE_FLAG)) continue;
      replies = true;
      c.move_code = uint16_t(c.move_code & ~REPLY_MOVE_FLAG);
      // Its games: the count of polyglot cells, one a cell of the own format's.
      if constexpr (std::is_same_v<C, Cell>) {
        c.weight = 1;
      } else {
        c.weight = c.games;
      }
    }
    if (replies) {
      // The flag sorted the replies after the player's moves: back into book order, a move in
      // both once.
      std::sort(cells + first, cells + end,
                [](const C& a, const C& b) { return a.move_code < b.move_code; });
      for (uint32_t i = first + 1; i < end; ++i) {
        if (cells[i].move_code != cells[i - 1].move_code) continue;
        uint32_t j = i - 1;
        while (j > first && cells[j].weight == 0) --j;
        cells[j].weight = decltype(cells[j].weight)(
            std::min<uint64_t>(uint64_t(cells[j].weight) + cells[i].weight, C::WEIGHT_LIMIT));
        cells[i].weight = 0;
        doubled = true;
      }
    }
    first = end;
  }
  if (doubled) buffer_.keep_cells([](const C& c) { return c.weight > 0; });
}

template class BasicBookBuild<Cell>;
template class BasicBookBuild<PolyglotCell>;
template class BasicBookBuild<FirstMetCell>;

}  // namespace book
