// SPDX-License-Identifier: MIT
// The input of a run: the descriptor the build reads its games from, and how far the reading has
// come. Standard input, and one uncompressed regular file, are read straight from their
// descriptor (a regular file is mapped by the parallel reader); anything else, and a pipe, goes
// through a feed that decodes and joins the files.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "book/input/input_feed.h"

namespace book {

class RunInput {
 public:
  // files: the files of the command line as collect_inputs gives them; none for standard input.
  // threads: the run's, which an xz file of several blocks may be decoded on.
  explicit RunInput(std::vector<InputFile> files, int threads = 1);
  ~RunInput();
  RunInput(const RunInput&) = delete;
  RunInput& operator=(const RunInput&) = delete;

  // Opens the input. Returns false, with message set ("NAME: why"), when it cannot be had.
  // Requires: called once.
  bool open(std::string& message);
  // The descriptor the build reads. Requires: open succeeded.
  int fd() const {
    assert(fd_ >= 0);
    return fd_;
  }

  // The bytes the input holds: the sum of the files' sizes, or standard input's when it is a
  // regular file; 0 when some input has no size. Known before open.
  uint64_t bytes_total() const { return bytes_total_; }
  // The bytes of the input read so far (compressed bytes for compressed files), for a progress
  // display: a feed counts what it has read, a file read in blocks shows it in its descriptor's
  // offset, and a mapped file's reader stores it in mapped_progress().
  uint64_t bytes_read() const;
  // Where the reader of a mapped file stores the bytes it has passed (BookBuild's
  // report_progress_to).
  std::atomic<uint64_t>* mapped_progress() { return &mapped_done_; }

  // After the build has read the descriptor to its end: whether every file was read whole; else
  // message says which file and why.
  bool finish(std::string& message);
  // After finish: the notes on the input's text (text_end.h), as lines for standard error, each
  // naming its file when there are several. Returns whether the text ends inside a game.
  bool text_end_notes(std::vector<std::string>& lines) const;
  // After finish: where line `line` of the text read stands, "FILE line N" when several files
  // (or an archive's members) were read, else "line N".
  std::string line_place(uint64_t line) const;

 private:
  std::vector<InputFile> files_;
  int threads_;
  uint64_t bytes_total_ = 0;
  int fd_ = -1;
  bool own_fd_ = false;  // fd_ is a file opened here, closed with the input
  off_t fd_start_ = 0;   // the descriptor's offset when the reading began
  std::unique_ptr<InputFeed> feed_;
  std::atomic<uint64_t> mapped_done_{0};
};

}  // namespace book
