// SPDX-License-Identifier: MIT
// The book a run's cells make: the writer chosen by the kind of cell, sbook.morvane's records or
// a polyglot book's entries.
#pragma once

#include <cstdint>

#include "book/cells/cell.h"
#include "book/output/book_output.h"

namespace book {

// Writes cells [0, count), as the end of a build leaves them, as the book `name` in `dir`,
// safely as write_book_with does: Cells as sbook.morvane's records; PolyglotCells as a polyglot
// book, or with own_keys (cells that hold the own format's keys, see own_key_cell_key) as
// sbook.morvane's records; FirstMetCells as a polyglot book that keeps every move.
// Requires: own_keys only for PolyglotCells.
BookWriteResult write_run_book(const char* dir, const char* name, const Cell* cells, uint64_t count,
                               bool own_keys);
BookWriteResult write_run_book(const char* dir, const char* name, const PolyglotCell* cells,
                               uint64_t count, bool own_keys);
BookWriteResult write_run_book(const char* dir, const char* name, const FirstMetCell* cells,
                               uint64_t count, bool own_keys);

}  // namespace book
