// SPDX-License-Identifier: MIT
// Polyglot move and entry encoding. Everything here is fixed by the format that polyglot books
// share, so a book written here is read by any polyglot reader and the other way round.
#include "book/output/polyglot_book.h"

#include <algorithm>
#include <cassert>
#include <vector>

namespace book {

namespace {

// Polyglot's square number: 8 * row + file.
int polyglot_square(int sq) { return 8 * chess::square_rank(sq) + chess::square_file(sq); }

// Fills from the last byte back, taking the low 8 bits each time, so 0x1234 in 2 bytes is stored
// as 0x12, 0x34 on a host of either byte order. Bits above the given width are dropped without
// notice.
void put_big_endian(unsigned char* out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    out[i] = uint8_t(value);
    value >>= 8;
  }
}

uint64_t get_big_endian(const unsigned char* in, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | in[i];
  return value;
}

}  // namespace

// Squares go through polyglot_square, so the board's own numbering never reaches the file. For
// e2e4, from is 8 * 1 + 4 = 12 and to is 8 * 3 + 4 = 28, giving 12 << 6 | 28 = 796. White's
// king-side castling is e1h1, 4 << 6 | 7 = 263.
uint16_t encode_polyglot_move(const chess::Move& m, int side) {
  // Castling is exempt because its squares are worked out from side alone, without reading
  // m.moved.
  assert(chess::is_castling(m) || chess::piece_colour(m.moved) == side);
  int from = m.from;
  int to = m.to;
  int promotion = 0;
  if (chess::is_castling(m)) {
    // A castling Move names no squares: king and rook follow from the side and the wing.
    const int base = side == chess::WHITE ? 0 : chess::A8 - chess::A1;
    from = chess::E1 + base;
    to = (m.special == chess::CASTLE_KING_SIDE ? chess::H1 : chess::A1) + base;
  } else if (m.placed != m.moved) {
    promotion = chess::piece_kind(m.placed) - 1;  // KNIGHT 2 ... QUEEN 5 become 1 ... 4
  }
  return uint16_t(promotion << 12 | polyglot_square(from) << 6 | polyglot_square(to));
}

PolyglotMove decode_polyglot_move(uint16_t move) {
  const int to = move & 63;
  const int from = move >> 6 & 63;
  const int promotion = move >> 12 & 7;
  // The low three bits of a polyglot square are the file and the rest the row; make_square turns
  // them back into the board's numbering.
  return {chess::make_square(from & 7, from >> 3), chess::make_square(to & 7, to >> 3),
          promotion >= 1 && promotion <= 4 ? promotion + 1 : 0};
}

void encode_polyglot_entry(const PolyglotEntry& entry, unsigned char out[POLYGLOT_ENTRY_SIZE]) {
  put_big_endian(out, entry.key, 8);
  put_big_endian(out + 8, entry.move, 2);
  put_big_endian(out + 10, entry.weight, 2);
  put_big_endian(out + 12, entry.learn, 4);
}

PolyglotEntry decode_polyglot_entry(const unsigned char in[POLYGLOT_ENTRY_SIZE]) {
  return {get_big_endian(in, 8), uint16_t(get_big_endian(in + 8, 2)),
          uint16_t(get_big_endian(in + 10, 2)), uint32_t(get_big_endian(in + 12, 4))};
}

// Rounding up keeps order, so halving the heaviest alone tells how many rounds the whole position
// needs. With 200000, 3 and 0, the heaviest goes to 100000, then 50000: two rounds, which leave
// 50000, 1 and 0. An empty array returns 0.
int fit_weights(uint32_t* weights, size_t count) {
  uint32_t heaviest = 0;
  for (size_t i = 0; i < count; ++i) heaviest = std::max(heaviest, weights[i]);
  int halvings = 0;
  for (; heaviest > POLYGLOT_MAX_WEIGHT; heaviest = (heaviest + 1) / 2) ++halvings;
  if (halvings == 0) return 0;
  for (size_t i = 0; i < count; ++i) {
    for (int h = 0; h < halvings; ++h) weights[i] = (weights[i] + 1) / 2;
  }
  return halvings;
}

namespace {

template <typename C>
void halve_counts_in(C* cells, uint64_t count) {
  // The scan for the end of the run advances i. Cells of one key must be adjacent, or the parts of
  // a position would be halved separately and lose their proportions.
  for (uint64_t i = 0; i < count;) {
    const uint64_t first = i;
    uint32_t most_games = 0;
    for (const uint64_t key = cells[i].key; i < count && cells[i].key == key; ++i) {
      most_games = std::max<uint32_t>(most_games, cells[i].games);
    }
    // most_games is halved with the same rounding as the cells, so it stays the run's maximum
    // without a rescan. A maximum of exactly 16384 is still halved, to 8192; 40000 takes two
    // rounds, to 10000.
    for (; most_games >= MAKE_BOOK_HALVING_GAMES; most_games = (most_games + 1) / 2) {
      for (uint64_t k = first; k < i; ++k) {
        cells[k].games = uint16_t((cells[k].games + 1) / 2);
        cells[k].weight = (cells[k].weight + 1) / 2;
      }
    }
  }
}

// What orders the entries of equal weight in a position: the move, or when it was first met.
uint64_t tie_order(const PolyglotCell& cell) { return cell.move_code; }
uint64_t tie_order(const FirstMetCell& cell) { return cell.first_met; }

template <typename C>
BookWriteResult write_cells(const char* dir, const char* name, const C* cells, uint64_t count) {
  return write_book_with(dir, name, [cells, count](std::FILE* f) {
    // The cells of one key are ordered by move; readers expect them by weight.
    struct Ranked {
      PolyglotEntry entry;
      uint64_t tie;
    };
    // Both vectors are reused from one position to the next; the weights are copies, so fitting
    // them leaves the caller's cells unchanged.
    std::vector<Ranked> run;
    std::vector<uint32_t> weights;
    for (uint64_t i = 0; i < count;) {
      const uint64_t first = i;
      weights.clear();
      for (const uint64_t key = cells[i].key; i < count && cells[i].key == key; ++i) {
        weights.push_back(cells[i].weight);
      }
      // Fitted before the narrowing to 16 bits and before the sort, since rounding can make
      // weights equal: 131072 and 131071 both become 32768, and the tie order then decides.
      fit_weights(weights.data(), weights.size());
      run.clear();
      for (size_t k = 0; k < weights.size(); ++k) {
        const C& cell = cells[first + k];
        run.push_back({{cell.key, cell.move_code, uint16_t(weights[k]), 0}, tie_order(cell)});
      }
      // std::sort is not stable, so equal weights need the explicit tie to come out in a fixed
      // order.
      std::sort(run.begin(), run.end(), [](const Ranked& a, const Ranked& b) {
        if (a.entry.weight != b.entry.weight) return a.entry.weight > b.entry.weight;
        return a.tie < b.tie;
      });
      for (const Ranked& ranked : run) {
        unsigned char bytes[POLYGLOT_ENTRY_SIZE];
        encode_polyglot_entry(ranked.entry, bytes);
        // Returning false makes write_book_with discard the temporary file and leave the old book
        // in place.
        if (std::fwrite(bytes, 1, POLYGLOT_ENTRY_SIZE, f) != POLYGLOT_ENTRY_SIZE) return false;
      }
    }
    return true;
  });
}

}  // namespace

// Changes the cells in place, so it has to run before write_polyglot_book for the halved weights
// to reach the book.
void halve_counts_as_make_book(PolyglotCell* cells, uint64_t count) {
  halve_counts_in(cells, count);
}
void halve_counts_as_make_book(FirstMetCell* cells, uint64_t count) {
  halve_counts_in(cells, count);
}

// A count of 0 writes an empty file, which file_holds_book accepts as a book.
BookWriteResult write_polyglot_book(const char* dir, const char* name, const PolyglotCell* cells,
                                    uint64_t count) {
  return write_cells(dir, name, cells, count);
}
BookWriteResult write_polyglot_book(const char* dir, const char* name, const FirstMetCell* cells,
                                    uint64_t count) {
  return write_cells(dir, name, cells, count);
}

}  // namespace book
