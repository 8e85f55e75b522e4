// SPDX-License-Identifier: MIT
// merge: the union of two kestrum books, written through a temporary file.
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "book/output/book_format.h"
#include "inspect/book_merge.h"
#include "inspect/command_books.h"
#include "inspect/commands.h"

namespace inspect {

namespace {

// Loads a book for merge, which takes kestrum books only. Returns 1 when it is a well-formed
// kestrum book, else 0 after saying why.
int load_book_to_merge(const char* path, Book& book) {
  if (!load_book(path, book)) return 0;
  if (reads_as_polyglot(book)) {
    error("book file %s is a polyglot book: merge takes kestrum books only\n", path);
    return 0;
  }
  if (book.trailing_bytes() == 0) return 1;
  print_fault(stderr, path, book, BookFault{BookFaultKind::PARTIAL_RECORD, book.size()}, false);
  return 0;
}

// Says why the merge's output cannot be written. Returns the exit status.
int report_merge_write_failure(book::BookWriteResult result, const char* path) {
  const int reason = errno;
  error("cannot %s book file %s: %s\n",
        result == book::BookWriteResult::CANNOT_CREATE ? "create" : "write", path,
        book::book_write_reason(result, reason));
  return EXIT_NOT_FOUND_OR_BAD_FILE;
}

}  // namespace

int run_merge(const Options& options) {
  const book::BookWriteResult writable = check_merged_book_writable(options.merge_output);
  if (writable != book::BookWriteResult::OK) {
    return report_merge_write_failure(writable, options.merge_output);
  }
  Book a;
  Book b;
  if (!load_book_to_merge(options.merge_inputs[0], a) ||
      !load_book_to_merge(options.merge_inputs[1], b)) {
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  uint64_t merged = 0;
  MergeFault fault;
  const book::BookWriteResult written =
      write_merged_book(options.merge_output, a, b, merged, fault);
  if (fault.book >= 0) {
    print_fault(stderr, options.merge_inputs[fault.book], fault.book == 0 ? a : b, fault.fault,
                false);
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  if (written != book::BookWriteResult::OK) {
    return report_merge_write_failure(written, options.merge_output);
  }
  std::printf("%s: %llu records (%llu from %s, %llu from %s, %llu in both)\n", options.merge_output,
              ull(merged), ull(a.size()), options.merge_inputs[0], ull(b.size()),
              options.merge_inputs[1], ull(a.size() + b.size() - merged));
  return EXIT_DONE;
}

}  // namespace inspect
