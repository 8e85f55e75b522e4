// SPDX-License-Identifier: MIT
// The book a command reads, and the texts of its faults.
#include "inspect/command_books.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "book/output/polyglot_book.h"
#include "inspect/commands.h"

namespace inspect {

// Turns a fault into one line of text, switching on its kind and decoding from the book only the
// records which that kind names. Each snprintf is bounded by FAULT_TEXT_SIZE, so a smaller out
// would be overrun. Record numbers in the text count from 0.
void describe_fault(const Book& book, const BookFault& fault, char* out) {
  const ull i = fault.index;
  // The record at fault and the one before; only read where the fault has them.
  const auto r = [&](uint64_t index) { return book.record(index); };
  switch (fault.kind) {
    case BookFaultKind::NONE: std::snprintf(out, FAULT_TEXT_SIZE, "no fault"); break;
    // The index here equals the number of whole records, so r(i) would break record()'s
    // precondition; only the byte count is given. With 6-byte records, a file of 20 bytes has
    // records 0 to 2 and yields "record 3 is incomplete: 2 bytes".
    case BookFaultKind::PARTIAL_RECORD:
      std::snprintf(out, FAULT_TEXT_SIZE,
                    "record %llu is incomplete: %d bytes after the last whole record", i,
                    book.trailing_bytes());
      break;
    case BookFaultKind::FROM_OFF_BOARD:
      std::snprintf(out, FAULT_TEXT_SIZE,
                    "record %llu: move code 0x%04x: from square off the board", i, r(i).move_code);
      break;
    case BookFaultKind::TO_OFF_BOARD:
      std::snprintf(out, FAULT_TEXT_SIZE, "record %llu: move code 0x%04x: to square off the board",
                    i, r(i).move_code);
      break;
    case BookFaultKind::BAD_CASTLING_CODE:
      std::snprintf(out, FAULT_TEXT_SIZE,
                    "record %llu: move code 0x%04x: castling codes are 0x1501 and 0x1502 only", i,
                    r(i).move_code);
      break;
    // For example, 0x1515 is a1 to a1, while 0x5151, from a7, stands for a promotion to a queen
    // and is no fault.
    case BookFaultKind::TO_OWN_SQUARE:
      std::snprintf(out, FAULT_TEXT_SIZE, "record %llu: move code 0x%04x: a move to its own square",
                    i, r(i).move_code);
      break;
    // Both records have the same key and move code, so these are printed once, from the later
    // record.
    case BookFaultKind::DUPLICATE:
      std::snprintf(out, FAULT_TEXT_SIZE,
                    "record %llu repeats record %llu (key 0x%08x, move code 0x%04x)", i,
                    ull(fault.other), r(i).key, r(i).move_code);
      break;
    // Key and move code are shown for both records, since with equal keys the move code alone
    // decides the order.
    case BookFaultKind::OUT_OF_ORDER:
      std::snprintf(out, FAULT_TEXT_SIZE,
                    "record %llu (key 0x%08x, move code 0x%04x) is below record %llu (key 0x%08x, "
                    "move code 0x%04x)",
                    i, r(i).key, r(i).move_code, ull(fault.other), r(fault.other).key,
                    r(fault.other).move_code);
      break;
    case BookFaultKind::BAD_POLYGLOT_MOVE: break;  // polyglot books only
  }
}

void describe_polyglot_fault(const PolyglotBook& book, const BookFault& fault, char* out) {
  const ull i = fault.index;
  const auto e = [&](uint64_t index) { return book.entry(index); };
  switch (fault.kind) {
    case BookFaultKind::PARTIAL_RECORD:
      std::snprintf(out, FAULT_TEXT_SIZE,
                    "entry %llu is incomplete: %d bytes after the last whole entry", i,
                    book.trailing_bytes());
      break;
    case BookFaultKind::BAD_POLYGLOT_MOVE:
      std::snprintf(out, FAULT_TEXT_SIZE, "entry %llu: move 0x%04x names no move", i, e(i).move);
      break;
    case BookFaultKind::DUPLICATE:
      std::snprintf(out, FAULT_TEXT_SIZE,
                    "entry %llu repeats entry %llu (key 0x%016llx, move 0x%04x)", i,
                    ull(fault.other), ull(e(i).key), e(i).move);
      break;
    // Only the keys are compared in this text: entries of one key may stand in any order of moves.
    case BookFaultKind::OUT_OF_ORDER:
      std::snprintf(out, FAULT_TEXT_SIZE,
                    "entry %llu (key 0x%016llx) is below entry %llu (key 0x%016llx)", i,
                    ull(e(i).key), ull(fault.other), ull(e(fault.other).key));
      break;
    default: std::snprintf(out, FAULT_TEXT_SIZE, "no fault"); break;
  }
}

void print_fault(std::FILE* out, const char* path, const Book& book, const BookFault& fault,
                 bool polyglot_hint) {
  char text[FAULT_TEXT_SIZE];
  describe_fault(book, fault, text);
  // Errors carry the program's name; verify's report does not.
  const char* name = out == stderr ? "kestrum-book: " : "";
  std::fprintf(out, "%sbook file %s is malformed: %s\n", name, path, text);
  // An empty file also divides evenly by the entry size, hence the test for size above 0. A size
  // such as 48 bytes fits both 6-byte records and 16-byte entries, so the hint is worded as a
  // condition.
  if (polyglot_hint && book.file_size() > 0 && book.file_size() % book::POLYGLOT_ENTRY_SIZE == 0) {
    std::fprintf(out, "%s(if it is a polyglot book, --polyglot reads it as one)\n", name);
  }
}

int load_book(const char* path, Book& book) {
  // The errno texts are fetched as arguments, before error() runs and could change errno.
  switch (book.load(path)) {
    case LoadResult::OK: return 1;
    case LoadResult::CANNOT_OPEN:
      error("cannot open book file %s: %s\n", path, std::strerror(errno));
      return 0;
    case LoadResult::CANNOT_READ:
      error("cannot read book file %s: %s\n", path, std::strerror(errno));
      return 0;
    case LoadResult::NOT_A_FILE: error("book file %s is not a regular file\n", path); return 0;
    case LoadResult::TOO_LARGE:
      error("book file %s is too large: a book has at most %llu bytes\n", path,
            ull(MAX_BOOK_FILE_SIZE));
      return 0;
  }
  return 0;
}

// The option is tested first, so --polyglot settles the matter without looking at the entries. The
// polyglot book borrows the bytes that book holds: book must stay loaded as long as polyglot is
// used. When the answer is false, polyglot is left untouched.
bool read_as_polyglot(const Options& options, const Book& book, PolyglotBook& polyglot) {
  const bool yes = options.polyglot || reads_as_polyglot(book);
  if (yes) polyglot.view(book.bytes(), book.file_size());
  return yes;
}

void print_polyglot_fault(std::FILE* out, const char* path, const PolyglotBook& book,
                          const BookFault& fault) {
  char text[FAULT_TEXT_SIZE];
  describe_polyglot_fault(book, fault, text);
  std::fprintf(out, "%spolyglot book file %s is malformed: %s\n",
               out == stderr ? "kestrum-book: " : "", path, text);
}

// Call this after the lookups: once a fault is kept, find answers no records, which looks the same
// as a position absent from the book. Each call prints the fault again, as nothing here clears it.
bool book_faulted(const char* path, const Book& book) {
  if (book.path_fault().kind == BookFaultKind::NONE) return false;
  print_fault(stderr, path, book, book.path_fault());
  return true;
}
bool book_faulted(const char* path, const PolyglotBook& book) {
  if (book.path_fault().kind == BookFaultKind::NONE) return false;
  print_polyglot_fault(stderr, path, book, book.path_fault());
  return true;
}

// is_polyglot is set only when loading succeeds, and tells the caller which of the two books to
// search.
int load_searchable_book(const Options& options, Book& book, PolyglotBook& polyglot,
                         bool& is_polyglot) {
  if (!load_book(options.book_path, book)) return 0;
  is_polyglot = read_as_polyglot(options, book, polyglot);
  return 1;
}

int load_checked_book(const Options& options, Book& book, PolyglotBook& polyglot,
                      bool& is_polyglot) {
  if (!load_searchable_book(options, book, polyglot, is_polyglot)) return 0;
  const BookFault fault = is_polyglot ? check_polyglot_book(polyglot) : check_book(book);
  if (fault.kind == BookFaultKind::NONE) return 1;
  // The fault's index counts entries in one format and records in the other, so it must be
  // described with the book that was checked.
  if (is_polyglot) {
    print_polyglot_fault(stderr, options.book_path, polyglot, fault);
  } else {
    print_fault(stderr, options.book_path, book, fault);
  }
  return 0;
}

}  // namespace inspect
