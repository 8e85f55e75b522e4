// SPDX-License-Identifier: MIT
// verify: checks the whole book's format and prints its first fault, or ok.
#include <cstdio>

#include "inspect/book_check.h"
#include "inspect/command_books.h"
#include "inspect/commands.h"

namespace inspect {

// Loads the book, lets read_as_polyglot settle its format, and runs that format's checker, whose
// fault has kind NONE when nothing is wrong. The fault goes to standard output, being the
// command's result. A failed load and a faulty book share one exit status; only a faultless book
// gives EXIT_DONE.
int run_verify(const Options& options) {
  Book book;
  if (!load_book(options.book_path, book)) return EXIT_NOT_FOUND_OR_BAD_FILE;
  PolyglotBook polyglot;
  if (read_as_polyglot(options, book, polyglot)) {
    const BookFault fault = check_polyglot_book(polyglot);
    if (fault.kind != BookFaultKind::NONE) {
      print_polyglot_fault(stdout, options.book_path, polyglot, fault);
      return EXIT_NOT_FOUND_OR_BAD_FILE;
    }
    std::printf("ok (polyglot book)\n");
    return EXIT_DONE;
  }
  const BookFault fault = check_book(book);
  if (fault.kind != BookFaultKind::NONE) {
    print_fault(stdout, options.book_path, book, fault);
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  std::printf("ok\n");
  return EXIT_DONE;
}

}  // namespace inspect
