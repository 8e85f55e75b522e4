// SPDX-License-Identifier: MIT
// The run's banner, end-of-input lines, progress timer and status line.
#include "book/run/run_messages.h"

#include <signal.h>
#include <unistd.h>

#include <string>

namespace book {

// Writes the fixed lines of a run and keeps two small states between calls: a flag that the
// progress line is due, and whether a status line is on the screen. The alarm handler does nothing
// but set its flag, which due() reads later in normal code. install() must come before start(),
// because SIGALRM without a handler ends the process by default.
void print_banner(std::FILE* out) {
  std::fprintf(out, "    Morvane ");
  std::fprintf(out, "IX\n");
  std::fprintf(out, "    creating opening book\n");
  std::fprintf(out, "-----------------------------\n");
  std::fprintf(out, "   games positions buffer%%\n");
  std::fprintf(out, "-----------------------------\n");
  std::fflush(out);
}

void print_end_of_input(std::FILE* out, int64_t positions, int64_t games) {
  std::fprintf(out, "end of file, parsed %lld positions in %lld games\n",
               static_cast<long long>(positions), static_cast<long long>(games));
}

void print_book_size(std::FILE* out, uint32_t moves) {
  std::fprintf(out, "there is %u moves in the opening book\n", unsigned(moves));
  std::fflush(out);
}

void ProgressTimer::on_alarm(int) { due_ = 1; }

void ProgressTimer::install() {
  struct sigaction action {};
  action.sa_handler = on_alarm;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
}

void ProgressTimer::start() {
  due_ = 0;
  // alarm() fires once, so another second needs another start().
  alarm(1);
}

void ProgressTimer::stop() {
  // Cancelled before the flag is cleared, so that no late signal sets it again.
  alarm(0);
  due_ = 0;
}

void StatusLine::show(const StatusFigures& figures) {
  const std::string line = format_status_line(figures);
  // The erase after the text removes the tail of a longer line drawn before.
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  shown_ = true;
}

void StatusLine::clear() {
  if (!shown_) return;
  std::fflush(out_);
  std::fputs("\r\033[K", stderr);
  shown_ = false;
}

}  // namespace book
