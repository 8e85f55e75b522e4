// Block reads from a descriptor; a read interrupted by a signal is simply repeated.
#include "book/input_source.h"

#include <unistd.h>

#include <cerrno>

namespace book {

InputSource::InputSource(int fd) : fd_(fd), block_(new unsigned char[BLOCK_SIZE]) {
  begin_ = pos_ = end_ = block_.get();
}

InputSource::InputSource(const char* data, size_t size, bool whole_input)
    : whole_input_(whole_input) {
  begin_ = pos_ = reinterpret_cast<const unsigned char*>(data);
  end_ = begin_ + size;
}

InputSource::InputSource(const char* data, size_t size, int fd)
    : fd_(fd), block_(new unsigned char[BLOCK_SIZE]) {
  begin_ = pos_ = reinterpret_cast<const unsigned char*>(data);
  end_ = begin_ + size;
}

bool InputSource::refill() {
  if (fd_ < 0) {
    if (!whole_input_) overran_ = true;
    return false;
  }
  consumed_before_ += uint64_t(end_ - begin_);
  begin_ = pos_ = end_ = block_.get();
  for (;;) {
    const ssize_t n = ::read(fd_, block_.get(), BLOCK_SIZE);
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

}  // namespace book
