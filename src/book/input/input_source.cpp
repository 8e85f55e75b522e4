// SPDX-License-Identifier: MIT
// Block reads from a descriptor; a read interrupted by a signal is simply repeated. Regular files
// can be mapped instead.
#include "book/input/input_source.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace book {

// 16 bytes at a time into byte counters, summed every 255 steps.
uint64_t count_line_feeds(const unsigned char* p, const unsigned char* end) {
  uint64_t total = 0;
#if defined(__SSE2__)
  const __m128i line_feed = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const size_t steps = std::min<size_t>(size_t(end - p) / 16, 255);
    __m128i counts = _mm_setzero_si128();
    for (size_t i = 0; i < steps; ++i, p += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(bytes, line_feed));
    }
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    total += uint64_t(_mm_cvtsi128_si64(sums)) + uint64_t(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; p < end; ++p) total += *p == '\n';
  return total;
}

ssize_t read_retrying(int fd, void* out, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, out, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

namespace {

constexpr char SHORTENED_TEXT[] = "the file was shortened while it was read";

// The size of the regular file on fd, or -1 for anything else.
off_t regular_file_size(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

}  // namespace

const char* input_error_text(int error) {
  return error == INPUT_SHORTENED ? SHORTENED_TEXT : std::strerror(error);
}

InputSource::InputSource(int fd)
    : fd_(fd),
      file_size_(regular_file_size(fd)),
      block_(new unsigned char[HISTORY_SIZE + BLOCK_SIZE]) {
  held_ = begin_ = pos_ = end_ = block_.get() + HISTORY_SIZE;
}

InputSource::InputSource(const char* data, size_t size, bool whole_input)
    : whole_input_(whole_input) {
  held_ = begin_ = pos_ = reinterpret_cast<const unsigned char*>(data);
  end_ = begin_ + size;
}

InputSource::InputSource(const char* data, size_t size, int fd)
    : fd_(fd),
      file_size_(regular_file_size(fd)),
      block_(new unsigned char[HISTORY_SIZE + BLOCK_SIZE]) {
  held_ = begin_ = pos_ = reinterpret_cast<const unsigned char*>(data);
  end_ = begin_ + size;
}

bool InputSource::refill() {
  if (fd_ < 0) {
    if (!whole_input_) overran_ = true;
    return false;
  }
  // The kept offset's line is counted while its bytes are still held.
  if (kept_line_ == 0 && kept_at_ != UINT64_MAX && kept_at_ >= held_from()) {
    kept_line_ = line_number(kept_at_);
  }
  consumed_before_ += uint64_t(end_ - begin_);
  lines_before_ += uint64_t(count_line_feeds(begin_, end_));
  // The tail of what was held moves in front of the new block (memmove: it may be there already).
  const size_t kept = std::min(size_t(end_ - held_), HISTORY_SIZE);
  unsigned char* const block = block_.get() + HISTORY_SIZE;
  std::memmove(block - kept, end_ - kept, kept);
  held_ = block - kept;
  begin_ = pos_ = end_ = block;
  const ssize_t n = read_retrying(fd_, block, BLOCK_SIZE);
  if (n > 0) {
    end_ = begin_ + n;
    return true;
  }
  // A read error ends the input too; the driver reports it instead of writing a book. So does
  // a file that ends short of its size, which it had when the reading began: the rest of its
  // games is gone, and a book of the part read would pass for the book of the whole.
  if (n < 0) {
    error_ = errno;
  } else if (file_size_ >= 0) {
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    if (at >= 0 && at < file_size_) error_ = INPUT_SHORTENED;
  }
  fd_ = -1;
  return false;
}

uint64_t InputSource::line_number(uint64_t at) const {
  if (at == kept_at_ && kept_line_ != 0) return kept_line_;
  if (at >= consumed_before_) {
    return lines_before_ + count_line_feeds(begin_, begin_ + (at - consumed_before_)) + 1;
  }
  return lines_before_ - count_line_feeds(held_ + (at - held_from()), begin_) + 1;
}

namespace {

// Set by the first thread to fault on a page that the file no longer has.
std::atomic<bool> bus_error_reported{false};
static_assert(std::atomic<bool>::is_always_lock_free, "touched in a signal handler");

// Reading a page that the file no longer has after it shrank: the run cannot go on, and nothing
// but writing and leaving is safe here. Threads reading on past the same end fault too: the first
// says it once and ends the process, and the others wait for that end.
void on_bus_error(int) {
  if (bus_error_reported.exchange(true)) {
    for (;;) pause();
  }
  static constexpr char MESSAGE[] =
      "\ncannot read standard input: the file was shortened while it "
      "was read\n";
  if (write(STDOUT_FILENO, MESSAGE, sizeof MESSAGE - 1) < 0) {
    // Nothing more can be said.
  }
  _exit(1);
}

// Pages are given back once this many bytes of them have been passed. Each madvise stops every
// core the run's threads are on, to flush their TLBs: on engine-200k with 15 threads, steps of
// 2 MiB took 7 % of the main thread's time there, steps of 8 MiB 3 %, with system time 0.07 ->
// 0.04 s and peak RSS 25 -> 31 MB (14 interleaved rounds, load 23).
constexpr size_t DROP_STEP = size_t(8) << 20;

}  // namespace

MappedInput::MappedInput(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  const off_t offset = lseek(fd, 0, SEEK_CUR);
  if (offset < 0 || offset >= st.st_size) return;
  page_ = size_t(sysconf(_SC_PAGESIZE));
  const off_t start = offset - offset % off_t(page_);
  const size_t map_size = size_t(st.st_size - start);
  void* map = mmap(nullptr, map_size, PROT_READ, MAP_PRIVATE, fd, start);
  if (map == MAP_FAILED) return;
  map_ = static_cast<char*>(map);
  map_size_ = map_size;
  madvise(map_, map_size_, MADV_SEQUENTIAL);
  text_ = map_ + (offset - start);
  size_ = size_t(st.st_size - offset);
  file_offset_ = offset;
  struct sigaction action {};
  action.sa_handler = on_bus_error;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &previous_bus_);
}

MappedInput::~MappedInput() {
  if (!map_) return;
  sigaction(SIGBUS, &previous_bus_, nullptr);
  munmap(map_, map_size_);
}

void MappedInput::drop_before(size_t offset) {
  const size_t from_map = size_t(text_ - map_) + offset;
  const size_t limit = from_map - from_map % page_;
  if (limit < dropped_ + DROP_STEP) return;
  // Read again, a page given back would only be mapped again.
  madvise(map_ + dropped_, limit - dropped_, MADV_DONTNEED);
  dropped_ = limit;
}

uint64_t MappedInput::count_line_feeds(size_t from, size_t to) {
  // Counted a step at a time, so that no more than a step of the pages given back is held again.
  const size_t base = size_t(text_ - map_);
  uint64_t feeds = 0;
  for (size_t at = base + from, end = base + to; at < end;) {
    const size_t step_end = at < dropped_ ? std::min({end, dropped_, at + DROP_STEP}) : end;
    feeds += book::count_line_feeds(reinterpret_cast<const unsigned char*>(map_) + at,
                                    reinterpret_cast<const unsigned char*>(map_) + step_end);
    if (at < dropped_) {
      const size_t start = at - at % page_;
      madvise(map_ + start, step_end - start, MADV_DONTNEED);
    }
    at = step_end;
  }
  return feeds;
}

}  // namespace book
