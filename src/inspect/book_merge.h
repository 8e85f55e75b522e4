// Book merge: the union of two books, and its writing as a new book file.
#pragma once

#include <vector>

#include "book/book_file.h"
#include "inspect/book_reader.h"

namespace inspect {

// The records of a and b together, in book order, each (key, move code) once.
// Requires: a and b are well-formed.
std::vector<BookRecord> merge_books(const Book& a, const Book& b);

// Writes records as the book file at path the way kestrum writes its book: into a temporary file
// in the same directory, renamed over path once complete, so that a file already at path stays
// intact on any failure. A path without a directory part names a file in the current directory.
book::BookWriteResult write_book_records(const char* path, const std::vector<BookRecord>& records);

}  // namespace inspect
