// SPDX-License-Identifier: MIT
// Cell buffer operations: the choice of a merge's path, the paths on one thread, pruning and
// selection. A merge sums and counts the cells as it merges them, wherever it runs; the paths on
// the threads are in parallel_merge.cpp, the sorts themselves in radix_sort.h.
#include "book/cells/cell_buffer.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <utility>

#include "book/cells/merge_steps.h"
#include "book/cells/radix_sort.h"

namespace book {

int compare_cells(const Cell& a, const Cell& b) {
  const uint64_t x = order_bits(a);
  const uint64_t y = order_bits(b);
  if (x != y) return x > y ? 1 : -1;
  return a.weight > b.weight ? 1 : a.weight < b.weight ? -1 : 0;
}

template <typename C>
BasicCellBuffer<C>::BasicCellBuffer(std::FILE* report, MergeListener* listener)
    : report_(report), listener_(listener) {}

// Not defaulted: g++ 12 refuses an explicit instantiation of a destructor defaulted here.
template <typename C>
BasicCellBuffer<C>::~BasicCellBuffer() {}

template <typename C>
bool BasicCellBuffer<C>::allocate(uint32_t capacity) {
  assert(capacity >= 1 && !cells_);
  // Default-initialised: the cells stay uninitialised until written, and the pages of the spare
  // array are not even mapped in until a merge writes them.
  cells_.reset(new (std::nothrow) C[capacity]);
  spare_capacity_ = std::min(capacity, SMALL_SPARE_CELLS);
  whole_spare_ = uint64_t(capacity) * sizeof(C) <= SPARE_ARRAY_MAX_BYTES;
  if (whole_spare_) spare_.reset(new (std::nothrow) C[capacity]);
  if (!spare_) {
    // Merges then run in place.
    whole_spare_ = false;
    spare_.reset(new (std::nothrow) C[spare_capacity_]);
  }
  if (!cells_ || !spare_) return false;
  cell_capacity_ = capacity;
  cell_count_ = 0;
  sorted_count_ = 0;
  return true;
}

template <typename C>
C* BasicCellBuffer<C>::cells_apart() {
  if (whole_spare_) return spare_.get();
  if (cell_capacity_ - cell_count_ >= cell_count_) return cells_.get() + cell_count_;
  return nullptr;
}

template <typename C>
void BasicCellBuffer<C>::merge_cells() {
  if (listener_) listener_->merge_started();
  std::fputs("\nsorting buffer ............ ", report_);
  std::fflush(report_);
  C* const apart = cells_apart();
  const bool threads = steps_on_threads();
  const MergePath path = apart ? (threads ? MergePath::BUCKETS_APART : MergePath::APART)
                               : (threads ? MergePath::SORT_ON_THREADS : MergePath::IN_PLACE);
  uint32_t weight_count[WEIGHT_COUNTS] = {};
  uint32_t merged = 0;
  switch (path) {
    case MergePath::IN_PLACE:
    case MergePath::SORT_ON_THREADS: {
      if (path == MergePath::IN_PLACE) {
        sort_in_place();
      } else {
        sort_on_threads();
      }
      C* const cells = cells_.get();
      merged = merge_and_sum<C>(cells, cells + cell_count_, nullptr, nullptr, cells, weight_count,
                                nullptr);
      break;
    }
    case MergePath::APART: merged = merge_apart(apart, weight_count); break;
    case MergePath::BUCKETS_APART: merged = merge_in_buckets(apart, weight_count); break;
  }
  print_sorted();
  cell_count_ = merged;
  print_usage_done();
  const int32_t threshold = count_pruning(weight_count);

  // The merged cells to their place, pruned once at the last threshold the counts reached.
  C* const cells = cells_.get();
  switch (path) {
    case MergePath::IN_PLACE:
    case MergePath::SORT_ON_THREADS:
      sorted_count_ = merged;
      if (threshold != NO_PRUNING) {
        [[maybe_unused]] const uint32_t counted = cell_count_;
        cell_count_ = merged;
        prune_sorted(threshold);
        assert(cell_count_ == counted);
      }
      break;
    case MergePath::APART:
      if (threshold == NO_PRUNING && apart == spare_.get()) {
        // Nothing to prune: the spare array becomes the buffer.
        std::swap(cells_, spare_);
      } else {
        [[maybe_unused]] C* const end = copy_kept(apart, apart + merged, cells, threshold);
        assert(uint32_t(end - cells) == cell_count_);
      }
      break;
    case MergePath::BUCKETS_APART: copy_back_buckets(apart, threshold); break;
  }
  sorted_count_ = cell_count_;
  // Weights never exceed the cell's WEIGHT_LIMIT, so at the latest that threshold empties the
  // buffer.
  for (int32_t t = std::max(threshold, 0) + 1; usage_percent() > MAX_USAGE_PERCENT; ++t)
    prune_cells(t);
  if (listener_) listener_->merge_finished();
}

template <typename C>
void BasicCellBuffer<C>::sort_in_place() {
  C* const first = cells_.get();
  const uint32_t appended = cell_count_ - sorted_count_;
  if (sorted_count_ == 0 || appended > sorted_count_) {
    sort_run(first, first + cell_count_);
    return;
  }
  // The appended cells are sorted on their own and merged into the sorted part a piece at a
  // time, each piece from the top down: the largest of what is left of either side goes last.
  // Cells below every cell of the piece stay where they are.
  sort_run(first + sorted_count_, first + cell_count_);
  C* const spare = spare_.get();
  for (uint32_t done = sorted_count_; done < cell_count_;) {
    const uint32_t piece = std::min(spare_capacity_, cell_count_ - done);
    std::copy(first + done, first + done + piece, spare);
    C* out = first + done + piece;
    C* sorted = first + done;
    for (C* from = spare + piece; from > spare;) {
      if (sorted > first && order_after(sorted[-1], from[-1])) {
        *--out = *--sorted;
      } else {
        *--out = *--from;
      }
    }
    done += piece;
  }
}

template <typename C>
void BasicCellBuffer<C>::sort_run(C* first, C* last) {
  // Chosen, not measured: below a few thousand cells either sort takes microseconds.
  constexpr uint32_t LSD_SORT_MIN = 4096;
  const uint32_t n = uint32_t(last - first);
  if (n >= LSD_SORT_MIN && n <= spare_capacity_) {
    lsd_radix_sort(first, last, spare_.get());
  } else {
    radix_sort(first, last, ORDER_BITS<C> - 8);
  }
}

// The appended cells are sorted through the cells apart, then merged with the sorted ones into
// them: one pass reads every cell and writes the sums. What stays of the sorted cells is thus
// copied once, where a merge in place moves it and then moves it again to sum it.
template <typename C>
uint32_t BasicCellBuffer<C>::merge_apart(C* const apart, uint32_t* weight_count) {
  // As in sort_run: below a few thousand cells either sort takes microseconds.
  constexpr uint32_t LSD_SORT_MIN = 4096;
  C* const cells = cells_.get();
  C* const appended = cells + sorted_count_;
  C* const appended_last = cells + cell_count_;
  if (appended_last - appended >= LSD_SORT_MIN) {
    lsd_radix_sort(appended, appended_last, apart);
  } else {
    radix_sort(appended, appended_last, ORDER_BITS<C> - 8);
  }
  return merge_and_sum<C>(cells, appended, appended, appended_last, apart, weight_count, nullptr);
}

template <typename C>
int32_t BasicCellBuffer<C>::count_pruning(const uint32_t* weight_count) {
  // Pruning with thresholds 1, 2, ... up to t leaves the cells that weigh more than t: the
  // counts say how many, and one pruning at the last threshold leaves them.
  int32_t threshold = NO_PRUNING;
  for (int32_t t = 1; t < WEIGHT_COUNTS - 1 && usage_percent() > MAX_USAGE_PERCENT; ++t) {
    print_deleting(t);
    cell_count_ -= weight_count[t] + (t == 1 ? weight_count[0] : 0);
    print_usage_done();
    threshold = t;
  }
  return threshold;
}

template <typename C>
void BasicCellBuffer<C>::print_sorted() {
  std::fputs("done\n", report_);
  std::fputs("compressing buffer ........ ", report_);
  std::fflush(report_);
}

template <typename C>
void BasicCellBuffer<C>::print_deleting(int32_t threshold) {
  if (threshold > highest_threshold_) highest_threshold_ = threshold;
  std::fprintf(report_, "deleting moves (val<=%i) ... ", int(threshold));
  std::fflush(report_);
}

template <typename C>
void BasicCellBuffer<C>::print_usage_done() {
  std::fprintf(report_, "done, buffer usage=%u (%u%%)\n", unsigned(cell_count_),
               unsigned(usage_percent()));
  std::fflush(report_);
}

template <typename C>
void BasicCellBuffer<C>::prune_cells(int32_t threshold) {
  print_deleting(threshold);
  if (sorted_count_ >= cell_count_) {
    prune_sorted(threshold);
  } else {
    uint32_t out = 0;
    uint32_t sorted_kept = 0;
    for (uint32_t i = 0; i < cell_count_; ++i) {
      if (i == sorted_count_) sorted_kept = out;
      if (int64_t(cells_[i].weight) > threshold) cells_[out++] = cells_[i];
    }
    sorted_count_ = sorted_kept;
    cell_count_ = out;
  }
  print_usage_done();
}

template <typename C>
void BasicCellBuffer<C>::prune_sorted(int32_t threshold) {
  if (steps_on_threads()) {
    prune_on_threads(threshold);
    return;
  }
  C* const cells = cells_.get();
  cell_count_ = sorted_count_ =
      uint32_t(copy_kept(cells, cells + cell_count_, cells, threshold) - cells);
}

template <typename C>
void BasicCellBuffer<C>::select_moves() {
  assert(sorted_count_ == cell_count_);
  std::fputs("selecting moves ........... ", report_);
  std::fflush(report_);
  if (steps_on_threads()) {
    select_on_threads();
  } else {
    select_moves_in(cells_.get(), cells_.get() + cell_count_);
  }
  std::fputs("done\n", report_);
  std::fflush(report_);
}

// The members defined here, for each kind of cell; those of the steps on the threads are
// instantiated in parallel_merge.cpp.
#define KESTRUM_CELL_BUFFER_OF(C)                                           \
  template BasicCellBuffer<C>::BasicCellBuffer(std::FILE*, MergeListener*); \
  template BasicCellBuffer<C>::~BasicCellBuffer();                          \
  template bool BasicCellBuffer<C>::allocate(uint32_t);                     \
  template C* BasicCellBuffer<C>::cells_apart();                            \
  template void BasicCellBuffer<C>::merge_cells();                          \
  template void BasicCellBuffer<C>::sort_in_place();                        \
  template void BasicCellBuffer<C>::sort_run(C*, C*);                       \
  template uint32_t BasicCellBuffer<C>::merge_apart(C*, uint32_t*);         \
  template int32_t BasicCellBuffer<C>::count_pruning(const uint32_t*);      \
  template void BasicCellBuffer<C>::print_sorted();                         \
  template void BasicCellBuffer<C>::print_deleting(int32_t);                \
  template void BasicCellBuffer<C>::print_usage_done();                     \
  template void BasicCellBuffer<C>::prune_cells(int32_t);                   \
  template void BasicCellBuffer<C>::prune_sorted(int32_t);                  \
  template void BasicCellBuffer<C>::select_moves();
KESTRUM_CELL_BUFFER_OF(Cell)
KESTRUM_CELL_BUFFER_OF(PolyglotCell)
KESTRUM_CELL_BUFFER_OF(FirstMetCell)
#undef KESTRUM_CELL_BUFFER_OF

}  // namespace book
