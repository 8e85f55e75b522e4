// SPDX-License-Identifier: MIT
// probe: the book moves of one position, with their SAN and coordinates (and, in a polyglot book,
// their weights and shares).
#include <cstdint>
#include <cstdio>
#include <vector>

#include "chess/movetext.h"
#include "chess/position.h"
#include "chess/san.h"
#include "inspect/book_walk.h"
#include "inspect/command_books.h"
#include "inspect/command_position.h"
#include "inspect/commands.h"

namespace inspect {

namespace {

// Prints a polyglot book's moves for the position options set up. The book is looked up by a
// polyglot key, and its entries are paired with the generated legal moves, whose list also serves
// to write the SAN.
int run_polyglot_probe(const Options& options, const PolyglotBook& book) {
  chess::Position pos;
  int number = 0;
  if (!set_up_searched_position(options, pos, number)) return EXIT_BAD_COMMAND_LINE;
  const uint64_t key = fen_polyglot_key(options, pos);
  chess::Move list[chess::MAX_MOVES];
  const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
  const std::vector<BookMove> moves = list_polyglot_moves(book, key, list, count, pos.side_to_move);
  // Asked before the empty check: PolyglotBook::find answers no entries once it has met a fault,
  // so a damaged book would otherwise be reported as one without moves here.
  if (book_faulted(options.book_path, book)) return EXIT_NOT_FOUND_OR_BAD_FILE;
  if (moves.empty()) {
    std::printf("no book moves for this position (polyglot key 0x%016llx)\n", ull(key));
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  // The sum takes in entries that match no legal move, so their weight counts in the shares too:
  // weights 30 and 10 give 40, even if the second is illegal.
  uint64_t total = 0;
  for (const BookMove& bm : moves) total += bm.weight;
  std::printf("polyglot key 0x%016llx: %llu book move%s, weight %llu\n", ull(key),
              ull(moves.size()), moves.size() == 1 ? "" : "s", ull(total));
  for (const BookMove& bm : moves) {
    // A negative index marks a book move without a legal counterpart; it must be skipped before
    // list is indexed, and only its raw code can be shown.
    if (bm.legal_index < 0) {
      std::printf("  %-8s %-6s %6u %5.1f%%  move 0x%04x matches no legal move\n", "-", "-",
                  bm.weight, share(bm.weight, total), bm.move_code);
      continue;
    }
    char san[chess::SAN_SIZE];
    char coordinates[chess::COORDINATE_SIZE];
    const chess::Move& m = list[bm.legal_index];
    // SAN depends on the other legal moves: with knights on b1 and f3 both able to reach d2, the
    // first is written Nbd2.
    std::printf("  %-8s %-6s %6u %5.1f%%\n", chess::move_to_san(pos, m, list, count, san),
                chess::move_to_coordinates(pos, m, coordinates), bm.weight,
                share(bm.weight, total));
  }
  return EXIT_DONE;
}

}  // namespace

int run_probe(const Options& options) {
  Book book;
  PolyglotBook polyglot;
  bool is_polyglot = false;
  if (!load_searchable_book(options, book, polyglot, is_polyglot)) {
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  // Polyglot books part here, since they are searched by another key and carry weights; below,
  // pos.key() is used.
  if (is_polyglot) return run_polyglot_probe(options, polyglot);
  chess::Position pos;
  int number = 0;
  if (!set_up_searched_position(options, pos, number)) return EXIT_BAD_COMMAND_LINE;

  chess::Move list[chess::MAX_MOVES];
  const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
  const std::vector<BookMove> moves = list_book_moves(book, pos.key(), list, count);
  // As above, a fault is told apart from a position without book moves, though both end with the
  // same exit status.
  if (book_faulted(options.book_path, book)) return EXIT_NOT_FOUND_OR_BAD_FILE;
  if (moves.empty()) {
    std::printf("no book moves for this position (key 0x%08x)\n", pos.key());
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  std::printf("key 0x%08x: %llu book move%s\n", pos.key(), ull(moves.size()),
              moves.size() == 1 ? "" : "s");
  for (const BookMove& bm : moves) {
    if (bm.legal_index < 0) {
      std::printf("  %-8s %-6s 0x%04x  matches no legal move\n", "-", "-", bm.move_code);
      continue;
    }
    char san[chess::SAN_SIZE];
    char coordinates[chess::COORDINATE_SIZE];
    const chess::Move& m = list[bm.legal_index];
    std::printf("  %-8s %-6s 0x%04x\n", chess::move_to_san(pos, m, list, count, san),
                chess::move_to_coordinates(pos, m, coordinates), bm.move_code);
  }
  return EXIT_DONE;
}

}  // namespace inspect
