// SPDX-License-Identifier: MIT
// The parallel reader's window on its input: a view of a mapped regular file that moves on with
// the cursor, or a buffer that a filler thread reads a pipe into; the lines of the text it holds,
// and the one way past it for a game longer than it (doc/DESIGN.md, "The input window").
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "book/input/input_source.h"
#include "book/threads/thread_annotations.h"

namespace book {

class InputWindow {
 public:
#ifndef KESTRUM_SMALL_WINDOWS
  // Chosen, not measured, to keep reading within 32 MiB beside the cell buffer, with the
  // segments in flight: a pipe's window, and the view of a mapped file from the cursor on.
  static constexpr size_t WINDOW_SIZE = size_t(12) << 20;
  static constexpr size_t VIEW_SIZE = size_t(8) << 20;
#else
  // Fuzzing builds read files through views of a few KiB, so that games longer than a view are
  // read from the descriptor. A pipe's window must still hold a block of the input source.
  static constexpr size_t WINDOW_SIZE = InputSource::BLOCK_SIZE;
  static constexpr size_t VIEW_SIZE = size_t(8) << 10;
#endif

  explicit InputWindow(int fd) : fd_(fd) {}
  ~InputWindow() { close(); }
  InputWindow(const InputWindow&) = delete;
  InputWindow& operator=(const InputWindow&) = delete;

  // Maps the input when it is a regular file that can be mapped; otherwise starts the filler.
  void open();
  // Stops the filler, or gives the mapping back. Returns false after a read error, whose errno
  // (or INPUT_SHORTENED) is error().
  bool close();
  int error() const { return error_; }
  // Has the bytes of a mapped file that reading has passed stored in bytes as it goes on, for a
  // progress display; null for none.
  void report_progress_to(std::atomic<uint64_t>* bytes) { progress_ = bytes; }

  // The text held: size() bytes at text(), which stays where it is from open() to close(). The
  // end of the input when ended(); otherwise more may follow, and a read that runs into the end
  // of the text is no answer.
  const char* text() const { return text_; }
  size_t size() const { return size_; }
  bool ended() const { return ended_; }

  // Where the single-threaded reader stands; it moves on as games are taken.
  size_t cursor() const { return cursor_; }
  void move_cursor(size_t to) { cursor_ = to; }
  // The text before `passed` is no longer needed: a mapped file's pages there are given back.
  void pass(size_t passed);

  // Takes in what the window holds now: for a mapped file, the view from the cursor on.
  void update();
  // Whether the window may hold more input later, before a new round.
  bool growing() const;
  // Waits until the window holds more input or the input has ended; false, at once, when it
  // cannot grow, or is the view of a mapped file, which moves on only with the cursor.
  bool await_input();
  // When the window could hold more of the text from the cursor on, moves that text to its start
  // for the filler to fill on behind it, and returns true. The text held since goes stale.
  bool make_room();

  // The line of the input that holds the window's byte at `at`; asked mostly in input order.
  uint64_t line_of(uint64_t at);

  // Reads the next game, which the window holds only the start of, by read_game(in,
  // lines_before): from an input of the window's text from the cursor on and then the
  // descriptor's, with lines_before lines of the input before it. Moves the cursor past what it
  // read, the window's text going stale. Returns false after a read error.
  template <typename ReadGame>
  bool stream_game(ReadGame&& read_game) {
    if (!seek_past_text()) return false;
    InputSource in(text_ + cursor_, size_ - cursor_, fd_);
    const uint64_t lines_before = line_of(cursor_) - 1;
    read_game(in, lines_before);
    return streamed(in, lines_before);
  }

 private:
  // Sets the descriptor where the text held ends, which the filler has left it at for a pipe.
  bool seek_past_text();
  // Moves the cursor past a streamed game, and a pipe's window on to what its input holds after.
  bool streamed(const InputSource& in, uint64_t lines_before);
  // Tells the filler that the window holds `held` bytes and whether the input has ended.
  void fill(size_t held, bool ended);
  // The filler's loop: reads the descriptor into the window while there is room.
  void run_filler();

  const int fd_;
  int error_ = 0;
  std::atomic<uint64_t>* progress_ = nullptr;
  std::optional<MappedInput> mapped_;  // the whole input, for a file that could be mapped
  std::unique_ptr<char[]> window_;     // otherwise the buffer the filler fills
  const char* text_ = nullptr;
  size_t size_ = 0;
  bool ended_ = false;
  size_t cursor_ = 0;
  uint64_t lines_before_ = 0;  // line feeds of the input before text_
  // Line feeds of the text before line_mark_, where the last line was asked for.
  uint64_t line_mark_ = 0;
  uint64_t line_mark_feeds_ = 0;

  // The filler writes only past filled_, and the main thread moves text within the window only
  // when the filler waits. Chosen, not measured: the input source's block.
  static constexpr size_t FILL_STEP = size_t(1) << 20;
  std::thread filler_;
  // Guards filled_, fill_ended_, fill_error_ and filler_stopping_.
  Mutex fill_mutex_;
  // The filler waits on it for room in the window or a stop; notified by fill and close.
  std::condition_variable fill_wanted_;
  // The main thread waits on it for more bytes or the input's end; notified by the filler.
  std::condition_variable fill_done_;
  size_t filled_ GUARDED_BY(fill_mutex_) = 0;
  bool fill_ended_ GUARDED_BY(fill_mutex_) = false;  // the descriptor has reached its end or failed
  int fill_error_ GUARDED_BY(fill_mutex_) = 0;
  bool filler_stopping_ GUARDED_BY(fill_mutex_) = false;
};

}  // namespace book
