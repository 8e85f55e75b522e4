// SPDX-License-Identifier: MIT
// The status line and the summary of a run, as text.
#include "book/run/terminal_report.h"

#include <cinttypes>
#include <cstdio>

namespace book {

namespace {

// The causes of games passed over, not counted, with their short names.
struct PassCause {
  GameEnd cause;
  const char* name;
};
// The order here is the order in the summary. A cause left out of this table is missing from both
// the list and the total passed over.
constexpr PassCause PASS_CAUSES[] = {
    {GameEnd::SET_UP, "set-up"},     {GameEnd::VARIANT, "variant"}, {GameEnd::MIN_ELO, "--min-elo"},
    {GameEnd::MAX_ELO, "--max-elo"}, {GameEnd::SPEED, "--speed"},   {GameEnd::SINCE, "--since"},
    {GameEnd::UNTIL, "--until"},     {GameEnd::PLAYER, "--player"}, {GameEnd::COLOR, "--color"},
    {GameEnd::TAG, "--tag"},         {GameEnd::BOTS, "--no-bots"},
};

// Text beyond 127 characters is cut, so longer lines are put together from several calls. The
// values go through C varargs: strings must come as c_str(), and each type must match its format.
std::string printed(const char* format, auto... values) {
  char text[128];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

}  // namespace

std::string format_size(uint64_t bytes) {
  // Units are decimal and chosen before rounding: 2340000 gives "2 MB", and 999999 gives "1000
  // kB".
  if (bytes >= 1000000000) return printed("%.1f GB", double(bytes) / 1e9);
  if (bytes >= 1000000) return printed("%.0f MB", double(bytes) / 1e6);
  if (bytes >= 1000) return printed("%.0f kB", double(bytes) / 1e3);
  return printed("%" PRIu64 " bytes", bytes);
}

std::string format_duration(double seconds) {
  // Rounds to the nearest second, with 0 for negative input: 59.6 gives "1:00", 3725.4 gives
  // "1:02:05".
  const uint64_t s = seconds > 0 ? uint64_t(seconds + 0.5) : 0;
  if (s >= 3600) {
    return printed("%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, s / 3600, s / 60 % 60, s % 60);
  }
  return printed("%" PRIu64 ":%02" PRIu64, s / 60, s % 60);
}

std::string format_status_line(const StatusFigures& f) {
  std::string line = "kestrum: ";
  const bool sized = f.bytes_total > 0;
  // Capped at the total, so that the percentage stays within 100 and the unsigned subtraction
  // below cannot wrap.
  const uint64_t done = sized && f.bytes_done > f.bytes_total ? f.bytes_total : f.bytes_done;
  if (sized) {
    line += printed("%d%% of %s, ", int(done * 100 / f.bytes_total),
                    format_size(f.bytes_total).c_str());
  }
  line += printed("%" PRId64 " games", f.games);
  // Waiting for a full second also keeps the division away from 0.
  if (f.seconds >= 1) {
    line += printed(", %.0f games/s", double(f.games) / f.seconds);
    if (sized && done > 0) {
      // Assumes the pace so far: 25 of 100 bytes in 10 seconds leave 10 * 75 / 25 = 30, shown as
      // "0:30 left".
      const double left = f.seconds * double(f.bytes_total - done) / double(done);
      line += ", " + format_duration(left) + " left";
    }
  }
  return line;
}

std::string format_summary(const SummaryFigures& f, const GameEndTally& tally) {
  std::string line = printed("kestrum: %" PRId64 " games read", f.games);
  uint64_t passed = 0;
  std::string causes;
  for (const PassCause& c : PASS_CAUSES) {
    const uint64_t n = tally.count[int(c.cause)];
    if (n == 0) continue;
    // Total and list grow together: 3 set-up games and 2 by speed become ", 5 passed over (3
    // set-up, 2 --speed)".
    passed += n;
    if (!causes.empty()) causes.append(", ");
    causes.append(printed("%" PRIu64 " %s", n, c.name));
  }
  if (passed > 0) {
    line.append(printed(", %" PRIu64 " passed over (", passed));
    line.append(causes);
    line.append(")");
  }
  line += printed(", %" PRId64 " moves scored, %u book records, ", f.scored_moves,
                  unsigned(f.book_records));
  line += f.seconds < 60 ? printed("%.1f s", f.seconds) : format_duration(f.seconds);
  return line;
}

}  // namespace book
