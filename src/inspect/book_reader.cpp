// Book reader. The file is read in blocks of whole records; a record split across two blocks is
// carried over, so only the true end of the file can leave trailing bytes.
#include "inspect/book_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace inspect {

BookRecord decode_book_record(const unsigned char in[book::BOOK_RECORD_SIZE]) {
  const uint32_t key =
      uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
  return BookRecord{key, uint16_t(in[4] | in[5] << 8)};
}

LoadResult Book::load(const char* path) {
  records_.clear();
  trailing_bytes_ = 0;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return LoadResult::CANNOT_OPEN;

  unsigned char block[book::BOOK_RECORD_SIZE * 4096];
  size_t held = 0;  // bytes at the start of block not decoded yet, fewer than one record
  bool read_error = false;
  for (;;) {
    const size_t got = std::fread(block + held, 1, sizeof block - held, f);
    held += got;
    size_t at = 0;
    for (; held - at >= size_t(book::BOOK_RECORD_SIZE); at += book::BOOK_RECORD_SIZE) {
      records_.push_back(decode_book_record(block + at));
    }
    std::memmove(block, block + at, held - at);
    held -= at;
    if (got == 0) {
      read_error = std::ferror(f) != 0;
      break;
    }
  }
  const int read_errno = errno;
  const bool close_error = std::fclose(f) != 0;
  if (read_error || close_error) {
    // The first failure is the one to report.
    if (read_error) errno = read_errno;
    records_.clear();
    return LoadResult::CANNOT_READ;
  }
  trailing_bytes_ = int(held);
  return LoadResult::OK;
}

BookRange Book::find(uint32_t key) const {
  const uint64_t n = records_.size();
  // The first and last records hold the smallest and largest key: two reads rule out a key
  // outside that range.
  if (n == 0 || key < records_[0].key || key > records_[n - 1].key) return BookRange{0, 0};
  uint64_t low = 0;
  uint64_t high = n;  // the key, if present, lies in [low, high)
  while (low < high) {
    const uint64_t mid = low + (high - low) / 2;
    if (records_[mid].key < key) {
      low = mid + 1;
    } else if (records_[mid].key > key) {
      high = mid;
    } else {
      uint64_t first = mid;
      while (first > 0 && records_[first - 1].key == key) --first;
      uint64_t end = mid + 1;
      while (end < n && records_[end].key == key) ++end;
      return BookRange{first, end - first};
    }
  }
  return BookRange{low, 0};
}

}  // namespace inspect
