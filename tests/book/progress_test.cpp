// SPDX-License-Identifier: MIT
// Progress line and the run's counters: columns as the report's head has them, numbers in full
// past 2^31.
#include "book/run/progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "book/cells/cell_buffer.h"
#include "book/memory_report.h"
#include "book/read/buffer_sink.h"
#include "book/read/recorder.h"

namespace {

TEST(ProgressLine, ColumnsWidenOnlyForNumbersThatNeedMoreDigits) {
  struct Case {
    int64_t games, positions;
    uint32_t percent;
    const char* shown;
  };
  const Case CASES[] = {
      {2000, 79560, 9, "    2000     79560      9%"},
      {0, 0, 0, "       0         0      0%"},
      // Full columns touch, as they always did.
      {99999999, 9999999999, 100, "999999999999999999    100%"},
      // Past 2^31 and 2^32, where 32-bit counters wrapped negative.
      {31000000, 2170000000, 95, "310000002170000000     95%"},
      {31000000, 21700000000, 95, "3100000021700000000     95%"},
      {3000000000, 210000000000, 95, "3000000000210000000000     95%"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.shown);
    char line[book::PROGRESS_LINE_SIZE];
    const int length = book::format_progress_line(line, c.games, c.positions, c.percent);
    const std::string shown(c.shown);
    EXPECT_EQ(std::string(line), shown + std::string(shown.size(), '\b'));
    EXPECT_EQ(length, int(2 * shown.size()));
  }
}

TEST(RunCounters, CountCellsPastTwoToTheThirtyOne) {
  book_test::MemoryReport report;
  book::CellBuffer buffer(report.file());
  ASSERT_TRUE(buffer.allocate(1000));
  book::RunCounters counters;
  counters.position_count = INT32_MAX;
  counters.game_count = INT32_MAX;
  book::BufferSink sink(buffer, counters);
  sink.add_cell(book::Cell{1, 2, 3});
  ++counters.game_count;
  EXPECT_EQ(counters.position_count, int64_t(1) << 31);
  EXPECT_EQ(counters.game_count, int64_t(1) << 31);
}

}  // namespace
