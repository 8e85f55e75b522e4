// Book merge. Both inputs are sorted without duplicates, so one pass of set union gives the
// merged book; the writing goes through the book builder's own safe writer.
#include "inspect/book_merge.h"

#include <string>

namespace inspect {

book::BookWriteResult write_merged_book(const char* path, const Book& a, const Book& b,
                                        uint64_t& count, MergeFault& fault) {
  const std::string full(path);
  const size_t slash = full.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : full.substr(0, slash);
  const std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
  count = 0;
  return book::write_book_with(dir.c_str(), name.c_str(), [&](std::FILE* f) {
    bool ok = true;
    count = merge_books(
        a, b, [&](const BookRecord& r) { ok = ok && book::write_book_record(f, r); }, fault);
    return ok && fault.book < 0;
  });
}

}  // namespace inspect
