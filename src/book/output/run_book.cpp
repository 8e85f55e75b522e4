// SPDX-License-Identifier: MIT
// The book a run's cells make.
#include "book/output/run_book.h"

#include <cassert>
#include <cstdio>

#include "book/output/book_format.h"
#include "book/output/polyglot_book.h"

namespace book {

// The type of the cell pointer picks the writer at compile time; own_keys chooses between two
// formats only for PolyglotCells, and the writer's result is returned unchanged.
BookWriteResult write_run_book(const char* dir, const char* name, const Cell* cells, uint64_t count,
                               [[maybe_unused]] bool own_keys) {
  // Compiled out under NDEBUG, where a true own_keys would be ignored, hence the maybe_unused.
  assert(!own_keys);
  return write_book(dir, name, cells, count);
}

BookWriteResult write_run_book(const char* dir, const char* name, const PolyglotCell* cells,
                               uint64_t count, bool own_keys) {
  if (!own_keys) return write_polyglot_book(dir, name, cells, count);
  return write_book_with(dir, name, [cells, count](std::FILE* f) {
    for (uint64_t i = 0; i < count; ++i) {
      // Records keep the order of the cells, and the first failed write ends the loop with false;
      // a count of 0 writes none and returns true.
      if (!write_book_record(f, BookRecord{own_key_of(cells[i]), cells[i].move_code})) {
        return false;
      }
    }
    return true;
  });
}

BookWriteResult write_run_book(const char* dir, const char* name, const FirstMetCell* cells,
                               uint64_t count, [[maybe_unused]] bool own_keys) {
  assert(!own_keys);
  return write_polyglot_book(dir, name, cells, count);
}

}  // namespace book
