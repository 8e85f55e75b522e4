// SPDX-License-Identifier: MIT
// The end of an input's text and its runs of zero bytes, watched as the text passes or read again
// from a regular file.
#include "book/input/text_end.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "book/input/input_source.h"

namespace book {

namespace {

bool is_blank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0 ||
         c == 0x1a;
}

// Whether c may stand just before or after a token: a blank or a brace or parenthesis.
bool separates(unsigned char c) {
  return is_blank(c) || c == '{' || c == '}' || c == '(' || c == ')';
}

// The length of the result marker that ends text[0, end) as a token of its own, or 0.
size_t marker_before(const unsigned char* text, size_t end) {
  static const char* const MARKERS[] = {"1/2-1/2", "1-0", "0-1", "1/2", "*"};
  for (const char* marker : MARKERS) {
    const size_t length = std::strlen(marker);
    if (end >= length && std::memcmp(text + end - length, marker, length) == 0 &&
        (end == length || separates(text[end - length - 1]))) {
      return length;
    }
  }
  return 0;
}

// The end of the text once blanks and closed comments at its end are passed over.
size_t meaningful_end(const unsigned char* text, size_t size) {
  size_t end = size;
  for (;;) {
    while (end > 0 && is_blank(text[end - 1])) --end;
    if (end == 0 || text[end - 1] != '}') return end;
    const void* open = nullptr;
    for (size_t at = end - 1; at > 0 && !open; --at) {
      if (text[at - 1] == '{') open = text + at - 1;
    }
    if (!open) return end;  // a comment whose start is not held: judged as it stands
    end = size_t(static_cast<const unsigned char*>(open) - text);
  }
}

// pread of size bytes at offset, repeated for short reads. Returns the bytes read.
size_t pread_fully(int fd, unsigned char* out, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, out + done, size - done, offset + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  return done;
}

// The line feeds of the file on fd in [from, to).
uint64_t file_line_feeds(int fd, off_t from, off_t to) {
  std::vector<unsigned char> block(size_t(1) << 20);
  uint64_t feeds = 0;
  for (off_t at = from; at < to;) {
    const size_t want = size_t(std::min<off_t>(to - at, off_t(block.size())));
    const size_t n = pread_fully(fd, block.data(), want, at);
    if (n == 0) break;
    feeds += count_line_feeds(block.data(), block.data() + n);
    at += off_t(n);
  }
  return feeds;
}

// The run of zero bytes of the file on fd, within [from, to), that holds the zero byte at `at`:
// its first byte and its end.
void zero_run_around(int fd, off_t from, off_t to, off_t at, off_t& first, off_t& end) {
  constexpr off_t STEP = off_t(64) << 10;
  std::vector<unsigned char> block(STEP);
  first = at;
  while (first > from) {
    const off_t start = std::max(from, first - STEP);
    const size_t n = pread_fully(fd, block.data(), size_t(first - start), start);
    if (n != size_t(first - start)) break;
    size_t i = n;
    while (i > 0 && block[i - 1] == 0) --i;
    first = start + off_t(i);
    if (i > 0) break;
  }
  end = at;
  while (end < to) {
    const size_t n = pread_fully(fd, block.data(), size_t(std::min(STEP, to - end)), end);
    if (n == 0) break;
    size_t i = 0;
    while (i < n && block[i] == 0) ++i;
    end += off_t(i);
    if (i < n) break;
  }
}

}  // namespace

bool ends_inside_game(const unsigned char* text, size_t size, size_t& game_start) {
  game_start = SIZE_MAX;
  const size_t end = meaningful_end(text, size);
  if (end == 0 || marker_before(text, end) > 0) return false;
  // The last result marker that stands as a token, and the first byte after it not blank.
  for (size_t at = end - 1; at > 0; --at) {
    if (!separates(text[at]) || marker_before(text, at) == 0) continue;
    size_t start = at;
    while (start < end && is_blank(text[start])) ++start;
    game_start = start;
    break;
  }
  return true;
}

void TextWatch::see(const unsigned char* data, size_t size) {
  if (size >= TAIL_SIZE) {
    std::memcpy(tail_.data(), data + size - TAIL_SIZE, TAIL_SIZE);
    tail_size_ = TAIL_SIZE;
  } else {
    if (tail_size_ + size > tail_.size()) {
      const size_t keep = TAIL_SIZE - size;
      std::memmove(tail_.data(), tail_.data() + tail_size_ - keep, keep);
      tail_size_ = keep;
    }
    std::memcpy(tail_.data() + tail_size_, data, size);
    tail_size_ += size;
  }
  // Zero bytes are looked for by memchr; the lines are counted up to each run's start.
  const unsigned char* p = data;
  const unsigned char* const end = data + size;
  const unsigned char* counted = data;
  uint64_t feeds = feeds_;
  while (p < end) {
    if (zero_run_ == 0) {
      p = static_cast<const unsigned char*>(std::memchr(p, 0, size_t(end - p)));
      if (!p) break;
      feeds += count_line_feeds(counted, p);
      counted = p;
      zero_from_ = offset_ + uint64_t(p - data);
      zero_from_line_ = feeds + 1;
    }
    const unsigned char* q = p;
    for (uint64_t word; end - q >= 8 && (std::memcpy(&word, q, 8), word == 0);) q += 8;
    while (q < end && *q == 0) ++q;
    zero_run_ += uint64_t(q - p);
    p = q;
    if (q == end) break;
    if (zero_run_ >= ZERO_RUN_NOTE && zeros_.zero_runs++ == 0) {
      zeros_.zero_bytes = zero_run_;
      zeros_.zero_offset = zero_from_;
      zeros_.zero_line = zero_from_line_;
    }
    zero_run_ = 0;
  }
  feeds_ = feeds + count_line_feeds(counted, end);
  offset_ += size;
}

TextEndNotes TextWatch::notes() const {
  TextEndNotes notes = zeros_;
  if (zero_run_ >= ZERO_RUN_NOTE && notes.zero_runs++ == 0) {
    notes.zero_bytes = zero_run_;
    notes.zero_offset = zero_from_;
    notes.zero_line = zero_from_line_;
  }
  const unsigned char* tail = tail_.data();
  size_t game_start;
  if (ends_inside_game(tail, tail_size_, game_start)) {
    notes.cut = true;
    const size_t last = meaningful_end(tail, tail_size_) - 1;
    notes.cut_line = feeds_ + 1 - count_line_feeds(tail + last, tail + tail_size_);
    if (game_start != SIZE_MAX) {
      notes.cut_game_line = feeds_ + 1 - count_line_feeds(tail + game_start, tail + tail_size_);
    }
  }
  return notes;
}

TextEndNotes regular_file_notes(int fd, off_t from) {
  TextEndNotes notes;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= from) return notes;
  const off_t size = st.st_size;
  const off_t tail_from = std::max(from, size - off_t(TAIL_SIZE));
  std::vector<unsigned char> tail(size_t(size - tail_from));
  const size_t held = pread_fully(fd, tail.data(), tail.size(), tail_from);
  size_t game_start;
  if (ends_inside_game(tail.data(), held, game_start)) {
    notes.cut = true;
    const uint64_t before = file_line_feeds(fd, from, tail_from);
    const size_t last = meaningful_end(tail.data(), held) - 1;
    notes.cut_line = before + count_line_feeds(tail.data(), tail.data() + last) + 1;
    if (game_start != SIZE_MAX) {
      notes.cut_game_line = before + count_line_feeds(tail.data(), tail.data() + game_start) + 1;
    }
  }
  // Any run of ZERO_RUN_NOTE bytes holds one of the bytes sampled.
  constexpr off_t SAMPLE_STEP = off_t(ZERO_RUN_NOTE / 2);
  for (off_t at = from + SAMPLE_STEP - 1; at < size; at += SAMPLE_STEP) {
    unsigned char byte;
    if (pread_fully(fd, &byte, 1, at) != 1) break;
    if (byte != 0) continue;
    off_t first, end;
    zero_run_around(fd, from, size, at, first, end);
    if (uint64_t(end - first) >= ZERO_RUN_NOTE && notes.zero_runs++ == 0) {
      notes.zero_bytes = uint64_t(end - first);
      notes.zero_offset = uint64_t(first - from);
      notes.zero_line = file_line_feeds(fd, from, first) + 1;
    }
    at = std::max(at, end - 1);
  }
  return notes;
}

std::vector<std::string> text_end_messages(const TextEndNotes& notes, const std::string& name) {
  std::vector<std::string> lines;
  const std::string prefix = name.empty() ? "" : name + ": ";
  if (notes.cut) {
    std::string line =
        name.empty() ? std::string("the input ends inside ") : name + " ends inside ";
    line += notes.cut_game_line != 0
                ? "the game begun at line " + std::to_string(notes.cut_game_line) + ","
                : std::string("a game,");
    line +=
        " at line " + std::to_string(notes.cut_line) + ", before its result: it looks cut short";
    lines.push_back(line);
  }
  if (notes.zero_runs > 0) {
    std::string line = prefix + std::to_string(notes.zero_bytes) + " zero bytes from line " +
                       std::to_string(notes.zero_line) + " on (byte " +
                       std::to_string(notes.zero_offset) + "), which no PGN text holds";
    if (notes.zero_runs > 1) {
      line += ", and " + std::to_string(notes.zero_runs - 1) + " more such runs";
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace book
