// Book merge: the union of two books, and its writing as a new book file.
#pragma once

#include <cstdint>

#include "book/book_format.h"
#include "inspect/book_reader.h"

namespace inspect {

// Calls out(record) for each record of a and b together, in book order, each (key, move code)
// once, and returns their number.
// Requires: a and b are well-formed.
template <class Out>
uint64_t merge_books(const Book& a, const Book& b, Out&& out) {
  uint64_t i = 0;
  uint64_t j = 0;
  uint64_t count = 0;
  for (; i < a.size() || j < b.size(); ++count) {
    if (j == b.size() || (i < a.size() && a.record(i) < b.record(j))) {
      out(a.record(i++));
    } else if (i == a.size() || b.record(j) < a.record(i)) {
      out(b.record(j++));
    } else {
      out(a.record(i++));
      ++j;
    }
  }
  return count;
}

// Whether the output at path could be written now (book::check_book_writable): run before the
// books are read, so that a FIFO, a device or an unwritable directory is refused first.
book::BookWriteResult check_merged_book_writable(const char* path);

// Writes the union of a and b as the book file at path the way kestrum writes its book: into a
// temporary file in the same directory, renamed over path once complete, so that a file already
// at path stays intact on any failure. A path without a directory part names a file in the
// current directory. The records are written as they are merged, never held in memory; count
// receives their number.
// Requires: a and b are well-formed.
book::BookWriteResult write_merged_book(const char* path, const Book& a, const Book& b,
                                        uint64_t& count);

}  // namespace inspect
