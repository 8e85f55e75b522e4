// SPDX-License-Identifier: MIT
// Merge replay: reads PGN from standard input once, on one thread, keeping every cell in the
// order kestrum appends them; then, round after round, appends those cells into a fresh buffer
// whose merges run on the given threads, with no reading beside them, and prints on standard
// error how long the merges took and how much CPU they used. The merges are those of a run, at
// the same cells: the time a run spends merging, apart from the time it spends reading.
// Build with -DKESTRUM_BENCH=ON; run `build/bench/merge_replay THREADS [CELLS [ROUNDS]] <
// games.pgn`.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "book/read/buffer_sink.h"
#include "book/run/book_build.h"
#include "book/threads/work_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// User and system CPU seconds of the whole process so far.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

class KeptCells final : public book::CellSink {
 public:
  void add_cell(const book::Cell& cell) override { cells.push_back(cell); }
  std::vector<book::Cell> cells;
};

class MergeClock final : public book::MergeListener {
 public:
  void merge_started() override {
    start_ = Clock::now();
    cpu_start_ = cpu_seconds();
  }
  void merge_finished() override {
    const double took = milliseconds_since(start_);
    total += took;
    longest = std::max(longest, took);
    cpu += cpu_seconds() - cpu_start_;
    ++merges;
  }
  double total = 0;
  double longest = 0;
  double cpu = 0;
  int merges = 0;

 private:
  Clock::time_point start_;
  double cpu_start_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 1;
  const long capacity = argc > 2 ? std::atol(argv[2]) : long(book::DEFAULT_CAPACITY);
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  if (argc > 4 || threads < 1 || threads > book::MAX_THREADS || capacity < 1 ||
      capacity > 0xffffffffL || rounds < 1) {
    std::fprintf(stderr, "usage: merge_replay THREADS [CELLS [ROUNDS]] < games.pgn\n");
    return 2;
  }

  KeptCells kept;
  {
    auto pos = std::make_unique<chess::Position>();
    book::MoveRecorder recorder(*pos, kept);
    book::InputSource in(0);
    const std::unique_ptr<book::GameTextReader> reader = book::DEFAULT_READER.make();
    reader->set_input(in);
    book::RunCounters counters;
    book::read_counted_games(*reader, recorder, counters, nullptr);
    if (in.failed()) {
      std::fprintf(stderr, "merge_replay: standard input cannot be read\n");
      return 1;
    }
  }

  std::FILE* reports = std::fopen("/dev/null", "w");
  if (!reports) return 1;
  std::vector<double> totals;
  for (int round = 1; round <= rounds; ++round) {
    MergeClock clock;
    book::CellBuffer buffer(reports, &clock);
    if (!buffer.allocate(uint32_t(capacity))) {
      std::fprintf(stderr, "merge_replay: no memory for %ld cells\n", capacity);
      return 1;
    }
    book::WorkPool pool(threads);
    buffer.set_sort_threads(&pool);
    book::RunCounters counters;
    book::BufferSink sink(buffer, counters);
    // In blocks that a 32-bit count holds; the sink merges at the same cells either way.
    constexpr size_t BLOCK = size_t(1) << 30;
    for (size_t at = 0; at < kept.cells.size(); at += BLOCK) {
      sink.add_cells(kept.cells.data() + at, uint32_t(std::min(BLOCK, kept.cells.size() - at)));
    }
    std::fprintf(stderr,
                 "round %d: %d merges while appending, %.1f ms (longest %.2f ms), %.2f s CPU; "
                 "%u cells left\n",
                 round, clock.merges, clock.total, clock.longest, clock.cpu, buffer.cell_count());
    totals.push_back(clock.total);
  }
  std::sort(totals.begin(), totals.end());
  std::fprintf(stderr,
               "%d threads, %ld cells, %zu cells appended: merges took %.1f ms (median of %d)\n",
               threads, capacity, kept.cells.size(), totals[totals.size() / 2], rounds);
  std::fclose(reports);
  return 0;
}
