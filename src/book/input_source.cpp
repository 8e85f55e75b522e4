// Block reads from a descriptor; a read interrupted by a signal is simply repeated.
#include "book/input_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace book {

InputSource::InputSource(int fd)
    : fd_(fd), block_(new unsigned char[HISTORY_SIZE + BLOCK_SIZE]) {
  held_ = begin_ = pos_ = end_ = block_.get() + HISTORY_SIZE;
}

InputSource::InputSource(const char* data, size_t size, bool whole_input)
    : whole_input_(whole_input) {
  held_ = begin_ = pos_ = reinterpret_cast<const unsigned char*>(data);
  end_ = begin_ + size;
}

InputSource::InputSource(const char* data, size_t size, int fd)
    : fd_(fd), block_(new unsigned char[HISTORY_SIZE + BLOCK_SIZE]) {
  held_ = begin_ = pos_ = reinterpret_cast<const unsigned char*>(data);
  end_ = begin_ + size;
}

bool InputSource::refill() {
  if (fd_ < 0) {
    if (!whole_input_) overran_ = true;
    return false;
  }
  consumed_before_ += uint64_t(end_ - begin_);
  lines_before_ += uint64_t(std::count(begin_, end_, '\n'));
  // The tail of what was held moves in front of the new block (memmove: it may be there already).
  const size_t kept = std::min(size_t(end_ - held_), HISTORY_SIZE);
  unsigned char* const block = block_.get() + HISTORY_SIZE;
  std::memmove(block - kept, end_ - kept, kept);
  held_ = block - kept;
  begin_ = pos_ = end_ = block;
  for (;;) {
    const ssize_t n = ::read(fd_, block, BLOCK_SIZE);
    if (n > 0) {
      end_ = begin_ + n;
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the input too; the driver reports it instead of writing a book.
    if (n < 0) error_ = errno;
    fd_ = -1;
    return false;
  }
}

uint64_t InputSource::line_number(uint64_t at) const {
  if (at >= consumed_before_) {
    return lines_before_ + uint64_t(std::count(begin_, begin_ + (at - consumed_before_), '\n')) + 1;
  }
  return lines_before_ - uint64_t(std::count(held_ + (at - held_from()), begin_, '\n')) + 1;
}

}  // namespace book
