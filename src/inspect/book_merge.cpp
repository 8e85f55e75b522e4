// SPDX-License-Identifier: MIT
// Book merge. Both inputs are sorted without duplicates, so one pass of set union gives the
// merged book; the writing goes through the book builder's own safe writer.
#include "inspect/book_merge.h"

namespace inspect {

book::BookWriteResult check_merged_book_writable(const char* path) {
  const book::BookPath where = book::split_book_path(path);
  return book::check_book_writable(where.dir.c_str(), where.name.c_str(), book::BookKind::OWN);
}

book::BookWriteResult write_merged_book(const char* path, const Book& a, const Book& b,
                                        uint64_t& count, MergeFault& fault) {
  const book::BookPath where = book::split_book_path(path);
  count = 0;
  return book::write_book_with(where.dir.c_str(), where.name.c_str(), [&](std::FILE* f) {
    bool ok = true;
    count = merge_books(
        a, b, [&](const BookRecord& r) { ok = ok && book::write_book_record(f, r); }, fault);
    return ok && fault.book < 0;
  });
}

}  // namespace inspect
