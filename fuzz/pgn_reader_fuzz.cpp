// SPDX-License-Identifier: MIT
// Fuzz target: arbitrary bytes through the book build with the standard PGN reader (move
// recorder and a small cell buffer). Checks that nothing is written outside the buffer, that no
// game passes its ply limit, that every merge leaves the buffer sorted and without duplicates, and
// that reading tag section by tag section (as a worker does) finds the games and cells that
// read_result finds.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "book/cells/cell_buffer.h"
#include "book/input/input_source.h"
#include "book/read/game_end.h"
#include "book/read/pgn_reader.h"
#include "book/read/recorder.h"
#include "book/run/book_build.h"
#include "chess/position.h"
#include "fuzz_checks.h"

namespace {

using fuzz::check;
using fuzz::check_merged;

class CellList final : public book::CellSink {
 public:
  void add_cell(const book::Cell& cell) override { cells.push_back(cell); }
  std::vector<book::Cell> cells;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  const char* text = reinterpret_cast<const char*>(data);

  fuzz::BuildChecker checker;
  book::BookBuild build(sink, &checker, &checker, book::PGN_READER);
  checker.build = &build;
  check(build.allocate(book::MIN_CAPACITY));
  book::InputSource input(text, size);
  book::PgnReader reader(input);
  while (build.read_game(reader)) {
    const book::GameEnd end = reader.end_info().cause;
    check(int(end) < book::GAME_END_KINDS && end != book::GameEnd::SET_UP &&
          end != book::GameEnd::VARIANT);
    check(input.offset() <= size);
  }
  build.finish();
  check_merged(build.buffer());
  const book::RunCounters& counters = build.counters();

  // The same text tag section by tag section, with the weights handed over as between threads.
  book::InputSource again(text, size);
  book::PgnReader sections(again);
  CellList cells;
  book::MoveRecorder list_recorder(build.position(), cells);
  int32_t games = 0;
  for (;;) {
    const book::PgnReader::Tags tags = sections.read_tags();
    if (tags == book::PgnReader::Tags::NONE) break;
    if (tags == book::PgnReader::Tags::SET_UP || tags == book::PgnReader::Tags::VARIANT) {
      sections.skip_moves();
      continue;
    }
    sections.read_game_moves(list_recorder);
    ++games;
  }
  check(games == counters.game_count);
  check(int64_t(cells.cells.size()) == int64_t(counters.position_count));
  return 0;
}
