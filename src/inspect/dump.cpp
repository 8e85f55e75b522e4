// SPDX-License-Identifier: MIT
// dump: every record of the book, then its first fault, if it has one.
#include <cstdint>
#include <cstdio>
#include <string>

#include "book/output/book_format.h"
#include "book/output/polyglot_book.h"
#include "chess/position.h"
#include "inspect/command_books.h"
#include "inspect/commands.h"

namespace inspect {

namespace {

// "e4", or "--" for a byte that is no playing square.
void square_text(int sq, char out[3]) {
  // Squares come straight from the records and are printed before the book is checked, so a
  // damaged byte has to yield some text here.
  if (chess::on_board(sq)) {
    out[0] = char('a' + chess::square_file(sq));
    out[1] = char('1' + chess::square_rank(sq));
  } else {
    out[0] = out[1] = '-';
  }
  out[2] = '\0';
}

int run_polyglot_dump(const Options& options, const PolyglotBook& book) {
  // A reader that went away ends the listing: the rest could only fail too.
  for (uint64_t i = 0; i < book.size() && !std::ferror(stdout); ++i) {
    const book::PolyglotEntry e = book.entry(i);
    const book::PolyglotMove m = book::decode_polyglot_move(e.move);
    char from[3];
    char to[3];
    square_text(m.from, from);
    square_text(m.to, to);
    // The temporary string of the promotion letter lives until printf returns, so its c_str()
    // stays valid for the call.
    std::printf("%llu 0x%016llx 0x%04x %s %s%s %u %u\n", ull(i), ull(e.key), e.move, from, to,
                m.promotion ? std::string(1, " pnbrq"[m.promotion]).c_str() : "", e.weight,
                e.learn);
  }
  // The check comes after the listing so that a faulty book still shows its records. The fault
  // goes to standard error, which keeps standard output to records alone, and turns the exit
  // status to 1.
  const BookFault fault = check_polyglot_book(book);
  if (fault.kind == BookFaultKind::NONE) return EXIT_DONE;
  print_polyglot_fault(stderr, options.book_path, book, fault);
  return EXIT_NOT_FOUND_OR_BAD_FILE;
}

}  // namespace

int run_dump(const Options& options) {
  Book book;
  if (!load_book(options.book_path, book)) return EXIT_NOT_FOUND_OR_BAD_FILE;
  PolyglotBook polyglot;
  if (read_as_polyglot(options, book, polyglot)) return run_polyglot_dump(options, polyglot);
  // Ends early on a failed standard output, as the polyglot listing does; the check below still
  // runs.
  for (uint64_t i = 0; i < book.size() && !std::ferror(stdout); ++i) {
    const BookRecord r = book.record(i);
    std::printf("%llu 0x%08x 0x%04x ", ull(i), r.key, r.move_code);
    // Castling has two codes of its own, tested before the code is split into squares, because it
    // prints as one word in place of a from and a to square.
    if (r.move_code == KING_SIDE_CASTLING_CODE || r.move_code == QUEEN_SIDE_CASTLING_CODE) {
      std::printf("%s\n", r.move_code == KING_SIDE_CASTLING_CODE ? "O-O" : "O-O-O");
      continue;
    }
    char from[3];
    char to[3];
    square_text(book::move_code_from(r.move_code), from);
    square_text(book::move_code_low(r.move_code), to);
    std::printf("%s %s\n", from, to);
  }
  const BookFault fault = check_book(book);
  if (fault.kind == BookFaultKind::NONE) return EXIT_DONE;
  print_fault(stderr, options.book_path, book, fault);
  return EXIT_NOT_FOUND_OR_BAD_FILE;
}

}  // namespace inspect
