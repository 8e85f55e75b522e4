// Polyglot book reader: the 16-byte big-endian entries of a polyglot opening book (.bin), read in
// place from the bytes of a mapped file, and the lookup of a position's entries by bisection.
#pragma once

#include <cstdint>
#include <vector>

#include "book/polyglot_book.h"
#include "inspect/book_reader.h"

namespace inspect {

class PolyglotBook {
 public:
  // Reads the bytes of a book file in place; they must outlive the book's use of them.
  void view(const unsigned char* bytes, uint64_t size) {
    bytes_ = bytes;
    file_size_ = size;
  }
  // Takes entries from memory instead (tests).
  void assign(const std::vector<book::PolyglotEntry>& entries);

  // Finds the entries of key.
  // Requires: the keys are in ascending order (check_polyglot_book finds no fault).
  BookRange find(uint64_t key) const {
    return find_key_run(size(), key, [this](uint64_t i) { return this->key(i); });
  }

  // Requires: i < size().
  book::PolyglotEntry entry(uint64_t i) const {
    return book::decode_polyglot_entry(bytes_ + i * ENTRY);
  }
  uint64_t key(uint64_t i) const;
  uint64_t size() const { return file_size_ / ENTRY; }
  // Bytes after the last whole entry: 0 in a well-formed book.
  int trailing_bytes() const { return int(file_size_ % ENTRY); }
  uint64_t file_size() const { return file_size_; }
  const unsigned char* bytes() const { return bytes_; }

 private:
  static constexpr uint64_t ENTRY = book::POLYGLOT_ENTRY_SIZE;
  const unsigned char* bytes_ = nullptr;
  uint64_t file_size_ = 0;
  std::vector<unsigned char> owned_;  // the bytes of assign
};

// Whether a file of these bytes reads as a polyglot book: at least one entry, whole entries only,
// their keys in ascending order.
bool looks_like_polyglot(const unsigned char* bytes, uint64_t size);

}  // namespace inspect
