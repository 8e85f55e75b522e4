// SPDX-License-Identifier: MIT
// Cell buffer: ordering, compressing with saturation, the prune loop and its reports, move
// selection, and usage for buffers of every size.
#include "book/cells/cell_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "book/memory_report.h"
#include "book/same_cells.h"
#include "book/threads/work_pool.h"

namespace {

using book::Cell;
using book::CellBuffer;
using book_test::MemoryReport;
using book_test::same_cells;

Cell make_cell(uint32_t key, uint16_t code, uint16_t weight) { return Cell{key, weight, code}; }

std::vector<Cell> contents(const CellBuffer& buffer) {
  return std::vector<Cell>(buffer.cells(), buffer.cells() + buffer.cell_count());
}

void expect_cells(const CellBuffer& buffer, const std::vector<Cell>& expected) {
  const std::vector<Cell> actual = contents(buffer);
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("cell " + std::to_string(i));
    EXPECT_EQ(actual[i].key, expected[i].key);
    EXPECT_EQ(actual[i].move_code, expected[i].move_code);
    EXPECT_EQ(actual[i].weight, expected[i].weight);
  }
}

const std::string SORTING = "\nsorting buffer ............ done\n";

std::string compressing(int count, int percent) {
  return "compressing buffer ........ done, buffer usage=" + std::to_string(count) + " (" +
         std::to_string(percent) + "%)\n";
}

std::string deleting(int threshold, int count, int percent) {
  return "deleting moves (val<=" + std::to_string(threshold) +
         ") ... done, buffer usage=" + std::to_string(count) + " (" + std::to_string(percent) +
         "%)\n";
}

TEST(CellBuffer, CompareOrdersByKeyThenMoveCodeThenWeightAllUnsigned) {
  struct Case {
    Cell a, b;
    int expected;
  };
  const Case CASES[] = {
      {make_cell(1, 0xffff, 0xffff), make_cell(2, 0, 0), -1},
      {make_cell(0x80000000u, 0, 0), make_cell(0x7fffffffu, 0xffff, 0xffff), 1},
      {make_cell(5, 0x2337, 0xffff), make_cell(5, 0x2338, 0), -1},
      {make_cell(5, 0x8000, 0), make_cell(5, 0x7fff, 0xffff), 1},
      {make_cell(5, 0x2337, 2), make_cell(5, 0x2337, 3), -1},
      {make_cell(5, 0x2337, 0x8000), make_cell(5, 0x2337, 0x7fff), 1},
      {make_cell(5, 0x2337, 2), make_cell(5, 0x2337, 2), 0},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << c.a.key << "/" << c.a.move_code << "/" << c.a.weight << " vs "
                 << c.b.key << "/" << c.b.move_code << "/" << c.b.weight);
    EXPECT_EQ(book::compare_cells(c.a, c.b), c.expected);
    EXPECT_EQ(book::compare_cells(c.b, c.a), -c.expected);
  }
}

TEST(CellBuffer, MergeSortsAndSumsEqualMovesOfAPositionOnly) {
  MemoryReport report;
  CellBuffer buffer(report.file());
  ASSERT_TRUE(buffer.allocate(100));
  // Equal (key, code) pairs stand apart before sorting; equal codes in other positions and other
  // codes in the same position must not be added in.
  const Cell appended[] = {
      make_cell(0x90000000u, 0x2337, 2), make_cell(7, 0x2337, 2), make_cell(7, 0x1b2e, 1),
      make_cell(0x90000000u, 0x2337, 1), make_cell(8, 0x2337, 1), make_cell(7, 0x2337, 1),
      make_cell(7, 0x2337, 2),
  };
  for (const Cell& c : appended) buffer.append(c);
  buffer.merge_cells();
  expect_cells(buffer, {make_cell(7, 0x1b2e, 1), make_cell(7, 0x2337, 5), make_cell(8, 0x2337, 1),
                        make_cell(0x90000000u, 0x2337, 3)});
  EXPECT_EQ(report.text(), SORTING + compressing(4, 4));
}

TEST(CellBuffer, MergeOfManyShuffledCellsMatchesSummingByHand) {
  // Keys over the whole 32-bit range, few enough to repeat, with codes that repeat too.
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  std::vector<uint32_t> keys;
  for (int i = 0; i < 300; ++i) keys.push_back(next());
  keys.push_back(0);
  keys.push_back(0xffffffffu);
  std::map<std::pair<uint32_t, uint16_t>, uint32_t> sums;
  MemoryReport report;
  CellBuffer buffer(report.file());
  ASSERT_TRUE(buffer.allocate(100000));
  for (int i = 0; i < 20000; ++i) {
    const uint32_t key = keys[(next() >> 8) % keys.size()];
    const uint16_t code = uint16_t(next() >> 8 & 1 ? 0x2337 : (next() >> 8 & 0xffff));
    const uint16_t weight = uint16_t(1 + (next() >> 8 & 1));
    buffer.append(make_cell(key, code, weight));
    sums[{key, code}] += weight;
  }
  buffer.merge_cells();
  std::vector<Cell> expected;
  for (const auto& [move, sum] : sums)
    expected.push_back(make_cell(move.first, move.second, uint16_t(sum)));
  expect_cells(buffer, expected);
}

TEST(CellBuffer, MergesOfAppendedCellsIntoTheSortedRestEqualSortingEverything) {
  // Each merge of a full buffer merges the cells appended since the last one into the sorted
  // rest, in pieces when they are many. A second buffer given the same cells in one go sorts
  // them all; both must hold the same cells and report the same steps after every merge.
  constexpr uint32_t CAPACITY = 400000;
  uint32_t seed = 777;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  MemoryReport report;
  CellBuffer buffer(report.file());
  ASSERT_TRUE(buffer.allocate(CAPACITY));
  for (int merge = 0; merge < 12; ++merge) {
    SCOPED_TRACE("merge " + std::to_string(merge));
    // Few keys early on (much compression), many later (pruning leaves a little or a lot).
    const uint32_t key_range = merge < 4 ? 5000 : merge < 8 ? 2000000 : 80000;
    std::vector<Cell> before = contents(buffer);
    while (before.size() < CAPACITY) {
      const uint32_t key = (next() >> 4) % key_range * 2654435761u;
      const Cell cell = make_cell(key, uint16_t(next() >> 20 & 7), uint16_t(1 + (next() >> 9 & 1)));
      before.push_back(cell);
      buffer.append(cell);
    }
    MemoryReport fresh_report;
    CellBuffer fresh(fresh_report.file());
    ASSERT_TRUE(fresh.allocate(CAPACITY));
    for (const Cell& c : before) fresh.append(c);
    expect_cells(buffer, contents(fresh));
    const std::string all = report.text();
    const std::string last = fresh_report.text();
    ASSERT_GE(all.size(), last.size());
    EXPECT_EQ(all.substr(all.size() - last.size()), last);
  }
}

// Polyglot cells share the buffer's code with 64-bit keys: keys that differ only in their top or
// bottom bits, and move codes, sort and sum as the whole (key, move code) says, on one thread and
// on several (which takes the parallel sort from 65536 cells on), and when later cells are merged
// into the sorted rest. Summed cells add their games and keep the first meeting of their move.
template <typename C>
void expect_sums_by_hand() {
  struct Summed {
    uint32_t weight = 0;
    uint32_t games = 0;
    uint64_t first_met = UINT64_MAX;
  };
  uint64_t seed = 12345;
  auto next = [&seed] { return seed = seed * 6364136223846793005ull + 1442695040888963407ull; };
  std::vector<uint64_t> keys = {
      0, ~0ull, 1ull << 63, (1ull << 63) - 1, 0x100000000ull, 0xffffffffull};
  for (int i = 0; i < 3000; ++i) keys.push_back(next());
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    std::map<std::pair<uint64_t, uint16_t>, Summed> sums;
    MemoryReport report;
    book::BasicCellBuffer<C> buffer(report.file());
    ASSERT_TRUE(buffer.allocate(400000));
    book::WorkPool pool(threads);
    buffer.set_sort_threads(&pool);
    for (const int count : {250000, 90000}) {
      for (int i = 0; i < count; ++i) {
        const uint64_t key = keys[(next() >> 20) % keys.size()];
        const uint16_t code = uint16_t(next() >> 40 & 1 ? 0x031c : (next() >> 40 & 0x7fff));
        const uint16_t weight = uint16_t(1 + (next() >> 40 & 1));
        C cell{};
        cell.key = key;
        cell.weight = weight;
        cell.move_code = code;
        cell.games = uint16_t(1 + (next() >> 40 & 1));
        // Stamps that do not rise with the appending: a merge keeps the least, wherever it was.
        if constexpr (std::is_same_v<C, book::FirstMetCell>) cell.first_met = next() >> 24;
        buffer.append(cell);
        Summed& sum = sums[{key, code}];
        sum.weight += weight;
        sum.games += cell.games;
        if constexpr (std::is_same_v<C, book::FirstMetCell>) {
          sum.first_met = std::min(sum.first_met, cell.first_met);
        }
      }
      buffer.merge_cells();
      // The second round is merged into the first in two pieces of the spare array's first MiB.
      if (count == 250000) {
        ASSERT_GT(buffer.cell_count(), 90000u);
      }
    }
    ASSERT_EQ(buffer.cell_count(), sums.size());
    const C* cell = buffer.cells();
    for (const auto& [move, sum] : sums) {
      ASSERT_EQ(cell->key, move.first);
      ASSERT_EQ(cell->move_code, move.second);
      ASSERT_EQ(cell->weight, sum.weight);
      ASSERT_EQ(cell->games, sum.games);
      if constexpr (std::is_same_v<C, book::FirstMetCell>) {
        ASSERT_EQ(cell->first_met, sum.first_met);
      }
      ++cell;
    }
  }
}

TEST(PolyglotCellBuffer, MergeOfManyShuffledCellsMatchesSummingByHand) {
  expect_sums_by_hand<book::PolyglotCell>();
  expect_sums_by_hand<book::FirstMetCell>();
}

TEST(CellBuffer, WeightSumsSaturateAt65535) {
  MemoryReport report;
  CellBuffer buffer(report.file());
  ASSERT_TRUE(buffer.allocate(40000));
  // 33000 x 2 = 66000 would wrap to 464 in sixteen bits.
  for (int i = 0; i < 33000; ++i) buffer.append(make_cell(9, 0x2337, 2));
  buffer.append(make_cell(9, 0x2338, 1));
  buffer.merge_cells();
  expect_cells(buffer, {make_cell(9, 0x2337, 65535), make_cell(9, 0x2338, 1)});

  // A saturated cell stays saturated when more of the same move is merged in.
  buffer.append(make_cell(9, 0x2337, 2));
  buffer.merge_cells();
  expect_cells(buffer, {make_cell(9, 0x2337, 65535), make_cell(9, 0x2338, 1)});
}

TEST(CellBuffer, FullBufferOfDistinctMovesIsPrunedWithRisingThresholds) {
  MemoryReport report;
  CellBuffer buffer(report.file());
  ASSERT_TRUE(buffer.allocate(20));
  // Nothing weighs 1 or 2, so thresholds 1 and 2 delete nothing; 3 takes the one light cell.
  for (uint32_t key = 20; key >= 1; --key) {
    buffer.append(make_cell(key, 0x2337, key == 11 ? 3 : 4));
    if (key > 1) {
      ASSERT_EQ(report.text(), "") << "merged early, at key " << key;
    }
  }
  EXPECT_EQ(report.text(), SORTING + compressing(20, 100) + deleting(1, 20, 100) +
                               deleting(2, 20, 100) + deleting(3, 19, 95));
  EXPECT_EQ(buffer.highest_threshold(), 3);
  std::vector<Cell> expected;
  for (uint32_t key = 1; key <= 20; ++key) {
    if (key != 11) expected.push_back(make_cell(key, 0x2337, 4));
  }
  expect_cells(buffer, expected);
}

TEST(CellBuffer, FullBufferThatCompressesBelowTheLimitIsNotPruned) {
  MemoryReport report;
  CellBuffer buffer(report.file());
  ASSERT_TRUE(buffer.allocate(20));
  for (uint32_t i = 0; i < 20; ++i) buffer.append(make_cell(i % 10, 0x2337, 1));
  EXPECT_EQ(report.text(), SORTING + compressing(10, 50));
  EXPECT_EQ(buffer.highest_threshold(), 0);
  EXPECT_EQ(buffer.cell_count(), 10u);
  EXPECT_EQ(buffer.cells()[0].weight, 2);
}

TEST(CellBuffer, PruningStopsAtNinetyFivePercentExactly) {
  struct Case {
    uint32_t count;
    std::string report;
  };
  // One cell of weight 1, the rest of weight 2, in a buffer of 100.
  const Case CASES[] = {
      {95, SORTING + compressing(95, 95)},
      {96, SORTING + compressing(96, 96) + deleting(1, 95, 95)},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.count);
    MemoryReport report;
    CellBuffer buffer(report.file());
    ASSERT_TRUE(buffer.allocate(100));
    for (uint32_t key = 0; key < c.count; ++key) buffer.append(make_cell(key, 1, key == 0 ? 1 : 2));
    buffer.merge_cells();
    EXPECT_EQ(report.text(), c.report);
    EXPECT_EQ(buffer.cell_count(), 95u);
  }
}

TEST(CellBuffer, ThresholdsClimbPastTheSixteenBitRange) {
  MemoryReport report;
  CellBuffer buffer(report.file());
  ASSERT_TRUE(buffer.allocate(20));
  for (uint32_t key = 0; key < 20; ++key)
    buffer.append(make_cell(key, 1, key == 0 ? 40000 : 40001));
  const std::string text = report.text();
  EXPECT_EQ(buffer.highest_threshold(), 40000);
  EXPECT_EQ(buffer.cell_count(), 19u);
  const std::string last = deleting(40000, 19, 95);
  ASSERT_GE(text.size(), last.size());
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
  EXPECT_NE(text.find(deleting(32767, 20, 100) + deleting(32768, 20, 100)), std::string::npos);
}

TEST(CellBuffer, HighestThresholdNeverFalls) {
  MemoryReport report;
  CellBuffer buffer(report.file());
  ASSERT_TRUE(buffer.allocate(20));
  EXPECT_EQ(buffer.highest_threshold(), 0);
  for (uint32_t key = 0; key < 20; ++key) buffer.append(make_cell(key, 1, key == 0 ? 3 : 4));
  ASSERT_EQ(buffer.highest_threshold(), 3);

  // The 19 cells left and one more fill the buffer again; that merge needs threshold 1 only.
  report.take();
  buffer.append(make_cell(100, 1, 1));
  EXPECT_EQ(report.take(), SORTING + compressing(20, 100) + deleting(1, 19, 95));
  EXPECT_EQ(buffer.highest_threshold(), 3);
  // Nor does a lower explicit prune lower it.
  buffer.prune_cells(2);
  EXPECT_EQ(buffer.highest_threshold(), 3);
  buffer.prune_cells(7);
  EXPECT_EQ(buffer.highest_threshold(), 7);
}

TEST(CellBuffer, SelectionDropsMovesFarBelowTheBestOfTheirPosition) {
  struct Case {
    const char* name;
    // Moves of one position, or of two when second_key_from > 0: those from that index on stand
    // in another position.
    std::vector<uint16_t> weights;
    std::vector<uint16_t> expected;
    size_t second_key_from;
  };
  const Case CASES[] = {
      {"shares below 50 go, 55 stays by its weight", {100, 55, 45, 30}, {100, 55, 0, 0}, 0},
      {"share 50 with weight 40 or more stays", {100, 50}, {100, 50}, 0},
      {"share 49 goes", {100, 49}, {100, 0}, 0},
      {"share 56 below weight 40 goes", {30, 17}, {30, 0}, 0},
      {"share 59 below weight 40 goes", {66, 39}, {66, 0}, 0},
      {"share 57 at weight 40 stays", {70, 40}, {70, 40}, 0},
      {"share 60 at weight 30 stays", {50, 30}, {50, 30}, 0},
      {"share 60 below weight 20 goes", {10, 6}, {10, 0}, 0},
      {"share 66 at weight 20 stays", {30, 20}, {30, 20}, 0},
      {"share 70 stays", {10, 7}, {10, 7}, 0},
      {"share 49 goes even at weight 999", {2000, 999}, {2000, 0}, 0},
      {"weight 1000 is exempt", {3000, 1000}, {3000, 1000}, 0},
      {"equal best moves both stay", {50, 50, 10}, {50, 50, 0}, 0},
      {"a single move stays", {1}, {1}, 0},
      {"a position of weightless moves is left alone", {0, 0}, {0, 0}, 0},
      {"a heavier position before does not count", {100, 7, 10}, {100, 7, 10}, 1},
      {"a heavier position after does not count", {10, 7, 100}, {10, 7, 100}, 2},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    MemoryReport report;
    CellBuffer buffer(report.file());
    ASSERT_TRUE(buffer.allocate(1000));
    // Codes rise with the index, so the merged order is the order of the table.
    for (size_t i = 0; i < c.weights.size(); ++i) {
      const uint32_t key = c.second_key_from > 0 && i >= c.second_key_from ? 0x200 : 0x100;
      buffer.append(make_cell(key, uint16_t(0x2000 + i), c.weights[i]));
    }
    buffer.merge_cells();
    report.take();
    buffer.select_moves();
    EXPECT_EQ(report.take(), "selecting moves ........... done\n");
    ASSERT_EQ(buffer.cell_count(), c.weights.size()) << "selection deletes nothing itself";
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(buffer.cells()[i].weight, c.expected[i]) << "move " << i;
    }
  }
}

TEST(CellBuffer, UsagePercentDoesNotOverflowInLargeBuffers) {
  // 42949673 x 100 is the first count whose product leaves 32 bits (it wraps to 4). The buffer
  // needs about 344 MB.
  constexpr uint32_t COUNT = 42949673;
  MemoryReport report;
  CellBuffer buffer(report.file());
  if (!buffer.allocate(COUNT + 1)) GTEST_SKIP() << "no memory for a buffer of " << COUNT + 1;
  for (uint32_t i = 0; i < COUNT; ++i) buffer.append(make_cell(i, 1, 1));
  EXPECT_EQ(buffer.usage_percent(), uint32_t(uint64_t(COUNT) * 100 / (COUNT + 1)));
  EXPECT_EQ(buffer.usage_percent(), 99u);
  EXPECT_EQ(report.text(), "");
}

TEST(CellBuffer, EmptyBufferGoesThroughEveryOperation) {
  MemoryReport report;
  CellBuffer buffer(report.file());
  ASSERT_TRUE(buffer.allocate(1000));
  buffer.merge_cells();
  buffer.select_moves();
  buffer.prune_cells(2);
  EXPECT_EQ(report.text(),
            SORTING + compressing(0, 0) + "selecting moves ........... done\n" + deleting(2, 0, 0));
  EXPECT_EQ(buffer.cell_count(), 0u);
  EXPECT_EQ(buffer.usage_percent(), 0u);
}

// Counts the merges of a buffer.
class MergeCounter : public book::MergeListener {
 public:
  void merge_started() override {}
  void merge_finished() override { ++merges; }
  int merges = 0;
};

// A stream of cells: keys from a range spread over the whole key space, move codes from a range,
// one cell in light_every of a weight from 0 to light_to, the others from heavy_from to heavy_to.
struct Stream {
  const char* name;
  uint32_t capacity;
  uint32_t cells;
  uint32_t key_range;   // 1: every cell in one position
  uint32_t code_range;  // move codes of a position
  uint32_t light_every;
  uint16_t light_to, heavy_from, heavy_to;
};

template <typename C>
std::vector<C> cell_contents(const book::BasicCellBuffer<C>& buffer) {
  return std::vector<C>(buffer.cells(), buffer.cells() + buffer.cell_count());
}

// A task that keeps a pool thread busy until stopped, as reading a segment does, taking what is
// free of a merge step between its own pieces of work.
struct BusyTask {
  book::WorkPool* pool;
  const std::atomic<bool>* stop;
  std::atomic<bool> done{false};

  static void run(void* arg, int slot) {
    BusyTask& task = *static_cast<BusyTask*>(arg);
    while (!task.stop->load()) {
      if (!task.pool->help(slot)) std::this_thread::yield();
    }
    task.done.store(true);
  }
};

// Feeds one stream to a buffer on one thread and to one that merges every buffer on a pool of
// `threads` threads, and compares cells, reports and thresholds after every merge and after the
// end-of-input steps. With busy tasks, that many of the pool's threads run a task that helps the
// merges between its own pieces of work, as threads reading segments do.
template <typename C>
void expect_threads_change_nothing(const Stream& stream, int threads, int busy = 0) {
  SCOPED_TRACE(testing::Message() << stream.name << ", " << threads << " threads, " << busy
                                  << " busy");
  MemoryReport one_report, many_report;
  MergeCounter many_merges;
  book::BasicCellBuffer<C> one(one_report.file());
  book::BasicCellBuffer<C> many(many_report.file(), &many_merges);
  ASSERT_TRUE(one.allocate(stream.capacity));
  ASSERT_TRUE(many.allocate(stream.capacity));
  book::WorkPool pool(threads);
  many.set_sort_threads(&pool, 0);
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<BusyTask>> tasks;
  for (int t = 0; t < busy; ++t) {
    tasks.push_back(std::make_unique<BusyTask>());
    tasks.back()->pool = &pool;
    tasks.back()->stop = &stop;
    pool.submit(&BusyTask::run, tasks.back().get());
  }
  struct Stop {
    book::WorkPool& pool;
    std::atomic<bool>& stop;
    std::vector<std::unique_ptr<BusyTask>>& tasks;
    ~Stop() {
      stop.store(true);
      for (auto& task : tasks) pool.wait_for(task->done);
    }
  } stop_tasks{pool, stop, tasks};
  uint64_t seed = stream.cells * 31 + stream.capacity;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(seed >> 33);
  };
  auto compare = [&](const char* step) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(same_cells(cell_contents(one), cell_contents(many)));
    ASSERT_EQ(one_report.text(), many_report.text());
    ASSERT_EQ(one.highest_threshold(), many.highest_threshold());
  };
  int merges = 0;
  for (uint32_t i = 0; i < stream.cells; ++i) {
    C cell{};
    cell.key =
        decltype(cell.key)(next() % stream.key_range) * decltype(cell.key)(0x9e3779b97f4a7c15ull);
    cell.move_code = uint16_t(next() % stream.code_range);
    if constexpr (std::is_same_v<C, book::FirstMetCell>) cell.first_met = next();
    cell.weight =
        uint16_t(next() % stream.light_every == 0
                     ? next() % (stream.light_to + 1u)
                     : stream.heavy_from + next() % (stream.heavy_to - stream.heavy_from + 1u));
    one.append(cell);
    many.append(cell);
    if (many_merges.merges != merges) {
      merges = many_merges.merges;
      ASSERT_NO_FATAL_FAILURE(compare("merge while appending"));
    }
  }
  ASSERT_GT(merges, 0) << "the stream never filled the buffer";
  one.merge_cells();
  many.merge_cells();
  ASSERT_NO_FATAL_FAILURE(compare("last merge"));
  one.select_moves();
  many.select_moves();
  ASSERT_NO_FATAL_FAILURE(compare("selection"));
  one.prune_cells(one.highest_threshold() + 2);
  many.prune_cells(many.highest_threshold() + 2);
  ASSERT_NO_FATAL_FAILURE(compare("last pruning"));
}

constexpr uint32_t TOO_BIG_FOR_A_SPARE =
    uint32_t(book::SPARE_ARRAY_MAX_BYTES / sizeof(Cell)) + 1003;

const Stream STREAMS[] = {
    {"tiny buffer, light and heavy moves", 1000, 20000, 3000, 4, 2, 1, 1, 3},
    {"odd size, heavy duplicates", 12347, 200000, 300, 8, 1, 2, 1, 2},
    {"distinct moves pruned at rising thresholds", 5000, 16000, 0xffffffffu, 0xffff, 20, 3, 1, 60},
    {"weights summing past 65535", 3001, 60000, 7, 3, 1000, 0, 1, 60000},
    {"thresholds past the counted weights", 1000, 5000, 0xffffffffu, 0xffff, 50, 3, 256, 400},
    {"all cells in one position", 7000, 70000, 1, 0xffff, 3, 1, 1, 4},
    {"a buffer emptied by pruning", 4000, 8001, 0xffffffffu, 0xffff, 1000000, 0, 1, 1},
    {"big merges, appended cells outnumbering the sorted ones and not", 200003, 700000, 400000, 6,
     1, 2, 1, 2},
    // Too big for a whole spare array for every kind of cell: full buffers merge in place.
    {"a buffer too big for a whole spare array", TOO_BIG_FOR_A_SPARE, 6000000, 3000000, 4, 1, 2, 1,
     2},
    {"a buffer too big for a whole spare array, emptied, then less than half full",
     TOO_BIG_FOR_A_SPARE, 3100000, 0xffffffffu, 0xffff, 1000000, 0, 1, 1},
};

// One case for each stream and pool, so that they run side by side.
class CellBufferOnStream : public testing::TestWithParam<std::tuple<size_t, int>> {};

TEST_P(CellBufferOnStream, MergesOnSeveralThreadsEqualMergesOnOne) {
  const auto [stream, threads] = GetParam();
  expect_threads_change_nothing<Cell>(STREAMS[stream], threads);
}

INSTANTIATE_TEST_SUITE_P(Streams, CellBufferOnStream,
                         testing::Combine(testing::Range(size_t(0), std::size(STREAMS)),
                                          testing::Values(2, 3, 8)),
                         [](const testing::TestParamInfo<std::tuple<size_t, int>>& param_info) {
                           return "stream" + std::to_string(std::get<0>(param_info.param)) +
                                  "_threads" + std::to_string(std::get<1>(param_info.param));
                         });

// Pools of (threads, busy): that many of the pool's threads run a task that helps the merges.
using BusyPool = std::tuple<size_t, std::pair<int, int>>;
class CellBufferWithBusyThreads : public testing::TestWithParam<BusyPool> {};

TEST_P(CellBufferWithBusyThreads, MergesHelpedByBusyThreadsEqualMergesOnOne) {
  const auto& [stream, pool] = GetParam();
  expect_threads_change_nothing<Cell>(STREAMS[stream], pool.first, pool.second);
}

std::string busy_pool_name(const testing::TestParamInfo<BusyPool>& info) {
  const auto& [stream, pool] = info.param;
  return "stream" + std::to_string(stream) + "_threads" + std::to_string(pool.first) + "_busy" +
         std::to_string(pool.second);
}

INSTANTIATE_TEST_SUITE_P(Streams, CellBufferWithBusyThreads,
                         testing::Combine(testing::Range(size_t(0), std::size(STREAMS)),
                                          testing::Values(std::pair(2, 1), std::pair(8, 5))),
                         busy_pool_name);

class PolyglotCellBufferOnStream : public testing::TestWithParam<size_t> {};

TEST_P(PolyglotCellBufferOnStream, MergesOnSeveralThreadsEqualMergesOnOne) {
  expect_threads_change_nothing<book::PolyglotCell>(STREAMS[GetParam()], 4);
}

TEST_P(PolyglotCellBufferOnStream, FirstMetMergesOnSeveralThreadsEqualMergesOnOne) {
  expect_threads_change_nothing<book::FirstMetCell>(STREAMS[GetParam()], 4);
}

INSTANTIATE_TEST_SUITE_P(Streams, PolyglotCellBufferOnStream,
                         testing::Range(size_t(0), std::size(STREAMS)),
                         [](const testing::TestParamInfo<size_t>& param_info) {
                           return "stream" + std::to_string(param_info.param);
                         });

TEST(PolyglotCellBuffer, MergesHelpedByBusyThreadsEqualMergesOnOne) {
  expect_threads_change_nothing<book::PolyglotCell>(STREAMS[7], 4, 3);
  expect_threads_change_nothing<book::FirstMetCell>(STREAMS[7], 4, 3);
}

class RecordingListener : public book::MergeListener {
 public:
  explicit RecordingListener(MemoryReport& report) : report_(report) {}
  void merge_started() override { events.push_back("started after " + report_.take()); }
  void merge_finished() override { events.push_back("finished after " + report_.take()); }
  std::vector<std::string> events;

 private:
  MemoryReport& report_;
};

TEST(CellBuffer, ListenerBracketsEveryMergeAndOnlyMerges) {
  MemoryReport report;
  RecordingListener listener(report);
  CellBuffer buffer(report.file(), &listener);
  ASSERT_TRUE(buffer.allocate(10));
  buffer.append(make_cell(1, 1, 2));
  report.take();
  buffer.merge_cells();
  // Filling the buffer merges from inside append.
  for (uint32_t key = 10; key < 19; ++key) buffer.append(make_cell(key, 1, 1));
  buffer.select_moves();
  buffer.prune_cells(5);
  const std::string tail = report.take();
  const std::vector<std::string> expected = {
      "started after ",
      "finished after " + SORTING + compressing(1, 10),
      "started after ",
      "finished after " + SORTING + compressing(10, 100) + deleting(1, 1, 10),
  };
  EXPECT_EQ(listener.events, expected);
  EXPECT_EQ(tail, "selecting moves ........... done\n" + deleting(5, 0, 0));
}

}  // namespace
