// SPDX-License-Identifier: MIT
// stats: the book's records, keys, moves per key, key range, file size, and whether it is
// well-formed.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "inspect/book_check.h"
#include "inspect/command_books.h"
#include "inspect/commands.h"

namespace inspect {

int run_stats(const Options& options) {
  Book book;
  if (!load_book(options.book_path, book)) return EXIT_NOT_FOUND_OR_BAD_FILE;
  PolyglotBook polyglot;
  const bool is_polyglot = read_as_polyglot(options, book, polyglot);
  const BookStats stats = is_polyglot ? polyglot_stats(polyglot) : book_stats(book);
  // Keys in as many hexadecimal digits as the format's keys have.
  const int key_digits = is_polyglot ? 16 : 8;
  std::printf("book file:      %s%s\n", options.book_path, is_polyglot ? " (polyglot)" : "");
  std::printf("%s        %llu\n", is_polyglot ? "entries:" : "records:", ull(stats.records));
  std::printf("distinct keys:  %llu\n", ull(stats.distinct_keys));
  if (stats.distinct_keys > 0) {
    std::printf("moves per key:  min %llu, median %llu%s, max %llu\n", ull(stats.min_moves),
                ull(stats.twice_median_moves / 2), stats.twice_median_moves % 2 ? ".5" : "",
                ull(stats.max_moves));
    uint64_t most = 0;
    for (const KeysWithMoves& h : stats.histogram) most = std::max(most, h.keys);
    for (const auto& [moves, keys] : stats.histogram) {
      // A bar of up to 40 characters; a count above zero shows at least one.
      const int bar = int((keys * 40 + most - 1) / most);
      std::printf("  %4llu move%s %8llu key%s  %.*s\n", ull(moves), moves == 1 ? " " : "s",
                  ull(keys), keys == 1 ? " " : "s", bar,
                  "########################################");
    }
    std::printf("smallest key:   0x%0*llx\n", key_digits, ull(stats.smallest_key));
    std::printf("largest key:    0x%0*llx\n", key_digits, ull(stats.largest_key));
  }
  if (is_polyglot) std::printf("total weight:   %llu\n", ull(stats.total_weight));
  std::printf("file size:      %llu bytes\n", ull(stats.file_size));
  const BookFault fault = is_polyglot ? check_polyglot_book(polyglot) : check_book(book);
  if (fault.kind == BookFaultKind::NONE) {
    std::printf("well-formed:    yes\n");
    return EXIT_DONE;
  }
  char text[FAULT_TEXT_SIZE];
  if (is_polyglot) {
    describe_polyglot_fault(polyglot, fault, text);
  } else {
    describe_fault(book, fault, text);
  }
  std::printf("well-formed:    no, %s\n", text);
  return EXIT_NOT_FOUND_OR_BAD_FILE;
}

}  // namespace inspect
