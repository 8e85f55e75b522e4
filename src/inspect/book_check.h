// Book checks: the format rules a book file must keep, and the figures that describe a book.
#pragma once

#include <cstdint>
#include <vector>

#include "inspect/book_reader.h"
#include "inspect/polyglot_reader.h"

namespace inspect {

using book::KING_SIDE_CASTLING_CODE;
using book::QUEEN_SIDE_CASTLING_CODE;

enum class BookFaultKind {
  NONE,
  PARTIAL_RECORD,     // the file size is not a multiple of the record size
  FROM_OFF_BOARD,     // the high byte of the move code is no playing square
  TO_OFF_BOARD,       // the low byte is neither a playing square nor a castling side
  BAD_CASTLING_CODE,  // low byte 1 or 2 (castling) with a high byte other than a1 (21)
  DUPLICATE,          // the same (key, move code) as the record before
  OUT_OF_ORDER,       // (key, move code) below the record before
  // Polyglot books: an entry whose move has equal from and to squares, a promotion field above 4
  // or its top bit set.
  BAD_POLYGLOT_MOVE,
};

// index: the record at fault; for PARTIAL_RECORD the incomplete one at the end. For a polyglot
// DUPLICATE, other is the earlier entry of the same key and move.
struct BookFault {
  BookFaultKind kind;
  uint64_t index;
  uint64_t other = 0;
};

// Which rule a move code breaks on its own: NONE, FROM_OFF_BOARD, TO_OFF_BOARD or
// BAD_CASTLING_CODE.
BookFaultKind check_move_code(uint16_t code);

// The first fault of the book: a partial record first, since it puts every record boundary in
// doubt; then the records in index order, each by its move code, then against the one before.
BookFault check_book(const Book& book);

// The first fault of a polyglot book: a partial entry first; then the entries in index order: a
// bad move, a key below the one before (OUT_OF_ORDER), the move of an earlier entry of the same key
// (DUPLICATE). The entries of one key may come in any order.
BookFault check_polyglot_book(const PolyglotBook& book);

// How many keys have a given number of records.
struct KeysWithMoves {
  uint64_t moves;
  uint64_t keys;
};

struct BookStats {
  uint64_t records = 0;
  uint64_t distinct_keys = 0;
  // Moves per key; zero in an empty book. The median is twice its value, which is a whole
  // number or a half.
  uint64_t min_moves = 0;
  uint64_t max_moves = 0;
  uint64_t twice_median_moves = 0;
  // The numbers of moves that some key has, in ascending order, with the number of such keys.
  std::vector<KeysWithMoves> histogram;
  uint64_t smallest_key = 0;
  uint64_t largest_key = 0;
  uint64_t file_size = 0;
  uint64_t total_weight = 0;  // polyglot books: the sum of the weights
};

// The figures hold for a book out of order too: its keys are counted on a sorted copy.
BookStats book_stats(const Book& book);
BookStats polyglot_stats(const PolyglotBook& book);

}  // namespace inspect
