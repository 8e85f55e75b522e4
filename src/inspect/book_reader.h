// Book reader: a book file mapped into memory and read in place, record by record, and the
// lookup of a position's records by bisection, as an engine reads its book without an index.
#pragma once

#include <cstdint>
#include <vector>

#include "book/book_format.h"

namespace inspect {

// Records and their decoding are those of the book format.
using book::BookRecord;
using book::decode_book_record;

// The records of one key: indexes [first, first + count) of the book; count 0 when absent.
struct BookRange {
  uint64_t first;
  uint64_t count;
};

// Finds the run of key among n keys in ascending order, key_at(i) giving the i-th: bisection lands
// on any of them, then steps back to the first.
template <class Key, class KeyAt>
BookRange find_key_run(uint64_t n, Key key, const KeyAt& key_at) {
  // The first and last keys are the smallest and largest: two reads rule out a key outside them.
  if (n == 0 || key < key_at(0) || key > key_at(n - 1)) return BookRange{0, 0};
  uint64_t low = 0;
  uint64_t high = n;  // the key, if present, lies in [low, high)
  while (low < high) {
    const uint64_t mid = low + (high - low) / 2;
    const Key at = key_at(mid);
    if (at < key) {
      low = mid + 1;
    } else if (key < at) {
      high = mid;
    } else {
      uint64_t first = mid;
      while (first > 0 && key_at(first - 1) == key) --first;
      uint64_t end = mid + 1;
      while (end < n && key_at(end) == key) ++end;
      return BookRange{first, end - first};
    }
  }
  return BookRange{low, 0};
}

// The largest book file that load takes: 4 GiB, some 715 million records, far beyond any book
// kestrum builds, and still a size that maps comfortably.
constexpr uint64_t MAX_BOOK_FILE_SIZE = uint64_t(1) << 32;

enum class LoadResult {
  OK,
  CANNOT_OPEN,  // errno tells why
  CANNOT_READ,  // errno tells why
  NOT_A_FILE,   // a directory, device, FIFO or socket: not a regular file
  TOO_LARGE,    // more than MAX_BOOK_FILE_SIZE bytes
};

class Book {
 public:
  Book() = default;
  ~Book() { release(); }
  Book(const Book&) = delete;
  Book& operator=(const Book&) = delete;

  // Maps the regular file at path read-only; records are decoded when they are read, so memory
  // holds no copy of the book. A FIFO or device is refused without reading from it (the open
  // does not wait for a writer). Bytes after the last whole record are counted in
  // trailing_bytes(). On any result but OK the book is left empty. Should the file be shortened
  // while it is mapped, reading a page it no longer has ends the process with a message that
  // names path, which must outlive the mapping, and status 1.
  LoadResult load(const char* path);

  // Takes records from memory instead of a file (tests, merges of records at hand).
  void assign(const std::vector<BookRecord>& records);
  // Takes the bytes of a book file from memory; they must outlive the book's use of them.
  void view(const unsigned char* bytes, uint64_t size);

  // Finds the records of key: bisection lands on any of them, then steps back to the first.
  // Requires: the records are in ascending key order (check_book finds no fault).
  BookRange find(uint32_t key) const;

  // Requires: i < size().
  BookRecord record(uint64_t i) const { return decode_book_record(bytes_ + i * RECORD); }
  uint32_t key(uint64_t i) const { return record(i).key; }
  uint64_t size() const { return file_size_ / RECORD; }
  // Bytes after the last whole record: 0 in a well-formed book.
  int trailing_bytes() const { return int(file_size_ % RECORD); }
  uint64_t file_size() const { return file_size_; }
  // The bytes of the file, for reading them in another format.
  const unsigned char* bytes() const { return bytes_; }

 private:
  static constexpr uint64_t RECORD = book::BOOK_RECORD_SIZE;
  void release();

  const unsigned char* bytes_ = nullptr;
  uint64_t file_size_ = 0;
  void* mapping_ = nullptr;           // the mapped file, unmapped on release
  int mapped_slot_ = -1;              // its place among the mappings a bus error is told of
  std::vector<unsigned char> owned_;  // the bytes of assign
};

}  // namespace inspect
