// SPDX-License-Identifier: MIT
// Book checks: the format rules a book file must keep, and the figures that describe a book.
#pragma once

#include <cstdint>
#include <vector>

#include "inspect/book_reader.h"
#include "inspect/polyglot_reader.h"

namespace inspect {

using book::KING_SIDE_CASTLING_CODE;
using book::QUEEN_SIDE_CASTLING_CODE;

// The first fault of the book: a partial record first, since it puts every record boundary in
// doubt; then the first `records` records in index order (all by default), each by its move
// code, then against the one before.
BookFault check_book(const Book& book, uint64_t records = UINT64_MAX);

// The first fault of a polyglot book: a partial entry first; then the first `entries` entries in
// index order: a bad move, a key below the one before (OUT_OF_ORDER), the move of an earlier entry
// of the same key (DUPLICATE). The entries of one key may come in any order.
BookFault check_polyglot_book(const PolyglotBook& book, uint64_t entries = UINT64_MAX);

// Records (or entries) that tell the two formats apart: the bytes of one format pass for the
// other's only by chance, which the first few records already rule out.
constexpr uint64_t FORMAT_SAMPLE = 64;

// Whether the bytes of book are to be read as a polyglot book when no option says so: whole
// 16-byte entries, the first FORMAT_SAMPLE of them well-formed, and the first records not those
// of a well-formed kestrum book (a kestrum book is taken for what it is). Reads the first pages
// and the size only: a file of zeros is no polyglot book, whatever its size.
bool reads_as_polyglot(const Book& book);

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
