// SPDX-License-Identifier: MIT
// Cell buffer operations. On one thread everything works in place in the buffer, but for the
// first MiB of the spare array, through which the cells appended since the last merge are merged.
// On several threads a buffer whose spare array is as large as itself merges out of place. The
// sorts themselves are in radix_sort.h.
#include "book/cells/cell_buffer.h"

#include <algorithm>
#include <new>
#include <utility>

#include "book/cells/radix_sort.h"
#include "book/threads/work_pool.h"

namespace book {

// Merges split the cells by the top byte of their order bits into this many buckets.
constexpr int MERGE_BUCKETS = 256;
// Merges count the weights of the merged cells below this one each, and those from it on
// together, to foresee the pruning;
constexpr int WEIGHT_COUNTS = 256;
// and of each bucket's merged cells the weights below this one, to prune the buckets without
// counting their cells again.
constexpr int LIGHT_WEIGHTS = 8;

// The tables through which the steps of a merge on the threads hand over counts, allocated with
// the buffer's threads. Each entry is written by one item of a step and read by later steps or by
// the merging thread, which the pool's steps order.
struct MergePlan {
  // Cells of the appended part are split by bucket in at most this many chunks; pruning on the
  // threads cuts the buffer into at most as many ranges.
  static constexpr uint32_t MAX_CHUNKS = 64;

  explicit MergePlan(int slot_count)
      : slots(slot_count), weight_counts(new uint32_t[size_t(slot_count) * WEIGHT_COUNTS]) {}

  const int slots;  // the pool's, each with its row of weight_counts
  // Per slot: counts of the merged cells by weight, those from WEIGHT_COUNTS - 1 on together.
  const std::unique_ptr<uint32_t[]> weight_counts;
  // Per chunk of the appended cells, split by bucket in place: where each bucket's cells start in
  // the buffer, and where the chunk ends.
  uint32_t chunk_starts[MAX_CHUNKS][MERGE_BUCKETS + 1];
  // By bucket: the first sorted cell, the first place in the cells apart, the cells left there
  // after summing (or, pruning on the threads, by range), and the first place when copied back.
  uint32_t sorted_first[MERGE_BUCKETS + 1];
  uint32_t region_first[MERGE_BUCKETS + 1];
  uint32_t kept[MERGE_BUCKETS];
  uint32_t light_counts[MERGE_BUCKETS][LIGHT_WEIGHTS];  // the merged cells by weight
  uint32_t out_first[MERGE_BUCKETS + 1];
};

int compare_cells(const Cell& a, const Cell& b) {
  const uint64_t x = order_bits(a);
  const uint64_t y = order_bits(b);
  if (x != y) return x > y ? 1 : -1;
  return a.weight > b.weight ? 1 : a.weight < b.weight ? -1 : 0;
}

template <typename C>
BasicCellBuffer<C>::BasicCellBuffer(std::FILE* report, MergeListener* listener)
    : report_(report), listener_(listener) {}

template <typename C>
BasicCellBuffer<C>::~BasicCellBuffer() = default;

template <typename C>
bool BasicCellBuffer<C>::allocate(uint32_t capacity) {
  // Default-initialised: the cells stay uninitialised until written, and the pages of the spare
  // array past its first SMALL_SPARE_CELLS are not even mapped in until a merge on several threads
  // writes them.
  cells_.reset(new (std::nothrow) C[capacity]);
  spare_capacity_ = std::min(capacity, SMALL_SPARE_CELLS);
  whole_spare_ = uint64_t(capacity) * sizeof(C) <= SPARE_ARRAY_MAX_BYTES;
  if (whole_spare_) spare_.reset(new (std::nothrow) C[capacity]);
  if (!spare_) {
    // Merges then run as on one thread.
    whole_spare_ = false;
    spare_.reset(new (std::nothrow) C[spare_capacity_]);
  }
  if (!cells_ || !spare_) return false;
  cell_capacity_ = capacity;
  cell_count_ = 0;
  sorted_count_ = 0;
  return true;
}

namespace {

// The top byte is split in two passes of 4 bits: everything goes into 16 buckets, whose 16
// streams of writes the caches follow (256 streams would miss at nearly every step), and then all
// threads split the 16 buckets into 256. The 256 buckets are shared out last. The first pass
// reads its cells on `stripes` threads through scratch, or on this thread alone when scratch has
// too little room for them. run_step(items, task) runs a step on the threads.
template <typename C, typename RunStep>
void parallel_radix_sort(C* first, C* last, C* scratch, size_t scratch_cells, int stripes,
                         const RunStep& run_step) {
  constexpr int TOP_SHIFT = ORDER_BITS<C> - 4;
  constexpr int NEXT_SHIFT = ORDER_BITS<C> - 8;
  uint32_t top_count[16];
  if (!parallel_partition<4>(first, last, TOP_SHIFT, scratch, scratch_cells, stripes, run_step,
                             top_count)) {
    partition_by_digit<4>(first, last, TOP_SHIFT, top_count);
  }
  C* top_first[17];
  top_first[0] = first;
  for (int b = 0; b < 16; ++b) top_first[b + 1] = top_first[b] + top_count[b];

  uint32_t next_count[16][16];
  run_step(16, [&](uint32_t b, int) {
    // Counted apart from next_count, whose rows share cache lines with the rows of parts that
    // other threads split at the same time.
    uint32_t count[16];
    partition_by_digit<4>(top_first[b], top_first[b + 1], NEXT_SHIFT, count);
    std::copy(count, count + 16, next_count[b]);
  });
  C* bucket_first[257];
  bucket_first[0] = first;
  for (int b = 0; b < 256; ++b) bucket_first[b + 1] = bucket_first[b] + next_count[b >> 4][b & 15];

  run_step(256, [&](uint32_t b, int) {
    radix_sort(bucket_first[b], bucket_first[b + 1], NEXT_SHIFT - 8);
  });
}

// Below this many cells a single thread sorts faster than it can start others.
constexpr uint32_t PARALLEL_SORT_MIN = 1 << 16;
// The appended cells are split by bucket in chunks of at least this many, to share out (chosen,
// not measured).
constexpr uint32_t CHUNK_CELLS = 8192;

// Adds the games of b to a, in cells that count them, and keeps the earlier first meeting of
// the two in cells that know it.
inline void add_games(Cell&, const Cell&) {}
inline void add_games(PolyglotCell& a, const PolyglotCell& b) {
  a.games = uint16_t(std::min<uint32_t>(uint32_t(a.games) + b.games, PolyglotCell::GAMES_LIMIT));
}
inline void add_games(FirstMetCell& a, const FirstMetCell& b) {
  a.games = uint16_t(std::min<uint32_t>(uint32_t(a.games) + b.games, FirstMetCell::GAMES_LIMIT));
  a.first_met = std::min(a.first_met, b.first_met);
}

template <typename C>
inline int top_digit(const C& c) {
  return int(order_digit(c, ORDER_BITS<C> - 8) & (MERGE_BUCKETS - 1));
}

// Whether two cells are of the same move in the same position, which compress sums.
template <typename C>
inline bool same_move(const C& a, const C& b) {
  return a.key == b.key && a.move_code == b.move_code;
}

// The weight of summed cells, held at the top of the cell's range: wrapping would turn the most
// played moves into the least played ones.
template <typename C>
inline decltype(C::weight) summed_weight(uint64_t sum) {
  return decltype(C::weight)(std::min<uint64_t>(sum, C::WEIGHT_LIMIT));
}

// Merges the sorted, summed cells [sorted, sorted_last) with the sorted cells [appended,
// appended_last) into out, summing equal moves, and counts the sums by weight: all of them in
// weight_counts (WEIGHT_COUNTS, added to), the lightest in light_counts (LIGHT_WEIGHTS, set).
// Returns the number of cells written.
// Requires: out + (sorted_last - sorted) <= appended, or the ranges lie apart.
template <typename C>
uint32_t merge_and_sum(const C* sorted, const C* sorted_last, const C* appended,
                       const C* appended_last, C* out, uint32_t* weight_counts,
                       uint32_t* light_counts) {
  // Counted here and stored once at the end: the counts of neighbouring buckets, merged at the
  // same time on other threads, share cache lines, and a store at every cell would pass the
  // lines from core to core.
  uint32_t light[LIGHT_WEIGHTS] = {};
  if (sorted == sorted_last && appended == appended_last) {
    std::copy(light, light + LIGHT_WEIGHTS, light_counts);
    return 0;
  }
  C* const out_first = out;
  auto count = [&](uint32_t weight) {
    ++weight_counts[std::min<uint32_t>(weight, WEIGHT_COUNTS - 1)];
    if (weight < LIGHT_WEIGHTS) ++light[weight];
  };
  auto next = [&] {
    return appended == appended_last || (sorted != sorted_last && !order_after(*sorted, *appended))
               ? *sorted++
               : *appended++;
  };
  C run = next();
  uint64_t sum = run.weight;
  // Each cell is written only after the one that follows it has been read, so the writes never
  // catch up with the appended cells still to be read.
  while (sorted != sorted_last || appended != appended_last) {
    const C c = next();
    if (same_move(c, run)) {
      sum += c.weight;
      add_games(run, c);
      continue;
    }
    run.weight = summed_weight<C>(sum);
    count(run.weight);
    *out++ = run;
    run = c;
    sum = c.weight;
  }
  run.weight = summed_weight<C>(sum);
  count(run.weight);
  *out++ = run;
  std::copy(light, light + LIGHT_WEIGHTS, light_counts);
  return uint32_t(out - out_first);
}

}  // namespace

template <typename C>
void BasicCellBuffer<C>::set_sort_threads(WorkPool* pool, uint32_t parallel_from) {
  parallel_from_ = parallel_from;
  pool_ = pool && pool->size() > 1 ? pool : nullptr;
  if (!pool_) {
    plan_.reset();
  } else if (!plan_ || plan_->slots != pool_->size()) {
    plan_ = std::make_unique<MergePlan>(pool_->size());
  }
}

template <typename C>
void BasicCellBuffer<C>::share_steps() {
  alone_ = on_threads() && cell_count_ < parallel_from_;
}

template <typename C>
template <typename Task>
void BasicCellBuffer<C>::run_step(uint32_t items, const Task& task) {
  if (alone_) {
    for (uint32_t item = 0; item < items; ++item) task(item, 0);
  } else {
    pool_->run(items, task);
  }
}

template <typename C>
void BasicCellBuffer<C>::sort_cells() {
  C* first = cells_.get();
  const uint32_t appended = cell_count_ - sorted_count_;
  // On the threads the whole buffer is sorted again: merging the appended cells into the sorted
  // ones runs on one thread.
  const bool sort_all_on_threads = pool_ && !alone_ && cell_count_ >= PARALLEL_SORT_MIN;
  if (sorted_count_ > 0 && appended <= sorted_count_ && !sort_all_on_threads) {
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
    return;
  }
  if (pool_ && cell_count_ >= PARALLEL_SORT_MIN) {
    parallel_radix_sort(first, first + cell_count_, spare_.get(), spare_capacity_,
                        alone_ ? 1 : pool_->size(),
                        [this](uint32_t items, const auto& task) { run_step(items, task); });
  } else {
    sort_run(first, first + cell_count_);
  }
}

template <typename C>
void BasicCellBuffer<C>::sort_run(C* first, C* last) {
  // Chosen, not measured: below a few thousand cells either sort takes microseconds.
  constexpr uint32_t LSD_SORT_MIN = 4096;
  const uint32_t n = uint32_t(last - first);
  if (n >= LSD_SORT_MIN && n <= (whole_spare_ ? cell_capacity_ : spare_capacity_)) {
    lsd_radix_sort(first, last, spare_.get());
  } else {
    radix_sort(first, last, ORDER_BITS<C> - 8);
  }
}

template <typename C>
void BasicCellBuffer<C>::compress_cells(uint32_t* weight_count, int weight_counts) {
  sorted_count_ = cell_count_;
  if (cell_count_ == 0) return;
  const uint32_t last_count = uint32_t(weight_counts - 1);
  uint32_t out = 0;
  uint64_t sum = cells_[0].weight;
  for (uint32_t i = 1; i < cell_count_; ++i) {
    const C& c = cells_[i];
    if (same_move(c, cells_[out])) {
      sum += c.weight;
      add_games(cells_[out], c);
      continue;
    }
    cells_[out].weight = summed_weight<C>(sum);
    ++weight_count[std::min<uint32_t>(cells_[out].weight, last_count)];
    cells_[++out] = c;
    sum = c.weight;
  }
  cells_[out].weight = summed_weight<C>(sum);
  ++weight_count[std::min<uint32_t>(cells_[out].weight, last_count)];
  cell_count_ = out + 1;
  sorted_count_ = cell_count_;
}

template <typename C>
int32_t BasicCellBuffer<C>::prune_counted(const uint32_t* weight_count, int weight_counts) {
  // Pruning with thresholds 1, 2, ... up to t leaves the cells that weigh more than t: the
  // counts say how many, and one pruning at the last threshold leaves them, as on the threads.
  int32_t threshold = 0;
  for (int32_t t = 1; t < weight_counts - 1 && usage_percent() > MAX_USAGE_PERCENT; ++t) {
    print_deleting(t);
    cell_count_ -= weight_count[t] + (t == 1 ? weight_count[0] : 0);
    print_usage_done();
    threshold = t;
  }
  if (threshold > 0) {
    uint32_t out = 0;
    for (uint32_t i = 0; i < sorted_count_; ++i) {
      if (int64_t(cells_[i].weight) > threshold) cells_[out++] = cells_[i];
    }
    cell_count_ = sorted_count_ = out;
  }
  return threshold + 1;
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

// The sorted cells are already in order, so split by bucket; the appended ones are split by bucket
// in place, chunk by chunk, each chunk on the thread that takes it. Then each bucket gathers its
// appended cells from the chunks into the cells apart, at the top of the place that the bucket's
// merged cells will take there, and is sorted, merged with the sorted cells of its bucket and
// summed, apart from the others; and the buckets are copied back, pruned as the counts of their
// weights say the pruning steps would leave them. A chunk is read and rearranged on one core, and
// the cells a bucket gathers are only read, not written, from the others.
template <typename C>
void BasicCellBuffer<C>::merge_out_of_place(C* const apart) {
  MergePlan& plan = *plan_;
  C* const cells = cells_.get();
  const uint32_t sorted = sorted_count_;
  const uint32_t appended = cell_count_ - sorted;
  const uint32_t chunks = std::clamp<uint32_t>(appended / CHUNK_CELLS, 1, MergePlan::MAX_CHUNKS);
  auto chunk_first = [&](uint32_t chunk) {
    return sorted + uint32_t(uint64_t(appended) * chunk / chunks);
  };

  // Items past the chunks look up where buckets of the sorted cells start, SEARCHES_PER_ITEM each.
  constexpr uint32_t SEARCHES_PER_ITEM = 32;  // chosen, not measured
  constexpr uint32_t SEARCH_ITEMS = (MERGE_BUCKETS + SEARCHES_PER_ITEM) / SEARCHES_PER_ITEM;
  run_step(chunks + SEARCH_ITEMS, [&](uint32_t item, int) {
    if (item >= chunks) {
      const uint32_t first = (item - chunks) * SEARCHES_PER_ITEM;
      const uint32_t last = std::min<uint32_t>(first + SEARCHES_PER_ITEM, MERGE_BUCKETS + 1);
      for (uint32_t b = first; b < last; ++b) {
        plan.sorted_first[b] =
            uint32_t(std::partition_point(cells, cells + sorted,
                                          [b](const C& c) { return uint32_t(top_digit(c)) < b; }) -
                     cells);
      }
      return;
    }
    const uint32_t first = chunk_first(item);
    const uint32_t last = chunk_first(item + 1);
    uint32_t count[MERGE_BUCKETS];
    partition_by_digit<8>(cells + first, cells + last, ORDER_BITS<C> - 8, count);
    uint32_t* const starts = plan.chunk_starts[item];
    uint32_t start = first;
    for (int b = 0; b < MERGE_BUCKETS; ++b) {
      starts[b] = start;
      start += count[b];
    }
    starts[MERGE_BUCKETS] = last;
  });
  uint32_t place = 0;
  for (int b = 0; b < MERGE_BUCKETS; ++b) {
    plan.region_first[b] = place;
    place += plan.sorted_first[b + 1] - plan.sorted_first[b];
    for (uint32_t chunk = 0; chunk < chunks; ++chunk) {
      place += plan.chunk_starts[chunk][b + 1] - plan.chunk_starts[chunk][b];
    }
  }
  plan.region_first[MERGE_BUCKETS] = place;

  std::fill(&plan.weight_counts[0], &plan.weight_counts[size_t(plan.slots) * WEIGHT_COUNTS], 0);
  run_step(MERGE_BUCKETS, [&](uint32_t b, int slot) {
    const C* const sorted_first = cells + plan.sorted_first[b];
    const C* const sorted_last = cells + plan.sorted_first[b + 1];
    C* const out = apart + plan.region_first[b];
    C* const appended_first = out + (sorted_last - sorted_first);
    C* const appended_last = apart + plan.region_first[b + 1];
    C* to = appended_first;
    for (uint32_t chunk = 0; chunk < chunks; ++chunk) {
      const uint32_t* const starts = plan.chunk_starts[chunk];
      to = std::copy(cells + starts[b], cells + starts[b + 1], to);
    }
    radix_sort(appended_first, appended_last, ORDER_BITS<C> - 16);
    plan.kept[b] =
        merge_and_sum(sorted_first, sorted_last, appended_first, appended_last, out,
                      &plan.weight_counts[size_t(slot) * WEIGHT_COUNTS], plan.light_counts[b]);
  });
  uint32_t merged = 0;
  for (int b = 0; b < MERGE_BUCKETS; ++b) merged += plan.kept[b];
  uint32_t weight_count[WEIGHT_COUNTS] = {};
  for (int t = 0; t < plan.slots; ++t) {
    for (int w = 0; w < WEIGHT_COUNTS; ++w) {
      weight_count[w] += plan.weight_counts[size_t(t) * WEIGHT_COUNTS + size_t(w)];
    }
  }

  print_sorted();
  cell_count_ = merged;
  print_usage_done();
  // Pruning with thresholds 1, 2, ... up to t leaves the cells that weigh more than t: the
  // counts say how many, and one pruning at the last threshold leaves them.
  int32_t threshold = -1;
  for (int32_t t = 1; t < WEIGHT_COUNTS - 1 && usage_percent() > MAX_USAGE_PERCENT; ++t) {
    print_deleting(t);
    cell_count_ -= weight_count[t] + (t == 1 ? weight_count[0] : 0);
    print_usage_done();
    threshold = t;
  }

  if (threshold >= 0 && threshold < LIGHT_WEIGHTS) {
    for (int b = 0; b < MERGE_BUCKETS; ++b) {
      for (int w = 0; w <= threshold; ++w) plan.kept[b] -= plan.light_counts[b][w];
    }
  } else if (threshold >= 0) {
    run_step(MERGE_BUCKETS, [&](uint32_t b, int) {
      const C* const first = apart + plan.region_first[b];
      uint32_t kept = 0;
      for (const C* c = first; c < first + plan.kept[b]; ++c) {
        kept += int64_t(c->weight) > threshold;
      }
      plan.kept[b] = kept;
    });
  }
  plan.out_first[0] = 0;
  for (int b = 0; b < MERGE_BUCKETS; ++b) {
    plan.out_first[b + 1] = plan.out_first[b] + plan.kept[b];
  }
  run_step(MERGE_BUCKETS, [&](uint32_t b, int) {
    const C* const first = apart + plan.region_first[b];
    C* out = cells + plan.out_first[b];
    if (threshold < 0) {
      std::copy(first, first + plan.kept[b], out);
      return;
    }
    for (const C* c = first; out < cells + plan.out_first[b + 1]; ++c) {
      if (int64_t(c->weight) > threshold) *out++ = *c;
    }
  });
  sorted_count_ = cell_count_;
}

template <typename C>
void BasicCellBuffer<C>::merge_cells() {
  if (listener_) listener_->merge_started();
  std::fputs("\nsorting buffer ............ ", report_);
  std::fflush(report_);
  share_steps();
  int32_t threshold = 1;
  // A big buffer less than half full, as at the end of the input, has room for the cells apart
  // after its own. The steps of a merge apart pay off only on the threads: a buffer that holds
  // too few cells for them is sorted in place, as with one thread, which takes half the time
  // (the last merge of the 28,441 cells of a choice of games on the real collection: 0.9 ms in
  // place, 1.9 ms apart).
  C* apart = nullptr;
  if (on_threads() && !alone_) {
    if (whole_spare_) {
      apart = spare_.get();
    } else if (cell_capacity_ - cell_count_ >= cell_count_) {
      apart = cells_.get() + cell_count_;
    }
  }
  if (apart) {
    merge_out_of_place(apart);
    // Those counts end below the heaviest weights: pruning goes on from where they end.
    threshold = WEIGHT_COUNTS - 1;
  } else {
    sort_cells();
    print_sorted();
    uint32_t weight_count[WEIGHT_COUNTS] = {};
    compress_cells(weight_count, WEIGHT_COUNTS);
    print_usage_done();
    threshold = prune_counted(weight_count, WEIGHT_COUNTS);
  }
  // Weights never exceed the cell's WEIGHT_LIMIT, so at the latest that threshold empties the
  // buffer.
  for (; usage_percent() > MAX_USAGE_PERCENT; ++threshold) prune_cells(threshold);
  if (listener_) listener_->merge_finished();
}

template <typename C>
void BasicCellBuffer<C>::prune_cells(int32_t threshold) {
  print_deleting(threshold);
  share_steps();
  if (on_threads() && sorted_count_ >= cell_count_) {
    prune_on_threads(threshold);
    print_usage_done();
    return;
  }
  uint32_t out = 0;
  uint32_t sorted_kept = 0;
  for (uint32_t i = 0; i < cell_count_; ++i) {
    if (i == sorted_count_) sorted_kept = out;
    if (int64_t(cells_[i].weight) > threshold) cells_[out++] = cells_[i];
  }
  sorted_count_ = sorted_count_ >= cell_count_ ? out : sorted_kept;
  cell_count_ = out;
  print_usage_done();
}

// Each range of the buffer is pruned on its own, its cells left at its start; then the ranges
// move down to their places, in rounds: a range whose place would cover cells of an earlier range
// not yet moved waits for a later round, and the first range not yet moved never waits.
template <typename C>
void BasicCellBuffer<C>::prune_on_threads(int32_t threshold) {
  MergePlan& plan = *plan_;
  C* const cells = cells_.get();
  const uint32_t ranges = std::clamp<uint32_t>(cell_count_ / 1024, 1, MergePlan::MAX_CHUNKS);
  auto range_first = [&](uint32_t r) { return uint32_t(uint64_t(cell_count_) * r / ranges); };
  run_step(ranges, [&](uint32_t r, int) {
    uint32_t out = range_first(r);
    // The end is computed once: as far as the compiler knows, a store could change what it is
    // computed from, and each cell would cost a division.
    const uint32_t last = range_first(r + 1);
    for (uint32_t i = range_first(r); i < last; ++i) {
      if (int64_t(cells[i].weight) > threshold) cells[out++] = cells[i];
    }
    plan.kept[r] = out - range_first(r);
  });
  uint32_t waiting[MergePlan::MAX_CHUNKS];
  uint32_t waiting_count = 0;
  uint32_t out = 0;
  for (uint32_t r = 0; r < ranges; ++r) {
    plan.out_first[r] = out;
    if (out != range_first(r) && plan.kept[r] > 0) waiting[waiting_count++] = r;
    out += plan.kept[r];
  }
  while (waiting_count > 0) {
    uint32_t round[MergePlan::MAX_CHUNKS];
    uint32_t round_count = 0;
    uint32_t later[MergePlan::MAX_CHUNKS];
    uint32_t later_count = 0;
    for (uint32_t i = 0; i < waiting_count; ++i) {
      const uint32_t r = waiting[i];
      bool covers = false;
      for (uint32_t j = 0; j < i && !covers; ++j) {
        const uint32_t earlier = waiting[j];
        covers = plan.out_first[r] < range_first(earlier) + plan.kept[earlier] &&
                 range_first(earlier) < plan.out_first[r] + plan.kept[r];
      }
      if (covers) {
        later[later_count++] = r;
      } else {
        round[round_count++] = r;
      }
    }
    run_step(round_count, [&](uint32_t i, int) {
      const uint32_t r = round[i];
      std::copy(cells + range_first(r), cells + range_first(r) + plan.kept[r],
                cells + plan.out_first[r]);
    });
    std::copy(later, later + later_count, waiting);
    waiting_count = later_count;
  }
  cell_count_ = out;
  sorted_count_ = out;
}

namespace {

// Zeroes the weight of moves that score far below the best move of their position, for every
// position whose cells lie in [first, last).
template <typename C>
void select_moves_in(C* first, C* last) {
  while (first < last) {
    C* run_last = first;
    int64_t best = 0;
    while (run_last < last && run_last->key == first->key) {
      best = std::max(best, int64_t(run_last->weight));
      ++run_last;
    }
    if (best == 0) best = 1;
    for (C* c = first; c < run_last; ++c) {
      const int64_t weight = c->weight;
      if (weight >= EXEMPT_WEIGHT) continue;
      const int64_t share = weight * 100 / best;
      if (share < 50 || (share < 60 && weight < 40) || (share < 70 && weight < 20)) c->weight = 0;
    }
    first = run_last;
  }
}

}  // namespace

template <typename C>
void BasicCellBuffer<C>::select_moves() {
  std::fputs("selecting moves ........... ", report_);
  std::fflush(report_);
  C* const first = cells_.get();
  C* const last = first + cell_count_;
  share_steps();
  if (on_threads()) {
    // Ranges whose bounds move on to the start of the next position.
    const uint32_t ranges = std::clamp<uint32_t>(cell_count_ / 1024, 1, MERGE_BUCKETS);
    auto bound = [&](uint32_t r) {
      C* const at = first + uint64_t(cell_count_) * r / ranges;
      if (at == first) return at;
      const auto key = at[-1].key;
      return std::partition_point(at, last, [key](const C& c) { return c.key == key; });
    };
    run_step(ranges, [&](uint32_t r, int) { select_moves_in(bound(r), bound(r + 1)); });
  } else {
    select_moves_in(first, last);
  }
  std::fputs("done\n", report_);
  std::fflush(report_);
}

template class BasicCellBuffer<Cell>;
template class BasicCellBuffer<PolyglotCell>;
template class BasicCellBuffer<FirstMetCell>;

}  // namespace book
