// SPDX-License-Identifier: MIT
// The input window: a mapped file's view, a pipe's buffer and its filler, the lines of the text
// held, and the reading of a game longer than the window.
#include "book/input/input_window.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "book/threads/alarm_blocked.h"

namespace book {

// What a game streamed from the descriptor leaves unread of its last block goes to the window.
static_assert(InputWindow::WINDOW_SIZE >= InputSource::BLOCK_SIZE,
              "a block does not fit in the window");

void InputWindow::open() {
  mapped_.emplace(fd_);
  if (mapped_->text()) {
    text_ = mapped_->text();
    return;
  }
  // A pipe is read into the window on a thread of its own, while the games already held are
  // read.
  mapped_.reset();
  window_.reset(new char[WINDOW_SIZE]);
  text_ = window_.get();
  const AlarmBlocked alarm_blocked;
  filler_ = std::thread([this] { run_filler(); });
}

bool InputWindow::close() {
  if (filler_.joinable()) {
    {
      MutexLock lock(fill_mutex_);
      filler_stopping_ = true;
      if (error_ == 0) error_ = fill_error_;
    }
    fill_wanted_.notify_one();
    filler_.join();
  }
  mapped_.reset();
  return error_ == 0;
}

void InputWindow::pass(size_t passed) {
  if (!mapped_) return;
  mapped_->drop_before(passed);
  if (progress_) progress_->store(passed, std::memory_order_relaxed);
}

void InputWindow::update() {
  if (mapped_) {
    size_ = std::min(mapped_->size(), cursor_ + VIEW_SIZE);
    ended_ = size_ == mapped_->size();
    return;
  }
  MutexLock lock(fill_mutex_);
  size_ = filled_;
  ended_ = fill_ended_;
}

bool InputWindow::growing() const { return !ended_ && (mapped_ || size_ < WINDOW_SIZE); }

bool InputWindow::await_input() {
  // A mapped file's view grows only as the cursor moves on.
  if (mapped_ || !growing()) return false;
  {
    MutexLock lock(fill_mutex_);
    while (filled_ <= size_ && !fill_ended_) lock.wait(fill_done_);
  }
  update();
  return true;
}

bool InputWindow::make_room() {
  // A mapped file's view always starts at the cursor.
  if (mapped_ || (cursor_ == 0 && size_ == WINDOW_SIZE)) return false;
  lines_before_ = line_of(cursor_) - 1;
  line_mark_ = line_mark_feeds_ = 0;
  std::memmove(window_.get(), window_.get() + cursor_, size_ - cursor_);
  const size_t held = size_ - cursor_;
  cursor_ = 0;
  fill(held, ended_);
  return true;
}

uint64_t InputWindow::line_of(uint64_t at) {
  // Line feeds are counted from the last offset asked for; the tally asks in input order but for
  // the rare game passed over before one that ended sooner, whose line is counted back from the
  // mark: counting it from the start of a mapped file would read the whole file again.
  const auto feeds = [this](size_t from, size_t to) {
    if (mapped_) return mapped_->count_line_feeds(from, to);
    const auto* text = reinterpret_cast<const unsigned char*>(text_);
    return count_line_feeds(text + from, text + to);
  };
  if (at < line_mark_) {
    line_mark_feeds_ -= feeds(at, line_mark_);
  } else {
    line_mark_feeds_ += feeds(line_mark_, at);
  }
  line_mark_ = at;
  return lines_before_ + line_mark_feeds_ + 1;
}

bool InputWindow::seek_past_text() {
  if (mapped_ && lseek(fd_, mapped_->file_offset() + off_t(size_), SEEK_SET) < 0) {
    error_ = errno;
    return false;
  }
  return true;
}

bool InputWindow::streamed(const InputSource& in, uint64_t lines_before) {
  if (in.failed()) {
    error_ = in.error();
    return false;
  }
  const uint64_t lines = lines_before + in.line_number(in.offset()) - 1;
  cursor_ += size_t(in.offset());
  if (mapped_) {
    // The view moves on with the cursor over the text the stream read too.
    line_mark_ = cursor_;
    line_mark_feeds_ = lines - lines_before_;
    return true;
  }
  // What the stream read past the game's end starts the window, which the filler fills on.
  lines_before_ = lines;
  line_mark_ = line_mark_feeds_ = 0;
  std::memmove(window_.get(), in.unread(), in.unread_size());
  cursor_ = 0;
  fill(in.unread_size(), in.exhausted());
  return true;
}

void InputWindow::fill(size_t held, bool ended) {
  {
    MutexLock lock(fill_mutex_);
    filled_ = held;
    fill_ended_ = ended;
  }
  fill_wanted_.notify_one();
  update();
}

void InputWindow::run_filler() {
  for (;;) {
    size_t at;
    {
      MutexLock lock(fill_mutex_);
      while (!filler_stopping_ && (fill_ended_ || filled_ >= WINDOW_SIZE)) lock.wait(fill_wanted_);
      if (filler_stopping_) return;
      at = filled_;
    }
    // The bytes from `at` on are the filler's alone until it counts them in.
    const ssize_t n = read_retrying(fd_, window_.get() + at, std::min(FILL_STEP, WINDOW_SIZE - at));
    {
      MutexLock lock(fill_mutex_);
      if (n > 0) {
        filled_ += size_t(n);
      } else {
        fill_ended_ = true;
        if (n < 0) fill_error_ = errno;
      }
    }
    fill_done_.notify_all();
  }
}

}  // namespace book
