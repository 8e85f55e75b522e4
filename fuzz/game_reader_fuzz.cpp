// Fuzz target: arbitrary bytes through the game reader, move recorder and a small cell buffer.
// Checks that nothing is written outside the buffer and that every merge leaves it sorted,
// without duplicate (key, move code) pairs and at most 95 percent full.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "book/cell_buffer.h"
#include "book/game_reader.h"
#include "book/input_source.h"
#include "book/recorder.h"
#include "chess/position.h"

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

class MergeChecker : public book::MergeListener {
 public:
  void merge_started() override {}
  void merge_finished() override { check_merged(*buffer); }
  const book::CellBuffer* buffer = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static chess::Position pos;
  static std::FILE* sink = std::fopen("/dev/null", "w");
  MergeChecker checker;
  book::CellBuffer buffer(sink, &checker);
  checker.buffer = &buffer;
  check(buffer.allocate(book::MIN_CAPACITY));
  book::RunCounters counters;
  book::MoveRecorder recorder(pos, buffer, counters);
  book::InputSource input(reinterpret_cast<const char*>(data), size);
  book::GameReader reader(input);
  while (reader.read_result()) {
    reader.read_game_moves(recorder);
    ++counters.game_count;
    check(buffer.cell_count() < buffer.cell_capacity());
    check(pos.ply <= book::PLY_LIMIT);
  }
  buffer.merge_cells();
  buffer.select_moves();
  buffer.prune_cells(buffer.highest_threshold() + 2);
  check_merged(buffer);
  return 0;
}
