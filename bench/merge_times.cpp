// SPDX-License-Identifier: MIT
// Merge timer: builds a book from PGN on standard input, as kestrum does, and prints how long
// every merge of the cell buffer took and the end-of-input steps, on standard error.
// Build with -DKESTRUM_BENCH=ON; run `build/bench/merge_times THREADS [CELLS] < games.pgn`.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "book/run/book_build.h"

namespace {

using Clock = std::chrono::steady_clock;

// Takes wall time from the steady clock, so a change of the system time can't distort it, and
// keeps fractions of a millisecond.
double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// There is a single start_, so each merge must finish before the next one starts; times then holds
// one entry a merge, in the order they finished.
class MergeTimer : public book::MergeListener {
 public:
  void merge_started() override { start_ = Clock::now(); }
  void merge_finished() override { times.push_back(milliseconds_since(start_)); }
  std::vector<double> times;

 private:
  Clock::time_point start_;
};

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 1;
  const long cells = argc > 2 ? std::atol(argv[2]) : long(book::DEFAULT_CAPACITY);
  // The upper bound keeps the later cast to uint32_t from cutting the count short; text that is no
  // number reads as 0 and is refused here too.
  if (argc > 3 || threads < 1 || threads > book::MAX_THREADS || cells < 1 || cells > 0xffffffffL) {
    std::fprintf(stderr, "usage: merge_times THREADS [CELLS] < games.pgn\n");
    return 2;
  }
  std::FILE* reports = std::fopen("/dev/null", "w");
  if (!reports) return 1;
  // Declared before build, which is given its address, so that it is destroyed after it.
  MergeTimer timer;
  book::BookBuild build(reports, &timer);
  if (!build.allocate(uint32_t(cells))) {
    std::fprintf(stderr, "merge_times: no memory for %ld cells\n", cells);
    return 1;
  }
  const Clock::time_point start = Clock::now();
  if (build.read_games(0, threads) != 0) {
    std::fprintf(stderr, "merge_times: standard input cannot be read\n");
    return 1;
  }
  const double reading = milliseconds_since(start);
  // Counted before finish() so that a merge made there stays out of the loop and total below: with
  // 3 merges by now and 1 in finish(), times[0] to times[2] are listed and times.back() is the
  // fourth.
  const size_t merges = timer.times.size();
  const Clock::time_point finish_start = Clock::now();
  build.finish();
  const double finishing = milliseconds_since(finish_start);

  double total = 0, longest = 0;
  for (size_t i = 0; i < merges; ++i) {
    std::fprintf(stderr, "merge %zu: %.2f ms\n", i + 1, timer.times[i]);
    total += timer.times[i];
    if (timer.times[i] > longest) longest = timer.times[i];
  }
  std::fprintf(stderr,
               "%d threads, %ld cells: reading %.1f ms with %zu merges (%.1f ms, longest %.2f "
               "ms); end of input %.1f ms (last merge %.1f ms); %u cells left\n",
               threads, cells, reading, merges, total, longest, finishing, timer.times.back(),
               build.buffer().cell_count());
  std::fclose(reports);
  return 0;
}
