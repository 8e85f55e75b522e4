// SPDX-License-Identifier: MIT
// What a person at a terminal sees on standard error: a status line refreshed while the games are
// read (share of the input done, games per second, time left) and a one-line summary at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "book/read/game_end.h"

namespace book {

struct StatusFigures {
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;  // 0: unknown, as for a pipe; no share or time left is shown
  int64_t games = 0;
  double seconds = 0;  // since the reading began
};

// "kestrum: 42% of 1.2 GB, 123456 games, 45678 games/s, 0:13 left", the share and the time left
// only when the total is known, the rate and time left only after the first second.
std::string format_status_line(const StatusFigures& figures);

struct SummaryFigures {
  int64_t games = 0;
  int64_t scored_moves = 0;
  uint32_t book_records = 0;
  double seconds = 0;
};

// "kestrum: 2000 games read, 15 passed over (12 set-up, 3 --min-elo), 71234 moves scored,
// 5678 book records, 1.4 s": the games passed over only when there are some, by cause.
std::string format_summary(const SummaryFigures& figures, const GameEndTally& tally);

// "1.2 GB", "345 MB", "12 kB", "100 bytes".
std::string format_size(uint64_t bytes);
// "0:07", "12:34", "1:02:03".
std::string format_duration(double seconds);

}  // namespace book
