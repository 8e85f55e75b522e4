// SPDX-License-Identifier: MIT
// The merges' sorts against std::sort, for both kinds of cell: sizes around the insertion sort's
// cut-off, and order bits that vary only in some digits, which the sorts pass over or stop at.
#include "book/cells/radix_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using book::Cell;
using book::PolyglotCell;

// Which order bits vary among the cells of a case: bits of the move code, and the lowest and the
// highest bits of the key, whatever its width. The others hold the same pattern in every cell.
struct Case {
  const char* name;
  uint32_t size;
  uint16_t code_mask;
  int key_low_bits;
  int key_top_bits;
};

const Case CASES[] = {
    {"empty", 0, 0xffff, 64, 0},
    {"one cell", 1, 0xffff, 64, 0},
    {"at the insertion sort's cut-off", 32, 0xffff, 64, 0},
    {"just past the cut-off", 33, 0xffff, 64, 0},
    {"every bit varies", 5000, 0xffff, 64, 0},
    {"only the move code varies", 5000, 0xffff, 0, 0},
    {"only the top byte varies", 5000, 0, 0, 8},
    {"only the lowest key bits vary", 5000, 0, 12, 0},
    {"key and move code vary next to bit 16", 5000, 0xf000, 4, 0},
    {"few distinct moves, many repeats", 5000, 0x1, 2, 0},
    {"one move repeated", 5000, 0, 0, 0},
};

template <typename C>
std::vector<C> make_cells(const Case& c, uint64_t seed) {
  using Key = decltype(C::key);
  constexpr int KEY_BITS = 8 * sizeof(Key);
  const auto low = [](int bits) { return bits >= KEY_BITS ? ~Key(0) : Key((Key(1) << bits) - 1); };
  const Key key_mask = Key(low(c.key_low_bits) | ~low(KEY_BITS - c.key_top_bits));
  const Key key_pattern = Key(0xa5c3f00f5a3cc3a5u);
  std::mt19937_64 random(seed);
  std::vector<C> cells(c.size);
  for (C& cell : cells) {
    cell = C{};
    cell.key = Key((Key(random()) & key_mask) | (key_pattern & ~key_mask));
    cell.move_code = uint16_t((random() & c.code_mask) | (0x9c3au & ~c.code_mask));
    cell.weight = decltype(C::weight)(random() % 1000);
  }
  return cells;
}

template <typename C>
auto order_of(const C& c) {
  return std::make_tuple(c.key, c.move_code);
}

// Whether sorted is in order of key and move code and holds the cells of input, weights included.
template <typename C>
void expect_sorted_from(std::vector<C> sorted, std::vector<C> input) {
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(),
                             [](const C& a, const C& b) { return order_of(a) < order_of(b); }));
  const auto whole = [](const C& a, const C& b) {
    return std::make_tuple(a.key, a.move_code, a.weight) <
           std::make_tuple(b.key, b.move_code, b.weight);
  };
  std::sort(sorted.begin(), sorted.end(), whole);
  std::sort(input.begin(), input.end(), whole);
  ASSERT_EQ(sorted.size(), input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    ASSERT_TRUE(sorted[i].key == input[i].key && sorted[i].move_code == input[i].move_code &&
                sorted[i].weight == input[i].weight)
        << "cell " << i << " was lost or changed";
  }
}

template <typename C>
std::vector<C> sorted_copy(std::vector<C> cells) {
  std::sort(cells.begin(), cells.end(),
            [](const C& a, const C& b) { return order_of(a) < order_of(b); });
  return cells;
}

template <typename C>
void check_every_sort() {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    const std::vector<C> input = make_cells<C>(c, c.size + 17);
    {
      SCOPED_TRACE("most significant digit first");
      std::vector<C> cells = input;
      book::radix_sort(cells.data(), cells.data() + cells.size(), book::ORDER_BITS<C> - 8);
      expect_sorted_from(cells, input);
    }
    {
      SCOPED_TRACE("least significant digit first");
      std::vector<C> cells = input;
      // The spare array starts with cells the sort must not leave behind.
      std::vector<C> spare(input.size(), C{});
      book::lsd_radix_sort(cells.data(), cells.data() + cells.size(), spare.data());
      expect_sorted_from(cells, input);
    }
    {
      SCOPED_TRACE("least significant digit first, below the top byte");
      // The cells of one bucket of a merge on the threads: the top byte is the same in all.
      std::vector<C> bucket = input;
      using Key = decltype(C::key);
      constexpr int KEY_BITS = 8 * sizeof(Key);
      for (C& cell : bucket) {
        cell.key = Key((cell.key & ~(Key(0xff) << (KEY_BITS - 8))) | Key(0x5a) << (KEY_BITS - 8));
      }
      std::vector<C> cells = bucket;
      std::vector<C> spare(bucket.size(), C{});
      C* const sorted = book::lsd_radix_sort_below(cells.data(), cells.data() + cells.size(),
                                                   spare.data(), book::ORDER_BITS<C> - 8);
      ASSERT_TRUE(sorted == cells.data() || sorted == spare.data());
      expect_sorted_from(std::vector<C>(sorted, sorted + bucket.size()), bucket);
    }
    if (c.size <= 1000) {
      SCOPED_TRACE("insertion sort");
      std::vector<C> cells = input;
      book::insertion_sort(cells.data(), cells.data() + cells.size());
      expect_sorted_from(cells, input);
    }
  }
}

// Runs every item on a thread of its own, as the pool may.
struct OnThreads {
  template <typename Task>
  void operator()(uint32_t items, const Task& task) const {
    std::vector<std::thread> threads;
    for (uint32_t item = 0; item < items; ++item)
      threads.emplace_back([&task, item] { task(item, 0); });
    for (std::thread& thread : threads) thread.join();
  }
};

// The partition on stripes against the partition on one thread: the same bucket sizes, every
// cell in its bucket, none lost. Sizes around the blocks and the grid's last place; buckets of
// every size, empty and tiny ones between large ones; stripes from one to more than blocks.
template <typename C>
void check_parallel_partition() {
  struct Shape {
    const char* name;
    uint32_t size;
    int skew;  // 0: every bucket alike; k: bucket b holds about 1 in 2^(k*b) of the cells
  };
  const Shape shapes[] = {
      {"empty", 0, 0},
      {"one cell", 1, 0},
      {"a block less one", 255, 0},
      {"a block", 256, 0},
      {"a block and one", 257, 0},
      {"many blocks", 20011, 0},
      {"skewed buckets", 20011, 1},
      {"one bucket nearly alone", 5003, 4},
      {"many blocks, skewed", 30011, 2},
  };
  constexpr int BITS = 4;
  const int shift = book::ORDER_BITS<C> - 4;
  for (const Shape& shape : shapes) {
    std::mt19937_64 random(shape.size * 7 + uint64_t(shape.skew));
    std::vector<C> input(shape.size);
    for (C& cell : input) {
      cell = C{};
      int bucket = 0;
      if (shape.skew == 0) {
        bucket = int(random() % 16);
      } else {
        while (bucket < 15 && random() % (uint64_t(1) << shape.skew) == 0) ++bucket;
      }
      using Key = decltype(C::key);
      const Key low = Key(random()) & Key((Key(1) << (8 * sizeof(Key) - 4)) - 1);
      cell.key = Key(Key(bucket) << (8 * sizeof(Key) - 4) | low);
      cell.move_code = uint16_t(random());
      cell.weight = decltype(C::weight)(random() % 1000);
    }
    uint32_t expected[16];
    {
      std::vector<C> cells = input;
      book::partition_by_digit<BITS>(cells.data(), cells.data() + cells.size(), shift, expected);
    }
    for (const int stripes : {1, 2, 3, 15, 64}) {
      for (const size_t block : {size_t(16), size_t(256)}) {
        SCOPED_TRACE(testing::Message() << shape.name << ", " << stripes << " stripes, scratch for "
                                        << block << "-cell blocks");
        std::vector<C> cells = input;
        std::vector<C> scratch(book::partition_scratch_cells<BITS>(stripes, block));
        uint32_t count[16];
        ASSERT_TRUE(book::parallel_partition<BITS>(cells.data(), cells.data() + cells.size(), shift,
                                                   scratch.data(), scratch.size(), stripes,
                                                   OnThreads{}, count));
        uint32_t at = 0;
        for (int b = 0; b < 16; ++b) {
          ASSERT_EQ(count[b], expected[b]) << "bucket " << b;
          for (uint32_t i = at; i < at + count[b]; ++i) {
            ASSERT_EQ(int(book::order_digit(cells[i], shift) & 15), b) << "cell " << i;
          }
          at += count[b];
        }
        expect_sorted_from(sorted_copy(cells), input);
      }
    }
  }
  std::vector<C> cells(100);
  std::vector<C> scratch(book::partition_scratch_cells<BITS>(4, 16) - 1);
  uint32_t count[16];
  EXPECT_FALSE(book::parallel_partition<BITS>(cells.data(), cells.data() + cells.size(), shift,
                                              scratch.data(), scratch.size(), 4, OnThreads{},
                                              count))
      << "scratch too small for the stripes' buffers";
}

TEST(RadixSort, EverySortOrdersCellsByKeyThenMoveCodeAndKeepsThem) { check_every_sort<Cell>(); }

TEST(RadixSort, PartitionOnStripesPutsEveryCellInItsBucket) {
  check_parallel_partition<Cell>();
  check_parallel_partition<PolyglotCell>();
  check_parallel_partition<book::FirstMetCell>();
}

TEST(RadixSort, EverySortOrdersPolyglotCellsByKeyThenMoveCodeAndKeepsThem) {
  check_every_sort<PolyglotCell>();
  check_every_sort<book::FirstMetCell>();
}

}  // namespace
