// SPDX-License-Identifier: MIT
// What the fuzz targets check, and the books they build from the input checked as they are built.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "book/cells/cell_buffer.h"
#include "book/run/book_build.h"

namespace fuzz {

// A failed check aborts, which libFuzzer reports with the input.
inline void check(bool ok) {
  if (!ok) std::abort();
}

// After a merge: sorted without two cells of the same move, and at most MAX_USAGE_PERCENT full.
inline void check_merged(const book::CellBuffer& buffer) {
  check(buffer.usage_percent() <= book::MAX_USAGE_PERCENT);
  const book::Cell* cells = buffer.cells();
  for (uint32_t i = 1; i < buffer.cell_count(); ++i) {
    check(book::compare_cells(cells[i - 1], cells[i]) < 0);
  }
}

// Checks the buffer after every merge, and the buffer and position after every game.
class BuildChecker : public book::MergeListener, public book::GameListener {
 public:
  void merge_started() override {}
  void merge_finished() override { check_merged(build->buffer()); }
  void game_counted() override {
    check(build->buffer().cell_count() < build->buffer().cell_capacity());
    check(build->position().ply <= book::PLY_LIMIT);
  }
  book::BookBuild* build = nullptr;
};

}  // namespace fuzz
