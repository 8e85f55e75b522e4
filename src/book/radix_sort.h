// SPDX-License-Identifier: MIT
// The sorts of the cell buffer's merges, over the order bits of a cell (key, then move code):
// insertion sort, the in-place radix sort (most significant digit first) and the out-of-place one
// (least significant digit first). The cells' order among equal order bits is left unspecified.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "book/cell.h"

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
