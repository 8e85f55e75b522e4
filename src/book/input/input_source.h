// SPDX-License-Identifier: MIT
// Input source of the game reader: bytes from a file descriptor, read in large blocks, or from
// memory. Every byte value is an ordinary character; only the true end of input ends it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace book {

// read(2) of up to size bytes into out, repeated while a signal interrupts it before any byte
// is read. Returns the bytes read, 0 at the end of input, or -1 with errno set.
ssize_t read_retrying(int fd, void* out, size_t size);

// Line feeds in [p, end).
uint64_t count_line_feeds(const unsigned char* p, const unsigned char* end);

// The error() of an input that a regular file gave, which ended before the size the file had
// when its reading began: the file was shortened while it was read. No errno has this value.
constexpr int INPUT_SHORTENED = -1;
// What a read error was, for a message: INPUT_SHORTENED's own words, or the errno's.
const char* input_error_text(int error);

class InputSource {
 public:
  static constexpr int END = -1;
  static constexpr size_t BLOCK_SIZE = size_t(1) << 20;
  // Bytes of the previous block still held after a refill, so that a reader can look back at
  // the text just before a token that ends a game.
  static constexpr size_t HISTORY_SIZE = 8192;

  // Reads the descriptor in blocks of BLOCK_SIZE; the block is allocated here, once. A regular
  // file whose end comes before the size it has now reads as failed(), with INPUT_SHORTENED.
  explicit InputSource(int fd);
  // Reads size bytes at data, which must outlive the source. When whole_input is false they are
  // only a window of a longer input: reaching their end reads as the end and sets overran().
  InputSource(const char* data, size_t size, bool whole_input = true);
  // Reads size bytes at data first, then the descriptor in blocks, as the constructor above.
  InputSource(const char* data, size_t size, int fd);

  // The next byte (0..255), or END.
  int get() {
    if (pos_ == end_ && !refill()) return END;
    return *pos_++;
  }

  // Gives back the byte that the last get, get_past, get_run or get_past_any returned, so that
  // the next read returns it again. Requires: that call returned a byte, not END.
  void unget() {
    assert(pos_ > begin_);
    --pos_;
  }

  // Consumes n of the unread bytes, for a reader that looked at them through unread().
  // Requires: n <= unread_size().
  void skip(size_t n) {
    assert(n <= unread_size());
    pos_ += n;
  }

  // Consumes bytes up to and including the next c. Returns false when the input ends first.
  bool skip_past(char c) {
    return skip_past(c, [](const unsigned char*, const unsigned char*) {});
  }

  // skip_past, handing each stretch of bytes that it passes without finding c to
  // passed(from, to) before it reads on: for a reader that must know what a long skip held.
  template <typename Passed>
  bool skip_past(char c, Passed&& passed) {
    for (;;) {
      if (pos_ == end_ && !refill()) return false;
      const void* hit = std::memchr(pos_, c, size_t(end_ - pos_));
      if (hit) {
        pos_ = static_cast<const unsigned char*>(hit) + 1;
        return true;
      }
      passed(pos_, end_);
      pos_ = end_;
    }
  }

  // Consumes bytes while skip[byte] is nonzero, then the first byte for which it is zero, and
  // returns that byte, or END when the input ends first.
  int get_past(const uint8_t* skip) {
    for (;;) {
      const unsigned char* p = pos_;
      while (p != end_ && skip[*p]) ++p;
      if (p != end_) {
        pos_ = p + 1;
        return *p;
      }
      pos_ = end_;
      if (!refill()) return END;
    }
  }

  // Consumes bytes while keep[byte] is nonzero, copying them to out as far as max bytes go, and
  // then the first byte for which it is zero, and returns that byte, or END when the input ends
  // first. Sets length to the bytes kept, counted no further than max + 1.
  int get_run(const uint8_t* keep, char* out, int max, int& length) {
    length = 0;
    for (;;) {
      const unsigned char* p = pos_;
      while (p != end_ && keep[*p]) ++p;
      const size_t n = size_t(p - pos_);
      if (length < max) {
        const size_t room = size_t(max - length);
        // A short run whose 16 bytes are all held is copied as one block.
        if (n <= 16 && room >= 16 && end_ - pos_ >= 16) {
          std::memcpy(out + length, pos_, 16);
        } else {
          std::memcpy(out + length, pos_, std::min(n, room));
        }
      }
      length = int(std::min<size_t>(size_t(length) + n, size_t(max) + 1));
      if (p != end_) {
        pos_ = p + 1;
        return *p;
      }
      pos_ = end_;
      if (!refill()) return END;
    }
  }

  // Consumes bytes up to and including the first that is one of stops, and returns it, or END
  // when the input ends first. Searches 16 bytes at a time.
  template <size_t N>
  int get_past_any(const char (&stops)[N]) {
    for (;;) {
      const unsigned char* p = pos_;
#if defined(__SSE2__)
      for (; end_ - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hits = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(stops[0]));
        for (size_t k = 1; k < N; ++k) {
          hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(stops[k])));
        }
        if (const int mask = _mm_movemask_epi8(hits)) {
          p += __builtin_ctz(unsigned(mask));
          pos_ = p + 1;
          return *p;
        }
      }
#endif
      for (; p != end_; ++p) {
        for (size_t k = 0; k < N; ++k) {
          if (*p == static_cast<unsigned char>(stops[k])) {
            pos_ = p + 1;
            return *p;
          }
        }
      }
      pos_ = end_;
      if (!refill()) return END;
    }
  }

  // Total bytes consumed so far.
  uint64_t offset() const { return consumed_before_ + uint64_t(pos_ - begin_); }

  // The stream offset of the first byte still held: the current block and up to HISTORY_SIZE
  // bytes before it.
  uint64_t held_from() const { return consumed_before_ - uint64_t(begin_ - held_); }
  // The byte at stream offset `at`. Requires: held_from() <= at < offset().
  unsigned char held_byte(uint64_t at) const {
    assert(held_from() <= at && at < offset());
    return held_[at - held_from()];
  }
  // The line (1 for the first) of the byte at stream offset `at`, counting line feeds.
  // Requires: held_from() <= at <= offset(), or `at` was last given to keep_line_of.
  uint64_t line_number(uint64_t at) const;
  // Keeps the line of offset `at` for line_number after the bytes there are dropped, for a reader
  // that reads on past a game's end before the end is tallied. Requires: held_from() <= at.
  void keep_line_of(uint64_t at) {
    assert(held_from() <= at);
    kept_at_ = at;
    kept_line_ = 0;
  }

  // Whether a read ran into the end of a window, so that what was read is no answer.
  bool overran() const { return overran_; }
  // Whether the descriptor has reached its end (or failed).
  bool exhausted() const { return fd_ < 0; }
  // Whether the input ended by a read error rather than at its true end.
  bool failed() const { return error_ != 0; }
  // The errno of that read error, or INPUT_SHORTENED.
  int error() const { return error_; }

  // The bytes read from the descriptor but not consumed yet.
  const unsigned char* unread() const { return pos_; }
  size_t unread_size() const { return size_t(end_ - pos_); }

 private:
  bool refill();

  int fd_ = -1;
  off_t file_size_ = -1;  // a regular file's size when the reading began, or -1
  bool whole_input_ = true;
  bool overran_ = false;
  int error_ = 0;
  std::unique_ptr<unsigned char[]> block_;
  const unsigned char* held_ = nullptr;  // start of the held bytes, at or before begin_
  const unsigned char* begin_ = nullptr;
  const unsigned char* pos_ = nullptr;
  const unsigned char* end_ = nullptr;
  uint64_t consumed_before_ = 0;
  uint64_t lines_before_ = 0;      // line feeds before begin_
  uint64_t kept_at_ = UINT64_MAX;  // see keep_line_of
  uint64_t kept_line_ = 0;         // its line, once a refill has counted it; 0 before
};

// The rest of a regular file on a descriptor, mapped into memory whole for reading. Pages that
// reading has passed are given back, so that the mapping holds little more than what is read.
// Should the file shrink while it is mapped, reading what is gone ends the run with a message and
// status 1.
class MappedInput {
 public:
  // Maps the file from the descriptor's offset to its end; text() is null when the descriptor is
  // no regular file, the rest is empty, or it cannot be mapped.
  explicit MappedInput(int fd);
  ~MappedInput();
  MappedInput(const MappedInput&) = delete;
  MappedInput& operator=(const MappedInput&) = delete;

  const char* text() const { return text_; }
  size_t size() const { return size_; }
  // The offset in the file of text()[0].
  off_t file_offset() const { return file_offset_; }
  // Gives back the pages wholly before text()[offset], a few MiB at a time.
  void drop_before(size_t offset);
  // The line feeds in text()[from, to). Pages given back that the count maps again are given
  // back again, so that counting over text passed long ago keeps no more of it in memory.
  uint64_t count_line_feeds(size_t from, size_t to);

 private:
  char* map_ = nullptr;
  size_t map_size_ = 0;
  size_t page_ = 0;
  const char* text_ = nullptr;
  size_t size_ = 0;
  off_t file_offset_ = 0;
  size_t dropped_ = 0;  // bytes of the mapping given back, from its start
  struct sigaction previous_bus_ {};
};

}  // namespace book
