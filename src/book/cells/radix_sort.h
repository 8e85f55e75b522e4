// SPDX-License-Identifier: MIT
// The sorts of the cell buffer's merges, over the order bits of a cell (key, then move code):
// insertion sort, the in-place radix sort (most significant digit first) and the out-of-place one
// (least significant digit first). The cells' order among equal order bits is left unspecified.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "book/cells/cell.h"

namespace book {

// The order bits decide the order of the book: key, then move code. Cells that agree on them are
// summed by compress, so their order among themselves does not matter. A Cell has 48 of them, a
// PolyglotCell or FirstMetCell 80: its key above bit 16, its move code below.
template <typename C>
constexpr int ORDER_BITS = 8 * (sizeof(C::key) + sizeof(C::move_code));

inline uint64_t order_bits(const Cell& c) { return uint64_t(c.key) << 16 | c.move_code; }

// The cells of a polyglot book, with or without the first meeting of their move: a 64-bit key.
template <typename C>
concept PolyglotKeyed = sizeof(C::key) == 8;

// The order bits from `shift` up, as many as the caller masks; shift is a multiple of 4, and of 8
// for polyglot cells.
inline uint64_t order_digit(const Cell& c, int shift) { return order_bits(c) >> shift; }
template <PolyglotKeyed C>
inline uint64_t order_digit(const C& c, int shift) {
  // Digits never straddle the move code and the key, which starts at bit 16.
  return shift >= 16 ? c.key >> (shift - 16) : uint64_t(c.move_code) >> shift;
}

// Whether a sorts after b.
inline bool order_after(const Cell& a, const Cell& b) { return order_bits(a) > order_bits(b); }
template <PolyglotKeyed C>
inline bool order_after(const C& a, const C& b) {
  return a.key != b.key ? a.key > b.key : a.move_code > b.move_code;
}

template <typename C>
void insertion_sort(C* first, C* last) {
  for (C* i = first + 1; i < last; ++i) {
    const C c = *i;
    C* j = i;
    for (; j > first && order_after(j[-1], c); --j) *j = j[-1];
    *j = c;
  }
}

// Moves every cell of [first, last) into its bucket by the digit of Bits order bits at `shift`,
// in place (American flag sort). count receives the bucket sizes, as they are counted.
template <int Bits, typename C>
void partition_by_digit(C* first, C* last, int shift, uint32_t (&count)[1 << Bits]) {
  constexpr int BUCKETS = 1 << Bits;
  constexpr uint64_t MASK = BUCKETS - 1;
  for (int b = 0; b < BUCKETS; ++b) count[b] = 0;
  for (C* c = first; c < last; ++c) ++count[order_digit(*c, shift) & MASK];
  uint32_t head[BUCKETS];
  uint32_t tail[BUCKETS];
  uint32_t start = 0;
  for (int b = 0; b < BUCKETS; ++b) {
    head[b] = start;
    start += count[b];
    tail[b] = start;
  }
  // Cycle each cell into its bucket; a bucket is done when its head meets its tail.
  for (int b = 0; b < BUCKETS; ++b) {
    while (head[b] < tail[b]) {
      C c = first[head[b]];
      int target = int(order_digit(c, shift) & MASK);
      while (target != b) {
        // Each bucket's head moves forwards: fetching its coming cells early keeps the chain
        // of swaps, where each address depends on the cell before, from waiting on memory.
        __builtin_prefetch(first + head[target] + 16, 1);
        std::swap(c, first[head[target]++]);
        target = int(order_digit(c, shift) & MASK);
      }
      first[head[b]++] = c;
    }
  }
}

// Out-of-place least-significant-digit radix sort of [first, last) through spare, which has room
// for as many cells: one pass counts every digit, then each digit that is not the same in every
// cell moves the cells to the other array, in order. The cells end in [first, last). Sorting out
// of place reads and writes each cell once a digit, where the in-place sort below swaps it along
// chains of dependent addresses.
template <typename C>
void lsd_radix_sort(C* first, C* last, C* spare) {
  // The book's 48 order bits in four digits of 12 bits, whose counts stay in the first-level
  // cache; polyglot's 80 in ten bytes, as their digits must not straddle key and move code.
  constexpr int BITS = sizeof(C) == 8 ? 12 : 8;
  constexpr int DIGITS = ORDER_BITS<C> / BITS;
  constexpr uint64_t MASK = (1u << BITS) - 1;
  static_assert(DIGITS * BITS == ORDER_BITS<C>);
  const uint32_t n = uint32_t(last - first);
  if (n == 0) return;
  // On the stack (64 KiB for the book's cells, 10 KiB for polyglot's), not per thread for good.
  uint32_t count[DIGITS][1 << BITS] = {};
  for (const C* c = first; c < last; ++c) {
    for (int d = 0; d < DIGITS; ++d) ++count[d][order_digit(*c, BITS * d) & MASK];
  }
  C* from = first;
  C* to = spare;
  for (int d = 0; d < DIGITS; ++d) {
    uint32_t* const place = count[d];
    if (place[order_digit(*from, BITS * d) & MASK] == n) continue;
    uint32_t start = 0;
    for (uint32_t b = 0; b <= MASK; ++b) {
      const uint32_t size = place[b];
      place[b] = start;
      start += size;
    }
    for (const C* c = from; c < from + n; ++c) to[place[order_digit(*c, BITS * d) & MASK]++] = *c;
    std::swap(from, to);
  }
  if (from != first) std::copy(from, from + n, first);
}

// Least-significant-digit radix sort of [first, last) by its order bits below `top`, a multiple
// of 8, in digits of 8 bits, through spare, which has room for as many cells and lies apart;
// the bits from `top` up must be the same in every cell. Returns where the sorted cells lie:
// first or spare. Made for the few thousand cells of a bucket: its counts (a KiB for each digit)
// are cleared at every call, where lsd_radix_sort's 64 KiB would cost more than the sort.
template <typename C>
C* lsd_radix_sort_below(C* first, C* last, C* spare, int top) {
  constexpr int MOST_DIGITS = ORDER_BITS<C> / 8;
  const int digits = top / 8;
  assert(top % 8 == 0 && digits <= MOST_DIGITS);
  const uint32_t n = uint32_t(last - first);
  if (n < 2) return first;
  if (n <= 32) {
    insertion_sort(first, last);
    return first;
  }
  uint32_t count[MOST_DIGITS][256];
  for (int d = 0; d < digits; ++d) std::fill(count[d], count[d] + 256, 0);
  for (const C* c = first; c < last; ++c) {
    for (int d = 0; d < digits; ++d) ++count[d][order_digit(*c, 8 * d) & 0xff];
  }
  C* from = first;
  C* to = spare;
  for (int d = 0; d < digits; ++d) {
    uint32_t* const place = count[d];
    if (place[order_digit(*from, 8 * d) & 0xff] == n) continue;
    uint32_t start = 0;
    for (int b = 0; b < 256; ++b) {
      const uint32_t size = place[b];
      place[b] = start;
      start += size;
    }
    for (const C* c = from; c < from + n; ++c) to[place[order_digit(*c, 8 * d) & 0xff]++] = *c;
    std::swap(from, to);
  }
  return from;
}

// The partition below splits [first, last) into stripes, at most this many.
constexpr int MOST_PARTITION_STRIPES = 64;

// Scratch cells that parallel_partition needs for `stripes` stripes and blocks of `block` cells:
// a buffer of a block for each bucket of each stripe, and three blocks for the permutation.
template <int Bits>
constexpr size_t partition_scratch_cells(int stripes, size_t block) {
  return (size_t(stripes) * (size_t(1) << Bits) + 3) * block;
}

// Moves every cell of [first, last) into its bucket by the digit of Bits order bits at `shift`,
// in place, as partition_by_digit does, with the reading of the cells shared out: run_step(items,
// task) runs task(item, slot) for every item, on the threads. count receives the bucket sizes.
// Each stripe of the input is read by one item, which gathers its cells in a buffer per bucket in
// scratch and writes every full buffer back over the stripe's cells already read, as a block of
// one bucket. This thread then moves the blocks into their buckets, a block at a time, and puts
// the cells left in the buffers around them. The blocks lie on a grid of `block` cells from
// `first`; a bucket's blocks fill the grid's places from the first one inside the bucket, so the
// last of them may reach into the next buckets, whose starts take those cells back out; the place
// past `last`, which the grid may end with, lives in scratch. Returns false, having moved nothing,
// when scratch_cells cannot hold the buffers of blocks of 16 cells.
template <int Bits, typename C, typename RunStep>
bool parallel_partition(C* first, C* last, int shift, C* scratch, size_t scratch_cells, int stripes,
                        const RunStep& run_step, uint32_t (&count)[1 << Bits]) {
  constexpr int BUCKETS = 1 << Bits;
  constexpr uint64_t MASK = BUCKETS - 1;
  const auto digit = [shift](const C& c) { return int(order_digit(c, shift) & MASK); };
  const size_t n = size_t(last - first);
  stripes = std::clamp(stripes, 1, MOST_PARTITION_STRIPES);
  // Blocks of up to 256 cells (chosen, not measured), as many as the scratch has room for.
  size_t block = 256;
  while (block > 16 && partition_scratch_cells<Bits>(stripes, block) > scratch_cells) block /= 2;
  if (partition_scratch_cells<Bits>(stripes, block) > scratch_cells) return false;
  const size_t grid_blocks = n / block;  // the grid's places wholly inside [first, last)

  struct Stripe {
    size_t from;  // cells [from, to), from on the grid
    size_t to;
    size_t written;  // the blocks written back lie in [from, written)
    uint32_t count[BUCKETS];
    uint32_t held[BUCKETS];  // cells left in the stripe's buffer of each bucket
  };
  Stripe stripe[MOST_PARTITION_STRIPES];
  for (int i = 0; i < stripes; ++i) {
    stripe[i].from = grid_blocks * size_t(i) / size_t(stripes) * block;
    stripe[i].to = i + 1 == stripes ? n : grid_blocks * size_t(i + 1) / size_t(stripes) * block;
  }
  const auto buffer = [&](int i, int b) {
    return scratch + (size_t(i) * BUCKETS + size_t(b)) * block;
  };
  run_step(uint32_t(stripes), [&](uint32_t item, int) {
    Stripe& s = stripe[item];
    uint32_t held[BUCKETS] = {};
    uint32_t counted[BUCKETS] = {};
    size_t written = s.from;
    for (size_t r = s.from; r < s.to; ++r) {
      const C c = first[r];
      const int b = digit(c);
      ++counted[b];
      C* const held_cells = buffer(int(item), b);
      held_cells[held[b]++] = c;
      // The buffers hold the cells read but not written back: a full one goes over cells read.
      if (held[b] == block) {
        std::copy(held_cells, held_cells + block, first + written);
        written += block;
        held[b] = 0;
      }
    }
    s.written = written;
    std::copy(held, held + BUCKETS, s.held);
    std::copy(counted, counted + BUCKETS, s.count);
  });

  // Where each bucket starts, and the grid's places its blocks take: [place[b], place_end[b]).
  size_t start[BUCKETS + 1];
  size_t place[BUCKETS];
  size_t place_end[BUCKETS];
  start[0] = 0;
  for (int b = 0; b < BUCKETS; ++b) {
    size_t cells = 0;
    size_t blocks = 0;
    for (int i = 0; i < stripes; ++i) {
      cells += stripe[i].count[b];
      blocks += (stripe[i].count[b] - stripe[i].held[b]) / block;
    }
    count[b] = uint32_t(cells);
    start[b + 1] = start[b] + cells;
    place[b] = (start[b] + block - 1) / block;
    place_end[b] = place[b] + blocks;
  }

  // Moving the blocks. The places below `visited` that no bucket has filled are empty; a place
  // from `visited` on that no bucket has filled holds the block its stripe wrote there, if any.
  C* const past_last = scratch + partition_scratch_cells<Bits>(stripes, block) - 3 * block;
  C* carried = past_last + block;
  C* taken = carried + block;
  const auto at = [&](size_t g) { return (g + 1) * block <= n ? first + g * block : past_last; };
  size_t next[BUCKETS];  // the next place each bucket fills
  std::copy(place, place + BUCKETS, next);
  size_t visited = 0;
  const auto filled = [&](size_t g) {
    for (int b = 0; b < BUCKETS; ++b) {
      if (g >= place[b] && g < next[b]) return true;
    }
    return false;
  };
  const auto holds_block = [&](size_t g) {
    if (g < visited || filled(g)) return false;
    for (int i = 0; i < stripes; ++i) {
      if (g * block >= stripe[i].from && (g + 1) * block <= stripe[i].written) return true;
    }
    return false;
  };
  for (size_t g = 0; g < grid_blocks; ++g) {
    if (!holds_block(g)) continue;
    if (g == next[digit(*at(g))]) {
      ++next[digit(*at(g))];
      continue;
    }
    std::copy(at(g), at(g) + block, carried);
    visited = g + 1;
    for (;;) {
      const int b = digit(*carried);
      // Blocks already in the places the bucket fills next stay there.
      while (holds_block(next[b]) && digit(*at(next[b])) == b) ++next[b];
      const size_t target = next[b];
      assert(target < place_end[b]);
      const bool occupied = holds_block(target);
      ++next[b];
      if (!occupied) {
        std::copy(carried, carried + block, at(target));
        break;
      }
      std::copy(at(target), at(target) + block, taken);
      std::copy(carried, carried + block, at(target));
      std::swap(carried, taken);
    }
  }

  // Each bucket's cells outside its blocks: those of its blocks that reach past its end, then what
  // the buffers hold, go to the places of its range that its blocks leave, in input order of
  // bucket. Positions from n on are those of the grid's last place, in scratch.
  const size_t last_place_start = grid_blocks * block;
  const auto cell_at = [&](size_t pos) -> C& {
    return pos < n ? first[pos] : past_last[pos - last_place_start];
  };
  // A block in the grid's last place has its cells before n in the array.
  if (n > last_place_start && filled(grid_blocks)) {
    std::copy(past_last, past_last + (n - last_place_start), first + last_place_start);
  }
  for (int b = 0; b < BUCKETS; ++b) {
    const size_t blocks_from = place[b] * block;
    const size_t blocks_to = place_end[b] * block;
    size_t out = start[b];
    const auto put = [&](const C& c) {
      // The places of the bucket's range before and after its blocks.
      if (out == blocks_from && blocks_to > blocks_from) out = blocks_to;
      assert(out < start[b + 1]);
      first[out++] = c;
    };
    for (size_t pos = std::max(blocks_from, start[b + 1]); pos < blocks_to; ++pos)
      put(cell_at(pos));
    for (int i = 0; i < stripes; ++i) {
      const C* const held_cells = buffer(i, b);
      for (uint32_t k = 0; k < stripe[i].held[b]; ++k) put(held_cells[k]);
    }
    assert(out == start[b + 1] || (out == blocks_from && blocks_to >= start[b + 1]));
  }
  return true;
}

// In-place most-significant-digit radix sort, one byte of the order bits per level from the top;
// small runs are finished by insertion sort.
template <typename C>
void radix_sort(C* first, C* last, int shift) {
  if (last - first <= 32 || shift < 0) {
    insertion_sort(first, last);
    return;
  }
  uint32_t count[256];
  partition_by_digit<8>(first, last, shift, count);
  for (int b = 0; b < 256; ++b) {
    if (count[b] > 1) radix_sort(first, first + count[b], shift - 8);
    first += count[b];
  }
}

}  // namespace book
