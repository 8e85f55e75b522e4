// Book reader: a whole book file held in memory as decoded records, and the lookup of a
// position's records by bisection, as an engine reads its book without an index.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "book/book_file.h"

namespace inspect {

struct BookRecord {
  uint32_t key;
  uint16_t move_code;
};

inline bool operator==(const BookRecord& a, const BookRecord& b) {
  return a.key == b.key && a.move_code == b.move_code;
}
// The book order: key, then move code, both unsigned.
inline bool operator<(const BookRecord& a, const BookRecord& b) {
  return a.key != b.key ? a.key < b.key : a.move_code < b.move_code;
}

// Decodes the six bytes of a record: key, then move code, each least significant byte first.
BookRecord decode_book_record(const unsigned char in[book::BOOK_RECORD_SIZE]);

// The records of one key: indexes [first, first + count) of the book; count 0 when absent.
struct BookRange {
  uint64_t first;
  uint64_t count;
};

enum class LoadResult { OK, CANNOT_OPEN, CANNOT_READ };

class Book {
 public:
  // Reads the file at path whole. Bytes after the last whole record are not decoded, only
  // counted in trailing_bytes(). On CANNOT_OPEN or CANNOT_READ, errno tells why and the book is
  // left empty.
  LoadResult load(const char* path);

  // Takes records from memory instead of a file.
  void assign(std::vector<BookRecord> records) {
    records_ = std::move(records);
    trailing_bytes_ = 0;
  }

  // Finds the records of key: bisection lands on any of them, then steps back to the first.
  // Requires: the records are in ascending key order (check_book finds no fault).
  BookRange find(uint32_t key) const;

  const std::vector<BookRecord>& records() const { return records_; }
  uint64_t size() const { return records_.size(); }
  // Bytes after the last whole record: 0 in a well-formed book.
  int trailing_bytes() const { return trailing_bytes_; }
  uint64_t file_size() const { return records_.size() * book::BOOK_RECORD_SIZE + trailing_bytes_; }

 private:
  std::vector<BookRecord> records_;
  int trailing_bytes_ = 0;
};

}  // namespace inspect
