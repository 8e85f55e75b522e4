// SPDX-License-Identifier: MIT
// merge: the union of two kestrum books, or of two polyglot books with their weights added,
// written through a temporary file.
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "book/output/book_format.h"
#include "inspect/book_check.h"
#include "inspect/book_merge.h"
#include "inspect/command_books.h"
#include "inspect/commands.h"

namespace inspect {

namespace {

// Loads a book for merge. Returns 1 when it is whole (no partial record or entry), else 0 after
// saying why; polyglot says whether it is read as a polyglot book.
int load_book_to_merge(const Options& options, const char* path, Book& book, bool& polyglot) {
  if (!load_book(path, book)) return 0;
  polyglot = options.polyglot || reads_as_polyglot(book);
  const int trailing =
      polyglot ? int(book.file_size() % book::POLYGLOT_ENTRY_SIZE) : book.trailing_bytes();
  if (trailing == 0) return 1;
  if (polyglot) {
    PolyglotBook view;
    view.view(book.bytes(), book.file_size());
    print_polyglot_fault(stderr, path, view, BookFault{BookFaultKind::PARTIAL_RECORD, view.size()});
  } else {
    print_fault(stderr, path, book, BookFault{BookFaultKind::PARTIAL_RECORD, book.size()}, false);
  }
  return 0;
}

// Says why the merge's output cannot be written. Returns the exit status.
int report_merge_write_failure(book::BookWriteResult result, const char* path,
                               book::BookKind kind) {
  const int reason = errno;
  error("cannot %s book file %s: %s\n",
        result == book::BookWriteResult::CANNOT_CREATE ? "create" : "write", path,
        book::book_write_reason(result, reason, kind));
  return EXIT_NOT_FOUND_OR_BAD_FILE;
}

// The merge of two polyglot books, each checked whole first.
int merge_polyglot(const Options& options, const Book& a, const Book& b) {
  PolyglotBook books[2];
  books[0].view(a.bytes(), a.file_size());
  books[1].view(b.bytes(), b.file_size());
  for (int k = 0; k < 2; ++k) {
    const BookFault fault = check_polyglot_book(books[k]);
    if (fault.kind == BookFaultKind::NONE) continue;
    print_polyglot_fault(stderr, options.merge_inputs[k], books[k], fault);
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  PolyglotMergeCounts counts;
  const book::BookWriteResult written =
      write_merged_polyglot_book(options.merge_output, books[0], books[1], counts);
  if (written != book::BookWriteResult::OK) {
    return report_merge_write_failure(written, options.merge_output, book::BookKind::POLYGLOT);
  }
  std::printf("%s: %llu entries (%llu from %s, %llu from %s, %llu in both, their weights added)\n",
              options.merge_output, ull(counts.entries), ull(books[0].size()),
              options.merge_inputs[0], ull(books[1].size()), options.merge_inputs[1],
              ull(counts.both));
  return EXIT_DONE;
}

}  // namespace

int run_merge(const Options& options) {
  // What the output's name holds, but for its content, is told before the books are read.
  book::BookWriteResult writable =
      check_merged_book_writable(options.merge_output, book::BookKind::NOT_A_BOOK);
  if (writable != book::BookWriteResult::OK) {
    return report_merge_write_failure(writable, options.merge_output, book::BookKind::OWN);
  }
  Book a;
  Book b;
  bool polyglot[2] = {false, false};
  if (!load_book_to_merge(options, options.merge_inputs[0], a, polyglot[0]) ||
      !load_book_to_merge(options, options.merge_inputs[1], b, polyglot[1])) {
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  // An empty book is a book of either format.
  if (a.file_size() == 0) polyglot[0] = polyglot[1];
  if (b.file_size() == 0) polyglot[1] = polyglot[0];
  if (polyglot[0] != polyglot[1]) {
    const int k = polyglot[0] ? 0 : 1;
    error(
        "book file %s is a polyglot book and %s a kestrum book: merge takes two books of one "
        "format\n",
        options.merge_inputs[k], options.merge_inputs[1 - k]);
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  const book::BookKind kind = polyglot[0] ? book::BookKind::POLYGLOT : book::BookKind::OWN;
  // The output may be one of the inputs, which is a book of the kind.
  writable = check_merged_book_writable(options.merge_output, kind);
  if (writable != book::BookWriteResult::OK) {
    return report_merge_write_failure(writable, options.merge_output, kind);
  }
  if (polyglot[0]) return merge_polyglot(options, a, b);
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
    return report_merge_write_failure(written, options.merge_output, kind);
  }
  std::printf("%s: %llu records (%llu from %s, %llu from %s, %llu in both)\n", options.merge_output,
              ull(merged), ull(a.size()), options.merge_inputs[0], ull(b.size()),
              options.merge_inputs[1], ull(a.size() + b.size() - merged));
  return EXIT_DONE;
}

}  // namespace inspect
