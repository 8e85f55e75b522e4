// Book file: headerless 6-byte records (key, move code), little-endian, sorted by key then move
// code. A reader finds a position by bisection over the records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "book/cell_buffer.h"
#include "chess/position.h"

namespace book {

constexpr const char* BOOK_FILE_NAME = "sbook.morvane";
constexpr int BOOK_RECORD_SIZE = 6;

// Move code: the from square (mailbox 21..98; 21 for castling) in the high byte. Low byte: the
// to square; 1 or 2 for castling on the king's or queen's side; for en passant the square of the
// pawn taken; for a promotion the to square shifted onto another rank by the piece placed
// (white N -40, B -30, R -20, Q -10; black N +40, B +30, R +20, Q +10).
uint16_t encode_move(const chess::Move& m);

// The six bytes of a book record: key, then move code, each least significant byte first.
void encode_book_record(const Cell& cell, unsigned char out[BOOK_RECORD_SIZE]);

// Appends the cell's record to f. Returns false on a short write.
bool write_book_record(std::FILE* f, const Cell& cell);

enum class BookWriteResult { OK, CANNOT_CREATE, CANNOT_WRITE };

// Writes cells [0, count) as the book `name` in directory `dir`: into a new temporary file there,
// renamed over `name` only once it is complete, so an earlier book stays intact on any failure.
// The temporary file is removed on failure.
BookWriteResult write_book(const char* dir, const char* name, const Cell* cells, uint64_t count);

// The same for records that write_records(f) writes to f itself; it returns false on a short
// write.
BookWriteResult write_book_with(const char* dir, const char* name,
                                const std::function<bool(std::FILE*)>& write_records);

}  // namespace book
