// SPDX-License-Identifier: MIT
// Fuzz target: the same bytes read by the book build with one thread and with three, from a file
// (which is mapped) and through a pipe (read into a window), at the smallest capacity so that
// merges come often and mid-game; inputs of odd length merge on the threads, helped by the
// readers, and every second pair of lengths is read by the standard PGN reader. Fuzzing builds
// cut the input into segments of 1 KiB, so inputs span many. The cells, the counters and every
// report (merges, pruning, selection) must agree byte for byte.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "book/cells/cell_buffer.h"
#include "book/read/pgn_reader.h"
#include "book/run/book_build.h"
#include "fuzz_checks.h"

namespace {

using fuzz::check;

struct Outcome {
  std::vector<book::Cell> cells;
  int64_t games = 0;
  int64_t positions = 0;
  std::string reports;
};

Outcome build_with(int fd, int threads, const book::ReaderKind& reader, uint32_t parallel_from) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* report = open_memstream(&text, &size);
  check(report != nullptr);
  Outcome out;
  {
    book::BookBuild build(report, nullptr, nullptr, reader);
    check(build.allocate(book::MIN_CAPACITY));
    check(build.read_games(fd, threads, parallel_from) == 0);
    build.finish();
    const book::CellBuffer& buffer = build.buffer();
    out.cells.assign(buffer.cells(), buffer.cells() + buffer.cell_count());
    out.games = build.counters().game_count;
    out.positions = build.counters().position_count;
  }
  std::fclose(report);
  out.reports.assign(text, size);
  std::free(text);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input as a descriptor, as standard input would be.
  const int fd = memfd_create("games", MFD_CLOEXEC);
  check(fd >= 0);
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    check(n > 0);
    done += size_t(n);
  }
  const book::ReaderKind& reader = size / 2 % 2 ? book::PGN_READER : book::DEFAULT_READER;
  const uint32_t parallel_from = size % 2 ? 0 : book::PARALLEL_MERGE_MIN;
  check(lseek(fd, 0, SEEK_SET) == 0);
  const Outcome one = build_with(fd, 1, reader, parallel_from);
  check(lseek(fd, 0, SEEK_SET) == 0);
  const Outcome mapped = build_with(fd, 3, reader, parallel_from);
  close(fd);

  int ends[2];
  check(pipe(ends) == 0);
  std::thread writer([&] {
    for (size_t done = 0; done < size;) {
      const ssize_t n = write(ends[1], data + done, size - done);
      check(n > 0);
      done += size_t(n);
    }
    close(ends[1]);
  });
  const Outcome piped = build_with(ends[0], 3, reader, parallel_from);
  writer.join();
  close(ends[0]);

  for (const Outcome* three : {&mapped, &piped}) {
    check(one.games == three->games && one.positions == three->positions);
    check(one.reports == three->reports);
    check(one.cells.size() == three->cells.size());
    for (size_t i = 0; i < one.cells.size(); ++i) {
      check(book::compare_cells(one.cells[i], three->cells[i]) == 0);
    }
  }
  return 0;
}
