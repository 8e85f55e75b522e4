// SPDX-License-Identifier: MIT
// Book format: the file name, the 6-byte record and the move code it carries, each encoder beside
// its decoder, and the writing of a book's records through the safe writer of book_output.h. The
// builder writes books with it and kestrum-book reads and merges them with it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "book/cells/cell.h"
#include "book/output/book_output.h"
#include "chess/position.h"

namespace book {

constexpr const char* BOOK_FILE_NAME = "sbook.morvane";

// ---- Move code -------------------------------------------------------------------------------
//
// 16 bits, from square high, to square low (mailbox squares), with castling, en passant and
// promotions as the book format in include/kestrum/book.h writes them down. The code alone does
// not tell an en passant capture or a promotion from an ordinary move: only the legal moves of
// the position do, so decoding looks the code up among them.

constexpr int MOVE_CODE_FROM_SHIFT = 8;
constexpr uint16_t MOVE_CODE_LOW_MASK = 0xff;
// The only codes whose low byte lies off the board.
constexpr uint16_t KING_SIDE_CASTLING_CODE =
    chess::A1 << MOVE_CODE_FROM_SHIFT | chess::CASTLE_KING_SIDE;
constexpr uint16_t QUEEN_SIDE_CASTLING_CODE =
    chess::A1 << MOVE_CODE_FROM_SHIFT | chess::CASTLE_QUEEN_SIDE;

uint16_t encode_move(const chess::Move& m);
// The move of list[0, count) whose code is code, or nullptr when none has it. Every legal move
// of a position has its own code, so at most one matches.
const chess::Move* decode_move(uint16_t code, const chess::Move* list, int32_t count);

// The high and low byte of a code.
constexpr int move_code_from(uint16_t code) { return code >> MOVE_CODE_FROM_SHIFT; }
constexpr int move_code_low(uint16_t code) { return code & MOVE_CODE_LOW_MASK; }

// ---- Record ----------------------------------------------------------------------------------
//
// A book is a headerless sequence of records sorted by key, then move code, both unsigned, with
// no (key, move code) twice; a reader finds a position by bisection. A record is the 32-bit
// position key, then the move code, each least significant byte first:
//   byte 0..3  key     (bits 0-7, 8-15, 16-23, 24-31)
//   byte 4..5  move code (bits 0-7, 8-15)

constexpr int BOOK_RECORD_SIZE = 6;

struct BookRecord {
  uint32_t key;
  uint16_t move_code;
};

inline bool operator==(const BookRecord& a, const BookRecord& b) {
  return a.key == b.key && a.move_code == b.move_code;
}
// The book order: key, then move code, both unsigned.
inline bool operator<(const BookRecord& a, const BookRecord& b) {
  return a.key != b.key ? a.key < b.key : a.move_code < b.move_code;
}

void encode_book_record(const BookRecord& record, unsigned char out[BOOK_RECORD_SIZE]);
// The record of a cell: its key and move code; the weight stays in the builder.
inline void encode_book_record(const Cell& cell, unsigned char out[BOOK_RECORD_SIZE]) {
  encode_book_record(BookRecord{cell.key, cell.move_code}, out);
}
BookRecord decode_book_record(const unsigned char in[BOOK_RECORD_SIZE]);

// ---- Writing ---------------------------------------------------------------------------------

// Appends the record to f. Returns false on a short write.
bool write_book_record(std::FILE* f, const BookRecord& record);
inline bool write_book_record(std::FILE* f, const Cell& cell) {
  return write_book_record(f, BookRecord{cell.key, cell.move_code});
}

// Writes cells [0, count) as the book `name` in `dir`, by write_book_with.
BookWriteResult write_book(const char* dir, const char* name, const Cell* cells, uint64_t count);

}  // namespace book
