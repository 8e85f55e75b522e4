// SPDX-License-Identifier: MIT
// Book merge. Both inputs are sorted without duplicates, so one pass of set union gives the
// merged book; the writing goes through the book builder's own safe writer.
#include "inspect/book_merge.h"

namespace inspect {

book::BookWriteResult check_merged_book_writable(const char* path, book::BookKind kind) {
  const book::BookPath where = book::split_book_path(path);
  return book::check_book_writable(where.dir.c_str(), where.name.c_str(), kind);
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

book::BookWriteResult write_merged_polyglot_book(const char* path, const PolyglotBook& a,
                                                 const PolyglotBook& b,
                                                 PolyglotMergeCounts& counts) {
  const book::BookPath where = book::split_book_path(path);
  return book::write_book_with(where.dir.c_str(), where.name.c_str(), [&](std::FILE* f) {
    bool ok = true;
    counts = merge_polyglot_books(a, b, [&](const book::PolyglotEntry& e) {
      unsigned char bytes[book::POLYGLOT_ENTRY_SIZE];
      book::encode_polyglot_entry(e, bytes);
      ok = ok && std::fwrite(bytes, 1, sizeof bytes, f) == sizeof bytes;
    });
    return ok;
  });
}

}  // namespace inspect
