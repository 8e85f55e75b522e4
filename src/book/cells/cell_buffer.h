// SPDX-License-Identifier: MIT
// Cell buffer: a fixed number of (key, weight, move code) cells, sorted, merged and pruned in
// place; what is left at the end becomes the book. One code serves every kind of cell: the
// 8-byte cells of the book's own format and the 16- or 24-byte cells of a polyglot book. The steps
// of a merge, on one thread and on several: doc/DESIGN.md.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "book/cells/cell.h"

namespace book {

constexpr uint32_t DEFAULT_CAPACITY = 800000;
constexpr uint32_t MIN_CAPACITY = 1000;
constexpr uint32_t MAX_USAGE_PERCENT = 95;
constexpr int32_t EXEMPT_WEIGHT = 1000;
// Told when a merge starts (before its first report) and when it has finished (after its last).
class MergeListener {
 public:
  virtual void merge_started() = 0;
  virtual void merge_finished() = 0;

 protected:
  ~MergeListener() = default;
};

// A buffer of at most this many bytes gets a spare array of its size, through which merges run
// out of place, on one thread and on all the sort threads; larger ones have a spare array of
// 1 MiB. The default buffer fits for
// every kind of cell (800,000 cells of 24 bytes are 19.2 MB): with 8 MiB, its polyglot cells
// merged on the main thread, and a polyglot book of engine-200k on 15 threads took 490 ms
// instead of 195 ms.
constexpr uint64_t SPARE_ARRAY_MAX_BYTES = 20 << 20;
// Merges, selections and prunings of fewer cells run on one thread: a merge takes a few
// milliseconds there, and waking the threads for it costs more than they save.
constexpr uint32_t PARALLEL_MERGE_MIN = 1 << 17;

class WorkPool;
// The tables of a merge on several threads (defined in merge_steps.h).
struct MergePlan;

// The buffer of cells of type C (Cell, PolyglotCell or FirstMetCell), ordered by key, then move
// code.
template <typename C>
class BasicCellBuffer {
 public:
  // Reports go to `report`; the listener, when given, brackets every merge.
  explicit BasicCellBuffer(std::FILE* report, MergeListener* listener = nullptr);
  ~BasicCellBuffer();
  BasicCellBuffer(const BasicCellBuffer&) = delete;
  BasicCellBuffer& operator=(const BasicCellBuffer&) = delete;

  // Allocates capacity cells, uninitialised, and the spare array: when they take at most
  // SPARE_ARRAY_MAX_BYTES, as many again, otherwise 1 MiB.
  // Returns false when the memory cannot be had. Requires: called once, capacity >= 1.
  bool allocate(uint32_t capacity);

  // Appends a cell and merges at once when the buffer has become full.
  void append(const C& cell) {
    cells_[cell_count_++] = cell;
    if (cell_count_ >= cell_capacity_) merge_cells();
  }
  // Appends n cells at once, as n appends would, and merges when the buffer has become full.
  // Requires: n <= room().
  void append(const C* cells, uint32_t n) {
    assert(n <= room());
    std::copy(cells, cells + n, cells_.get() + cell_count_);
    cell_count_ += n;
    if (cell_count_ >= cell_capacity_) merge_cells();
  }
  // Appends made(cells[i], i) for each of n cells, as n appends would, and merges when the buffer
  // has become full. Requires: n <= room().
  template <typename Made>
  void append_made(const C* cells, uint32_t n, const Made& made) {
    assert(n <= room());
    C* const out = cells_.get() + cell_count_;
    for (uint32_t i = 0; i < n; ++i) out[i] = made(cells[i], i);
    cell_count_ += n;
    if (cell_count_ >= cell_capacity_) merge_cells();
  }
  // Cells that can be appended before the buffer is full; at least one.
  uint32_t room() const { return cell_capacity_ - cell_count_; }

  // Sorts and compresses the buffer, then prunes with thresholds 1, 2, ... while more than
  // MAX_USAGE_PERCENT of it is in use.
  void merge_cells();
  // Deletes every cell whose weight is at most threshold, keeping the order of the rest.
  void prune_cells(int32_t threshold);
  // Deletes every cell for which keep(cell) is false, keeping the order of the rest.
  // Requires: no merge is running.
  template <typename Keep>
  void keep_cells(const Keep& keep) {
    uint32_t out = 0;
    for (uint32_t i = 0; i < cell_count_; ++i) {
      if (keep(cells_[i])) cells_[out++] = cells_[i];
    }
    sorted_count_ = sorted_count_ >= cell_count_ ? out : 0;
    cell_count_ = out;
  }
  // Zeroes the weight of moves that score far below the best move of their position.
  // Requires: the buffer has just been merged.
  void select_moves();

  // Merges, selects and prunes on the threads of pool (not owned; null or a pool of one slot:
  // on the calling thread alone), whose slot 0 must be the calling thread. Buffers of fewer than
  // parallel_from cells merge on the calling thread alone (tests lower it to run small buffers
  // through the threads). The cells and the reports are the same for any number of threads.
  // Requires: no merge is running; pool, when given, outlives the buffer's merges.
  void set_sort_threads(WorkPool* pool, uint32_t parallel_from = PARALLEL_MERGE_MIN);

  uint32_t usage_percent() const { return uint32_t(uint64_t(cell_count_) * 100 / cell_capacity_); }
  uint32_t cell_count() const { return cell_count_; }
  uint32_t cell_capacity() const { return cell_capacity_; }
  int32_t highest_threshold() const { return highest_threshold_; }
  const C* cells() const { return cells_.get(); }
  C* cells() { return cells_.get(); }

 private:
  // How a merge runs, chosen once when it starts (merge_path).
  enum class MergePath {
    // On one thread, in the buffer: the appended cells are sorted on their own and merged into
    // the sorted rest through the spare array's first MiB (or, when they outnumber the rest, the
    // whole buffer is sorted again), then summed in place.
    IN_PLACE,
    // On the threads, in the buffer: the whole buffer is sorted again, then summed in place.
    SORT_ON_THREADS,
    // On one thread, through the cells apart: the appended cells are sorted on their own, then
    // merged with the sorted rest into the cells apart, summed and counted in the same pass.
    APART,
    // On the threads, through the cells apart, bucket by bucket of the top byte (see
    // merge_in_buckets).
    BUCKETS_APART,
  };
  // Room for cell_count_ cells apart from the buffer's own: the spare array when it is as large as
  // the buffer, the buffer's upper half when it is less than half full, or none.
  C* cells_apart();
  // Whether the steps of a merge, selection or pruning of the buffer as it is now run on the
  // pool's threads: when it has them and holds at least parallel_from_ cells.
  bool steps_on_threads() const { return pool_ && cell_count_ >= parallel_from_; }

  // The merge paths up to the summing: each leaves the merged cells, summed or not yet, and says
  // where. IN_PLACE and SORT_ON_THREADS sort the buffer, which is then summed in place; APART and
  // BUCKETS_APART return the number of merged cells apart, whose weights they count in
  // weight_count.
  void sort_in_place();
  void sort_on_threads();
  uint32_t merge_apart(C* apart, uint32_t* weight_count);
  uint32_t merge_in_buckets(C* apart, uint32_t* weight_count);
  // Sorts a run of the buffer's cells, through the spare array's first MiB when it has room.
  void sort_run(C* first, C* last);
  // Prints the pruning steps that thresholds 1, 2, ... take while a freshly merged buffer is
  // fuller than MAX_USAGE_PERCENT, lowering cell_count_ by the cells each deletes as the counts
  // of the merged cells by weight (WEIGHT_COUNTS) say. Returns the last threshold taken, or
  // NO_PRUNING.
  int32_t count_pruning(const uint32_t* weight_count);
  // Copies the buckets of a merge in buckets back from apart into the buffer, without the cells
  // of weights up to threshold.
  void copy_back_buckets(const C* apart, int32_t threshold);
  // Deletes every cell whose weight is at most threshold from the sorted buffer, on the threads
  // when it is big enough for them, keeping the order of the rest.
  void prune_sorted(int32_t threshold);
  void prune_on_threads(int32_t threshold);
  // Selects the moves of the buffer on the threads.
  void select_on_threads();
  // The reports' lines: the end of sorting and the start of compressing; the start of a pruning
  // step, whose threshold it counts; and the usage when a step is done.
  void print_sorted();
  void print_deleting(int32_t threshold);
  void print_usage_done();

  // A buffer larger than SPARE_ARRAY_MAX_BYTES merges in place through this many cells (1 MiB)
  // of the spare array, unless it has room apart in its upper half; a smaller one merges through
  // a spare array as large as itself, which takes the place of the buffer's array when a merge
  // leaves no cell to prune.
  static constexpr uint32_t SMALL_SPARE_CELLS = uint32_t((1 << 20) / sizeof(C));

  std::FILE* report_;
  MergeListener* listener_;
  std::unique_ptr<C[]> cells_;
  std::unique_ptr<C[]> spare_;
  uint32_t spare_capacity_ = 0;  // the cells that merges in place use
  bool whole_spare_ = false;     // whether the spare array has cell_capacity_ cells
  WorkPool* pool_ = nullptr;
  std::unique_ptr<MergePlan> plan_;  // allocated with pool_, used by merges on its threads
  uint32_t parallel_from_ = PARALLEL_MERGE_MIN;
  // The first sorted_count_ cells are in order and hold each (key, move code) once, as a merge
  // leaves them; cells after them are in the order they were appended.
  uint32_t sorted_count_ = 0;
  uint32_t cell_count_ = 0;
  uint32_t cell_capacity_ = 0;
  int32_t highest_threshold_ = 0;
};

// The members defined apart from this header are instantiated for these three kinds of cell in
// cell_buffer.cpp and parallel_merge.cpp, member by member: an instantiation of the whole class in
// one of them left the other's members to weak references, which no link need satisfy.
using CellBuffer = BasicCellBuffer<Cell>;
using PolyglotCellBuffer = BasicCellBuffer<PolyglotCell>;

}  // namespace book
