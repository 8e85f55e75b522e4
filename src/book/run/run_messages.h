// SPDX-License-Identifier: MIT
// The messages of a run around its build: the banner and the end-of-input lines on its report
// stream, the one-second timer after which the progress line is due, and the status line on
// standard error.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>

#include "book/run/terminal_report.h"

namespace book {

// The banner and the head of the progress table, before the first game is read.
void print_banner(std::FILE* out);
// The lines after the last game: the positions and games parsed, and then, once the buffer is
// merged, the moves in the book.
void print_end_of_input(std::FILE* out, int64_t positions, int64_t games);
void print_book_size(std::FILE* out, uint32_t moves);

// The one-second timer (SIGALRM) after which the progress line is due. The flag is the one
// global the signal handler touches.
class ProgressTimer {
 public:
  // Installs the handler of SIGALRM, restarting the calls it interrupts.
  static void install();
  // Clears the flag and sets it again in one second.
  static void start();
  // Cancels the timer and clears the flag.
  static void stop();
  static bool due() { return due_ != 0; }

 private:
  static void on_alarm(int);
  static inline volatile std::sig_atomic_t due_ = 0;
};

// The status line on standard error, drawn in place of the one before, and cleared: out, the
// report stream, is flushed before it is cleared, so that the two do not mix on a terminal.
class StatusLine {
 public:
  explicit StatusLine(std::FILE* out) : out_(out) {}
  void show(const StatusFigures& figures);
  void clear();

 private:
  std::FILE* out_;
  bool shown_ = false;
};

}  // namespace book
