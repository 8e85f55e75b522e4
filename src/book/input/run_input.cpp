// SPDX-License-Identifier: MIT
// The input of a run.
#include "book/input/run_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <utility>

#include "book/input/decompress.h"
#include "book/input/text_encoding.h"

namespace book {

namespace {

// Whether descriptor fd is a pipe or a socket, whose first bytes cannot be looked at and left.
bool is_stream(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// The descriptor's offset, 0 for one that has none (a pipe, a terminal).
off_t offset_of(int fd) { return std::max<off_t>(lseek(fd, 0, SEEK_CUR), 0); }

uint64_t size_of(const std::vector<InputFile>& files) {
  if (files.empty()) {
    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const off_t at = offset_of(STDIN_FILENO);
    return st.st_size > at ? uint64_t(st.st_size - at) : 0;
  }
  uint64_t total = 0;
  for (const InputFile& file : files) {
    if (!file.regular) return 0;
    total += uint64_t(file.size);
  }
  return total;
}

}  // namespace

RunInput::RunInput(std::vector<InputFile> files, int threads)
    : files_(std::move(files)), threads_(threads), bytes_total_(size_of(files_)) {}

RunInput::~RunInput() {
  feed_.reset();
  if (own_fd_) close(fd_);
}

bool RunInput::open(std::string& message) {
  assert(fd_ < 0 && !feed_);
  const bool only_stdin = files_.empty() || (files_.size() == 1 && files_[0].standard_input);
  if (only_stdin) {
    // A regular file or a terminal on standard input is read straight from it, unless its
    // first bytes show it compressed. A pipe's first bytes cannot be looked at and left, so a
    // pipe goes through the feed, which looks at them: the copy costs system time on a thread of
    // its own but no wall time (measured in doc/DESIGN.md, "The threads of a run").
    if (!is_stream(STDIN_FILENO)) {
      uint8_t start[ARCHIVE_MAGIC_SIZE];
      const ssize_t n = pread(STDIN_FILENO, start, sizeof start, offset_of(STDIN_FILENO));
      if (n <= 0 || (detect_compression(start, size_t(n)) == Compression::NONE &&
                     detect_archive(start, size_t(n)) == Archive::NONE &&
                     utf16_byte_order(start, size_t(n)) == 0)) {
        fd_ = STDIN_FILENO;
        fd_start_ = offset_of(fd_);
        return true;
      }
    }
    if (files_.empty()) {
      InputFile standard_input;
      standard_input.path = std::string(1, '-');
      standard_input.standard_input = true;
      files_.push_back(std::move(standard_input));
    }
  } else if (files_.size() == 1 && files_[0].regular &&
             files_[0].compression == Compression::NONE && files_[0].archive == Archive::NONE &&
             !files_[0].utf16) {
    fd_ = ::open(files_[0].path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      message = files_[0].path + ": " + std::strerror(errno);
      return false;
    }
    own_fd_ = true;
    return true;
  }
  feed_ = std::make_unique<InputFeed>(std::move(files_), threads_);
  fd_ = feed_->start();
  if (fd_ >= 0) return true;
  message = std::string("cannot start reading the files: ") + std::strerror(errno);
  return false;
}

uint64_t RunInput::bytes_read() const {
  if (feed_) return feed_->bytes_read();
  const off_t at = lseek(fd_, 0, SEEK_CUR);
  const uint64_t read = at > fd_start_ ? uint64_t(at - fd_start_) : 0;
  return std::max(read, mapped_done_.load(std::memory_order_relaxed));
}

bool RunInput::finish(std::string& message) {
  if (!feed_ || feed_->finish()) return true;
  message = feed_->message();
  return false;
}

std::string RunInput::line_place(uint64_t line) const {
  uint64_t file_line = line;
  const std::string* name = feed_ ? feed_->file_of_line(line, file_line) : nullptr;
  const std::string place = "line " + std::to_string(file_line);
  if (!name) return place;
  return (*name == "-" ? std::string("standard input") : *name) + " " + place;
}

bool RunInput::text_end_notes(std::vector<std::string>& lines) const {
  if (feed_) {
    lines = feed_->end_messages();
    return feed_->cut();
  }
  // A file read straight is read again at its end for them.
  const TextEndNotes notes = regular_file_notes(fd_, fd_start_);
  lines = text_end_messages(notes, "");
  return notes.cut;
}

}  // namespace book
