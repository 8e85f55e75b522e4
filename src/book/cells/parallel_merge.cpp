// SPDX-License-Identifier: MIT
// The cell buffer's steps on the threads: a merge bucket by bucket through the cells apart, a
// sort of the whole buffer where it has no room apart, and pruning and selection by ranges. Each
// gives the cells and the counts that the same step on one thread gives.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "book/cells/cell_buffer.h"
#include "book/cells/merge_steps.h"
#include "book/cells/radix_sort.h"
#include "book/threads/work_pool.h"

namespace book {

namespace {

// The appended cells are split by bucket in chunks of at least this many, to share out (chosen,
// not measured).
constexpr uint32_t CHUNK_CELLS = 8192;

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

// Asks for the whole huge pages (2 MiB) within [p, p + bytes). A merge on the threads, and the
// cells appended before it, first touch the buffer's pages from every core at once: in pages of
// 4 KiB, engine-200k with 20,000,000 cells on 15 threads took 0.09 s of system time, in huge
// pages 0.03 s (0.129 s wall against 0.115 s, 12 interleaved rounds at load 22). On one thread
// they only cost more (0.08 s against 0.15 s), so a buffer that merges alone keeps small pages.
void ask_huge_pages(void* p, size_t bytes) {
  constexpr uintptr_t HUGE_PAGE = uintptr_t(2) << 20;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(HUGE_PAGE - 1);
  // Only advice: where it is refused, the pages stay small.
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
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
  // A buffer with a spare array of its own size is at most SPARE_ARRAY_MAX_BYTES: its few huge
  // pages, first touched by the appending thread, saved nothing measured (the default buffer on
  // engine-200k, 15 threads: 0.123 s against 0.117 s with small pages, 12 rounds at load 38).
  if (pool_ && cells_ && !whole_spare_) {
    ask_huge_pages(cells_.get(), size_t(cell_capacity_) * sizeof(C));
  }
}

template <typename C>
void BasicCellBuffer<C>::sort_on_threads() {
  C* const first = cells_.get();
  parallel_radix_sort(first, first + cell_count_, spare_.get(), spare_capacity_, pool_->size(),
                      [this](uint32_t items, const auto& task) { pool_->run(items, task); });
}

// The sorted cells are already in order, so split by bucket; the appended ones are counted by
// bucket chunk by chunk, each chunk on the thread that takes it, and then moved by the same
// thread straight to the cells apart, at the top of the place that their bucket's merged cells
// will take there. Each bucket is then sorted, through the appended cells' own place in the
// buffer, which they have left, merged with the sorted cells of its bucket and summed, apart from
// the others; copy_back_buckets then brings them back. A chunk is read twice and its cells written
// once, in order within each bucket, so that no cell is swapped along chains of addresses.
template <typename C>
uint32_t BasicCellBuffer<C>::merge_in_buckets(C* const apart, uint32_t* weight_count) {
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
  pool_->run(chunks + SEARCH_ITEMS, [&](uint32_t item, int) {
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
    // Counted apart from chunk_places, whose rows share cache lines with those of other chunks.
    uint32_t count[MERGE_BUCKETS] = {};
    for (const C* c = cells + chunk_first(item); c < cells + chunk_first(item + 1); ++c) {
      ++count[top_digit(*c)];
    }
    std::copy(count, count + MERGE_BUCKETS, plan.chunk_places[item]);
  });
  uint32_t place = 0;
  uint32_t appended_place = 0;
  for (int b = 0; b < MERGE_BUCKETS; ++b) {
    plan.region_first[b] = place;
    plan.appended_first[b] = appended_place;
    place += plan.sorted_first[b + 1] - plan.sorted_first[b];
    for (uint32_t chunk = 0; chunk < chunks; ++chunk) {
      const uint32_t count = plan.chunk_places[chunk][b];
      plan.chunk_places[chunk][b] = place;
      place += count;
      appended_place += count;
    }
  }
  plan.region_first[MERGE_BUCKETS] = place;
  plan.appended_first[MERGE_BUCKETS] = appended_place;

  pool_->run(chunks, [&](uint32_t chunk, int) {
    uint32_t to[MERGE_BUCKETS];
    std::copy(plan.chunk_places[chunk], plan.chunk_places[chunk] + MERGE_BUCKETS, to);
    for (const C* c = cells + chunk_first(chunk); c < cells + chunk_first(chunk + 1); ++c) {
      apart[to[top_digit(*c)]++] = *c;
    }
  });

  std::fill(&plan.weight_counts[0], &plan.weight_counts[size_t(plan.slots) * WEIGHT_COUNTS], 0);
  pool_->run(MERGE_BUCKETS, [&](uint32_t b, int slot) {
    const C* const sorted_first = cells + plan.sorted_first[b];
    const C* const sorted_last = cells + plan.sorted_first[b + 1];
    C* const out = apart + plan.region_first[b];
    C* const appended_first = out + (sorted_last - sorted_first);
    C* const appended_last = apart + plan.region_first[b + 1];
    // The appended cells have all been moved apart, so their place in the buffer is free.
    C* const spare = cells + sorted + plan.appended_first[b];
    C* const sorted_appended =
        lsd_radix_sort_below(appended_first, appended_last, spare, ORDER_BITS<C> - 8);
    plan.kept[b] =
        merge_and_sum(sorted_first, sorted_last, sorted_appended,
                      sorted_appended + (appended_last - appended_first), out,
                      &plan.weight_counts[size_t(slot) * WEIGHT_COUNTS], plan.light_counts[b]);
  });
  uint32_t merged = 0;
  for (int b = 0; b < MERGE_BUCKETS; ++b) merged += plan.kept[b];
  for (int t = 0; t < plan.slots; ++t) {
    for (int w = 0; w < WEIGHT_COUNTS; ++w) {
      weight_count[w] += plan.weight_counts[size_t(t) * WEIGHT_COUNTS + size_t(w)];
    }
  }
  return merged;
}

// The cells each bucket keeps are known from the counts of its light weights, or else counted
// on the threads; then each bucket is copied to its place.
template <typename C>
void BasicCellBuffer<C>::copy_back_buckets(const C* const apart, int32_t threshold) {
  MergePlan& plan = *plan_;
  C* const cells = cells_.get();
  if (threshold != NO_PRUNING && threshold < LIGHT_WEIGHTS) {
    for (int b = 0; b < MERGE_BUCKETS; ++b) {
      for (int w = 0; w <= threshold; ++w) plan.kept[b] -= plan.light_counts[b][w];
    }
  } else if (threshold != NO_PRUNING) {
    pool_->run(MERGE_BUCKETS, [&](uint32_t b, int) {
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
  pool_->run(MERGE_BUCKETS, [&](uint32_t b, int) {
    const C* const first = apart + plan.region_first[b];
    C* const out = cells + plan.out_first[b];
    if (threshold == NO_PRUNING) {
      std::copy(first, first + plan.kept[b], out);
      return;
    }
    // The bucket's kept cells end where its place ends: the cells after them are not read.
    C* to = out;
    for (const C* c = first; to < cells + plan.out_first[b + 1]; ++c) {
      if (int64_t(c->weight) > threshold) *to++ = *c;
    }
  });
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
  pool_->run(ranges, [&](uint32_t r, int) {
    // The end is computed once: as far as the compiler knows, a store could change what it is
    // computed from, and each cell would cost a division.
    const uint32_t first = range_first(r);
    const uint32_t last = range_first(r + 1);
    plan.kept[r] = uint32_t(copy_kept(cells + first, cells + last, cells + first, threshold) -
                            (cells + first));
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
    pool_->run(round_count, [&](uint32_t i, int) {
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

template <typename C>
void BasicCellBuffer<C>::select_on_threads() {
  C* const first = cells_.get();
  C* const last = first + cell_count_;
  // Ranges whose bounds move on to the start of the next position.
  const uint32_t ranges = std::clamp<uint32_t>(cell_count_ / 1024, 1, MERGE_BUCKETS);
  auto bound = [&](uint32_t r) {
    C* const at = first + uint64_t(cell_count_) * r / ranges;
    if (at == first) return at;
    const auto key = at[-1].key;
    return std::partition_point(at, last, [key](const C& c) { return c.key == key; });
  };
  pool_->run(ranges, [&](uint32_t r, int) { select_moves_in(bound(r), bound(r + 1)); });
}

// The members defined here, for each kind of cell; the others are instantiated in
// cell_buffer.cpp.
#define KESTRUM_PARALLEL_MERGE_OF(C)                                       \
  template void BasicCellBuffer<C>::set_sort_threads(WorkPool*, uint32_t); \
  template void BasicCellBuffer<C>::sort_on_threads();                     \
  template uint32_t BasicCellBuffer<C>::merge_in_buckets(C*, uint32_t*);   \
  template void BasicCellBuffer<C>::copy_back_buckets(const C*, int32_t);  \
  template void BasicCellBuffer<C>::prune_on_threads(int32_t);             \
  template void BasicCellBuffer<C>::select_on_threads();
KESTRUM_PARALLEL_MERGE_OF(Cell)
KESTRUM_PARALLEL_MERGE_OF(PolyglotCell)
KESTRUM_PARALLEL_MERGE_OF(FirstMetCell)
#undef KESTRUM_PARALLEL_MERGE_OF

}  // namespace book
