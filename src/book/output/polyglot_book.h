// SPDX-License-Identifier: MIT
// Polyglot book entries: the 16-byte big-endian records of a polyglot opening book (.bin) and
// the move encoding they use, for the builder that writes such books and the tools that read them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "book/cells/cell.h"
#include "book/output/book_format.h"
#include "chess/position.h"

namespace book {

constexpr int POLYGLOT_ENTRY_SIZE = 16;
constexpr uint32_t POLYGLOT_MAX_WEIGHT = 65535;

// One entry: the move `move` in the position of polyglot key `key` (Position::polyglot_key),
// with its relative weight; learn is 0 in the books written here.
struct PolyglotEntry {
  uint64_t key;
  uint16_t move;
  uint16_t weight;
  uint32_t learn;

  bool operator==(const PolyglotEntry&) const = default;
};

// Polyglot move: bits 0-2 to-file, 3-5 to-row, 6-8 from-file, 9-11 from-row (files and rows from
// 0, a1 = file 0 row 0), bits 12-14 the promotion (0 none, 1 knight, 2 bishop, 3 rook, 4 queen).
// Castling is the king taking its own rook: e1h1, e1a1, e8h8, e8a8. An en passant capture is the
// pawn's own from and to. Requires: side is the colour that plays m.
uint16_t encode_polyglot_move(const chess::Move& m, int side);

// The squares and promotion that a polyglot move names; castling stays king-takes-rook.
struct PolyglotMove {
  chess::Square from;
  chess::Square to;
  int promotion;  // chess::KNIGHT ... chess::QUEEN, 0 for none
};
// promotion is 0 for the unused codes 5 to 7 of bits 12-14 as well; bit 15 is ignored.
PolyglotMove decode_polyglot_move(uint16_t move);

// Entry bytes: key (8), move (2), weight (2), learn (4), each most significant byte first.
void encode_polyglot_entry(const PolyglotEntry& entry, unsigned char out[POLYGLOT_ENTRY_SIZE]);
PolyglotEntry decode_polyglot_entry(const unsigned char in[POLYGLOT_ENTRY_SIZE]);

// The order of the entries of a book: key ascending, then weight descending, then move
// ascending. Returns true when a comes first.
inline bool polyglot_entry_before(const PolyglotEntry& a, const PolyglotEntry& b) {
  if (a.key != b.key) return a.key < b.key;
  if (a.weight != b.weight) return a.weight > b.weight;
  return a.move < b.move;
}

// Halves every weight of weights[0, count), the weights of one position's moves, rounding up
// ((w + 1) / 2, as polyglot's make-book halves its counts), until the heaviest fits in the
// 16 bits of an entry: the weights keep their proportions, the heaviest stays the heaviest and
// none that was above 0 becomes 0. Returns how many times they were halved.
int fit_weights(uint32_t* weights, size_t count);

// A move's game count at which polyglot's make-book halves the counts of its position.
constexpr uint32_t MAKE_BOOK_HALVING_GAMES = 16384;

// Halves the games and weights of every position of cells [0, count) that has a move played in
// MAKE_BOOK_HALVING_GAMES games or more, rounding up as fit_weights does, until none has: the
// counts that polyglot's make-book keeps within 16 bits. (make-book halves as the games come, so
// that moves played after a halving are not halved by it; here the totals are halved.)
// Requires: the cells are sorted by key, as a merge leaves them.
void halve_counts_as_make_book(PolyglotCell* cells, uint64_t count);
void halve_counts_as_make_book(FirstMetCell* cells, uint64_t count);

// Writes cells [0, count) as the polyglot book `name` in `dir`, safely as write_book_with does:
// one entry a cell, learn 0, the weights of each position fitted to 16 bits by fit_weights, in
// the order of polyglot_entry_before; moves of equal weight in a position follow one another by
// move, or, for FirstMetCells, in the order in which they were first met, as polyglot's
// make-book writes them.
// Requires: the cells are sorted by key, then move code, as a merge leaves them.
BookWriteResult write_polyglot_book(const char* dir, const char* name, const PolyglotCell* cells,
                                    uint64_t count);
BookWriteResult write_polyglot_book(const char* dir, const char* name, const FirstMetCell* cells,
                                    uint64_t count);

}  // namespace book
