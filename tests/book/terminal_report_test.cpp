// SPDX-License-Identifier: MIT
// The status line and the summary a person at a terminal reads.
#include "book/run/terminal_report.h"

#include <gtest/gtest.h>

namespace {

TEST(TerminalReport, StatusLineShowsWhatIsKnown) {
  struct Case {
    book::StatusFigures figures;
    const char* line;
  };
  // Each row gives bytes read, whole size, games and seconds. Reading 500000 of 2000000 bytes in 2
  // s is 25% at 250000 a second, so the other 1500000 take 6 s. A size of 0 leaves out the
  // percentage and the time left, the rows under a second show no rate, and 1200 of 1000 bytes is
  // held to 100%.
  const Case CASES[] = {
      {{0, 0, 0, 0.2}, "kestrum: 0 games"},  // a pipe, before the first second
      {{0, 2000000000, 0, 0.5}, "kestrum: 0% of 2.0 GB, 0 games"},
      {{500000, 2000000, 1000, 2}, "kestrum: 25% of 2 MB, 1000 games, 500 games/s, 0:06 left"},
      {{1200, 1000, 70, 1}, "kestrum: 100% of 1 kB, 70 games, 70 games/s, 0:00 left"},
      {{7, 0, 45678, 4}, "kestrum: 45678 games, 11420 games/s"},
      {{1, 3600, 10, 1}, "kestrum: 0% of 4 kB, 10 games, 10 games/s, 59:59 left"},
      {{1, 36000, 10, 1}, "kestrum: 0% of 36 kB, 10 games, 10 games/s, 9:59:59 left"},
  };
  for (const Case& c : CASES) EXPECT_EQ(book::format_status_line(c.figures), c.line);
}

TEST(TerminalReport, SummaryCountsThePassedOverByCause) {
  book::GameEndTally tally;
  const book::SummaryFigures figures{2000, 71234, 5678, 1.44};
  EXPECT_EQ(book::format_summary(figures, tally),
            "kestrum: 2000 games read, 71234 moves scored, 5678 book records, 1.4 s");
  // The 12 and 3 make the 15 passed over; the 5 illegal moves add nothing to the line.
  tally.count[int(book::GameEnd::SET_UP)] = 12;
  tally.count[int(book::GameEnd::MIN_ELO)] = 3;
  tally.count[int(book::GameEnd::ILLEGAL_MOVE)] = 5;  // counted, not passed over
  EXPECT_EQ(book::format_summary({2000, 71234, 5678, 125}, tally),
            "kestrum: 2000 games read, 15 passed over (12 set-up, 3 --min-elo), 71234 moves "
            "scored, 5678 book records, 2:05");
}

}  // namespace
