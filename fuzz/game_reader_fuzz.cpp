// Fuzz target: arbitrary bytes through the book build (game reader, move recorder and a small cell
// buffer).
// Checks that nothing is written outside the buffer and that every merge leaves it sorted,
// without duplicate (key, move code) pairs and at most 95 percent full.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "book/book_build.h"
#include "book/cell_buffer.h"
#include "book/game_reader.h"
#include "book/input_source.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_merged(const book::CellBuffer& buffer) {
  check(buffer.usage_percent() <= book::MAX_USAGE_PERCENT);
  const book::Cell* cells = buffer.cells();
  for (uint32_t i = 1; i < buffer.cell_count(); ++i) {
    check(book::compare_cells(cells[i - 1], cells[i]) < 0);
    check(cells[i - 1].key != cells[i].key || cells[i - 1].move_code != cells[i].move_code);
  }
}

// Checks the buffer after every merge and the position after every game.
class RunChecker : public book::MergeListener, public book::GameListener {
 public:
  void merge_started() override {}
  void merge_finished() override { check_merged(build->buffer()); }
  void game_counted() override {
    check(build->buffer().cell_count() < build->buffer().cell_capacity());
    check(build->position().ply <= book::PLY_LIMIT);
  }
  book::BookBuild* build = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  RunChecker checker;
  book::BookBuild build(sink, &checker, &checker);
  checker.build = &build;
  check(build.allocate(book::MIN_CAPACITY));
  book::InputSource input(reinterpret_cast<const char*>(data), size);
  build.read_games(input);
  build.finish();
  check_merged(build.buffer());
  return 0;
}
