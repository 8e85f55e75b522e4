// SPDX-License-Identifier: MIT
// Book merge: the union of two books, and its writing as a new book file.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <vector>

#include "book/output/book_format.h"
#include "book/output/polyglot_book.h"
#include "inspect/book_reader.h"
#include "inspect/polyglot_reader.h"

namespace inspect {

// The first fault of an input that a merge met: book 0 for a, 1 for b, -1 for none.
struct MergeFault {
  int book = -1;
  BookFault fault{BookFaultKind::NONE, 0};
};

// Calls out(record) for each record of a and b together, in book order, each (key, move code)
// once, and returns their number. Each record taken is checked (its move code, and against the
// one before it in its book), so the merge needs no pass of its own over the books to check
// them: at the first fault it stops and says where in fault.
// Requires: neither book has a partial record.
template <class Out>
uint64_t merge_books(const Book& a, const Book& b, Out&& out, MergeFault& fault) {
  assert(a.trailing_bytes() == 0 && b.trailing_bytes() == 0);
  const Book* books[2] = {&a, &b};
  uint64_t next[2] = {0, 0};
  // Takes the next record of books[k], or returns false after setting fault.
  const auto take = [&](int k, BookRecord& r) {
    const uint64_t i = next[k]++;
    if (i % Book::LET_GO_STRIDE == 0) books[k]->let_go_before(i);
    r = books[k]->record(i);
    BookFault found{check_move_code(r.move_code), i};
    if (found.kind == BookFaultKind::NONE && i > 0 && !(books[k]->record(i - 1) < r)) {
      found = BookFault{
          books[k]->record(i - 1) == r ? BookFaultKind::DUPLICATE : BookFaultKind::OUT_OF_ORDER, i,
          i - 1};
    }
    if (found.kind == BookFaultKind::NONE) return true;
    fault = MergeFault{k, found};
    return false;
  };
  uint64_t count = 0;
  BookRecord r{0, 0};
  BookRecord s{0, 0};
  for (; next[0] < a.size() || next[1] < b.size(); ++count) {
    if (next[1] == b.size() || (next[0] < a.size() && a.record(next[0]) < b.record(next[1]))) {
      if (!take(0, r)) return count;
    } else if (next[0] == a.size() || b.record(next[1]) < a.record(next[0])) {
      if (!take(1, r)) return count;
    } else if (!take(0, r) || !take(1, s)) {
      return count;
    }
    out(r);
  }
  return count;
}

// Whether the output at path could be written now (book::check_book_writable) as a book of kind:
// run before the books are read with NOT_A_BOOK, so that a FIFO, a device or an unwritable
// directory is refused first, and once their format is known with its kind, so that a file that
// is no book of it is never replaced.
book::BookWriteResult check_merged_book_writable(const char* path, book::BookKind kind);

// Writes the union of a and b as the book file at path the way kestrum writes its book: into a
// temporary file in the same directory, renamed over path once complete, so that a file already
// at path stays intact on any failure. A path without a directory part names a file in the
// current directory. The records are written as they are merged, never held in memory; count
// receives their number. At a fault of a or b (fault) nothing is written and the result is
// CANNOT_WRITE.
// Requires: neither book has a partial record.
book::BookWriteResult write_merged_book(const char* path, const Book& a, const Book& b,
                                        uint64_t& count, MergeFault& fault);

// The union of two polyglot books, as counts of its entries.
struct PolyglotMergeCounts {
  uint64_t entries = 0;  // written
  uint64_t both = 0;     // (key, move) pairs of both books, whose weights were added
};

// Calls out(entry) for each entry of a and b together, in book order (key, then weight highest
// first, then move): each (key, move) once, with the sum of its weights in both books and the
// learn of the first that has it. Where a position's heaviest sum exceeds 65535, all of that
// position's weights are halved, rounding up, until it fits (book::fit_weights), so that they keep
// their proportions. polyglot's merge-book keeps only the first book's entries of a position that
// both books hold; adding them keeps the weight of every game of both.
// Requires: both books are well-formed (check_polyglot_book).
template <class Out>
PolyglotMergeCounts merge_polyglot_books(const PolyglotBook& a, const PolyglotBook& b, Out&& out) {
  PolyglotMergeCounts counts;
  uint64_t next[2] = {0, 0};
  const PolyglotBook* books[2] = {&a, &b};
  std::vector<book::PolyglotEntry> position;  // the entries of one key, from both books
  std::vector<uint32_t> weights;
  while (next[0] < a.size() || next[1] < b.size()) {
    const uint64_t key = next[1] == b.size()                                      ? a.key(next[0])
                         : next[0] == a.size() || b.key(next[1]) < a.key(next[0]) ? b.key(next[1])
                                                                                  : a.key(next[0]);
    position.clear();
    weights.clear();
    for (int k = 0; k < 2; ++k) {
      for (; next[k] < books[k]->size() && books[k]->key(next[k]) == key; ++next[k]) {
        const book::PolyglotEntry e = books[k]->entry(next[k]);
        size_t i = 0;
        while (i < position.size() && position[i].move != e.move) ++i;
        if (i == position.size()) {
          position.push_back(e);
          weights.push_back(e.weight);
        } else {
          weights[i] += e.weight;
          ++counts.both;
        }
      }
    }
    book::fit_weights(weights.data(), weights.size());
    for (size_t i = 0; i < position.size(); ++i) position[i].weight = uint16_t(weights[i]);
    std::sort(position.begin(), position.end(), book::polyglot_entry_before);
    for (const book::PolyglotEntry& e : position) out(e);
    counts.entries += position.size();
  }
  return counts;
}

// Writes the union of polyglot books a and b (merge_polyglot_books) as the book file at path, as
// write_merged_book writes a kestrum book.
// Requires: both books are well-formed.
book::BookWriteResult write_merged_polyglot_book(const char* path, const PolyglotBook& a,
                                                 const PolyglotBook& b,
                                                 PolyglotMergeCounts& counts);

}  // namespace inspect
