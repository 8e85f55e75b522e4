// Book merge. Both inputs are sorted without duplicates, so one pass of set union gives the
// merged book; the writing goes through the book builder's own safe writer.
#include "inspect/book_merge.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "book/cell_buffer.h"

namespace inspect {

std::vector<BookRecord> merge_books(const Book& a, const Book& b) {
  std::vector<BookRecord> merged;
  merged.reserve(a.size() + b.size());
  std::set_union(a.records().begin(), a.records().end(), b.records().begin(), b.records().end(),
                 std::back_inserter(merged));
  return merged;
}

book::BookWriteResult write_book_records(const char* path, const std::vector<BookRecord>& records) {
  // The book writer takes cells; a book record carries no weight.
  std::vector<book::Cell> cells;
  cells.reserve(records.size());
  for (const BookRecord& r : records) cells.push_back(book::Cell{r.key, 0, r.move_code});

  const std::string full(path);
  const size_t slash = full.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : full.substr(0, slash);
  const std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
  return book::write_book(dir.c_str(), name.c_str(), cells.data(), uint32_t(cells.size()));
}

}  // namespace inspect
