// SPDX-License-Identifier: MIT
// Polyglot book reader: the 16-byte big-endian entries of a polyglot opening book (.bin), read in
// place from the bytes of a mapped file, and the lookup of a position's entries by bisection.
#pragma once

#include <cassert>
#include <cstdint>
#include <vector>

#include "book/output/polyglot_book.h"
#include "inspect/book_reader.h"

namespace inspect {

class PolyglotBook {
 public:
  // Reads the bytes of a book file in place; they must outlive the book's use of them.
  void view(const unsigned char* bytes, uint64_t size) {
    bytes_ = bytes;
    file_size_ = size;
    path_fault_ = BookFault{BookFaultKind::NONE, 0};
  }
  // Takes entries from memory instead (tests).
  void assign(const std::vector<book::PolyglotEntry>& entries);

  // Finds the entries of key by a bisection that checks what it reads (find_checked_key_run),
  // and that no move of key comes twice. The first fault met is kept (path_fault()), and from
  // then on every find answers no entries. Not safe for threads.
  BookRange find(uint64_t key) const;
  // NONE until a find meets a fault.
  const BookFault& path_fault() const { return path_fault_; }

  // Requires: i < size().
  book::PolyglotEntry entry(uint64_t i) const {
    assert(i < size());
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
  mutable BookFault path_fault_{BookFaultKind::NONE, 0};
};

// BAD_POLYGLOT_MOVE for a move with equal from and to squares, a promotion field above 4 or its
// top bit set, else NONE.
BookFaultKind polyglot_move_fault(uint16_t move);

}  // namespace inspect
