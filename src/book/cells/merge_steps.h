// SPDX-License-Identifier: MIT
// The pieces the cell buffer's merges share, on one thread and on several: summing equal moves
// while merging, counting the sums by weight, and the tables of a merge on the threads.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <functional>
#include <memory>

#include "book/cells/cell.h"
#include "book/cells/cell_buffer.h"
#include "book/cells/radix_sort.h"

namespace book {

// Merges on the threads split the cells by the top byte of their order bits into this many
// buckets.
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
  // Per chunk of the appended cells: the chunk's cells of each bucket, counted, then where in the
  // cells apart the first of them goes.
  uint32_t chunk_places[MAX_CHUNKS][MERGE_BUCKETS];
  // By bucket: its first appended cell among all the appended cells, bucket by bucket.
  uint32_t appended_first[MERGE_BUCKETS + 1];
  // By bucket: the first sorted cell, the first place in the cells apart, the cells left there
  // after summing (or, pruning on the threads, by range), and the first place when copied back.
  uint32_t sorted_first[MERGE_BUCKETS + 1];
  uint32_t region_first[MERGE_BUCKETS + 1];
  uint32_t kept[MERGE_BUCKETS];
  uint32_t light_counts[MERGE_BUCKETS][LIGHT_WEIGHTS];  // the merged cells by weight
  uint32_t out_first[MERGE_BUCKETS + 1];
};

// Adds the games of b to a, in cells that count them, and keeps the earlier first meeting of
// the two in cells that know it. Sums are held at the limit, so they do not depend on the order
// in which cells are added.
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

// Whether two cells are of the same move in the same position, which merges sum.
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

// merge_and_sum, with or without the light counts.
template <bool Light, typename C>
uint32_t merge_and_sum_counting(const C* sorted, const C* sorted_last, const C* appended,
                                const C* appended_last, C* out, uint32_t* weight_counts,
                                uint32_t* light_counts) {
  // Counted here and stored once at the end: the counts of neighbouring buckets, merged at the
  // same time on other threads, share cache lines, and a store at every cell would pass the
  // lines from core to core.
  uint32_t light[LIGHT_WEIGHTS] = {};
  if (sorted == sorted_last && appended == appended_last) {
    if constexpr (Light) std::copy(light, light + LIGHT_WEIGHTS, light_counts);
    return 0;
  }
  C* const out_first = out;
  auto count = [&](uint32_t weight) {
    ++weight_counts[std::min<uint32_t>(weight, WEIGHT_COUNTS - 1)];
    if constexpr (Light) {
      if (weight < LIGHT_WEIGHTS) ++light[weight];
    }
  };
  auto next = [&] {
    return appended == appended_last || (sorted != sorted_last && !order_after(*sorted, *appended))
               ? *sorted++
               : *appended++;
  };
  C run = next();
  uint64_t sum = run.weight;
  // Each cell is written only after the one that follows it has been read, so the writes never
  // catch up with the cells still to be read.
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
  if constexpr (Light) std::copy(light, light + LIGHT_WEIGHTS, light_counts);
  return uint32_t(out - out_first);
}

// Whether out may take the merge of [sorted, sorted_last) and [appended, appended_last), as
// merge_and_sum requires (addresses compared as numbers: the ranges may lie in different arrays).
template <typename C>
bool merge_may_write(const C* sorted, const C* sorted_last, const C* appended,
                     const C* appended_last, const C* out) {
  const auto at = [](const C* p) { return reinterpret_cast<uintptr_t>(p); };
  const uintptr_t out_first = at(out);
  const uintptr_t sorted_end = out_first + sizeof(C) * uintptr_t(sorted_last - sorted);
  const uintptr_t out_last = sorted_end + sizeof(C) * uintptr_t(appended_last - appended);
  const auto apart = [&](const C* first, const C* last) {
    return first == last || out_last <= at(first) || at(last) <= out_first;
  };
  return (apart(sorted, sorted_last) && apart(appended, appended_last)) ||
         sorted_end <= at(appended) || (appended == appended_last && out_first <= at(sorted));
}

// Merges the sorted cells [sorted, sorted_last) with the sorted cells [appended, appended_last)
// into out, summing equal moves, and counts the sums by weight: all of them in weight_counts
// (WEIGHT_COUNTS, added to), the lightest in light_counts (LIGHT_WEIGHTS, set) unless it is
// null. Either range may be empty, and the sorted one need not be summed. Returns the number of
// cells written.
// Requires: the ranges lie apart from out; or out + (sorted_last - sorted) <= appended; or
// appended is empty and out <= sorted (summing in place).
template <typename C>
uint32_t merge_and_sum(const C* sorted, const C* sorted_last, const C* appended,
                       const C* appended_last, C* out, uint32_t* weight_counts,
                       uint32_t* light_counts) {
  assert(merge_may_write(sorted, sorted_last, appended, appended_last, out));
  if (light_counts == nullptr) {
    return merge_and_sum_counting<false>(sorted, sorted_last, appended, appended_last, out,
                                         weight_counts, light_counts);
  }
  return merge_and_sum_counting<true>(sorted, sorted_last, appended, appended_last, out,
                                      weight_counts, light_counts);
}

// The threshold of a merge that prunes nothing: every weight is above it.
constexpr int32_t NO_PRUNING = -1;

// Copies the cells [first, last) that weigh more than threshold to out, in order. Returns the
// end of what was written. Requires: out <= first, or the ranges lie apart.
template <typename C>
C* copy_kept(const C* first, const C* last, C* out, int32_t threshold) {
  assert(std::less_equal<const C*>()(out, first) || std::less_equal<const C*>()(last, out));
  if (threshold == NO_PRUNING) {
    if (out == first) return out + (last - first);
    return std::copy(first, last, out);
  }
  for (const C* c = first; c < last; ++c) {
    if (int64_t(c->weight) > threshold) *out++ = *c;
  }
  return out;
}

// Zeroes the weight of moves that score far below the best move of their position, for every
// position whose cells lie in [first, last).
template <typename C>
inline void select_moves_in(C* first, C* last) {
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

}  // namespace book
