// SPDX-License-Identifier: MIT
// Book format: the move code and the record, encoded and decoded; a book's cells written as
// records through the book output's safe writer.
#include "book/output/book_format.h"

namespace book {

namespace {

// A rank of the mailbox board, the unit of the promotion shift.
constexpr int RANK_STEP = 10;

// The shift of a promotion's low byte, by the piece placed: one rank for a queen, two for a
// rook, three for a bishop, four for a knight; down for white, up for black.
constexpr int promotion_shift(int placed) {
  const int ranks = chess::QUEEN + 1 - chess::piece_kind(placed);
  return chess::piece_colour(placed) == chess::WHITE ? -RANK_STEP * ranks : RANK_STEP * ranks;
}

}  // namespace

uint16_t encode_move(const chess::Move& m) {
  const int code = m.from << MOVE_CODE_FROM_SHIFT;
  if (m.special != 0) return uint16_t(code + m.special);
  if (m.placed == m.moved) return uint16_t(code + m.to);
  return uint16_t(code + m.to + promotion_shift(m.placed));
}

const chess::Move* decode_move(uint16_t code, const chess::Move* list, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (encode_move(list[i]) == code) return &list[i];
  }
  return nullptr;
}

void encode_book_record(const BookRecord& record, unsigned char out[BOOK_RECORD_SIZE]) {
  out[0] = uint8_t(record.key);
  out[1] = uint8_t(record.key >> 8);
  out[2] = uint8_t(record.key >> 16);
  out[3] = uint8_t(record.key >> 24);
  out[4] = uint8_t(record.move_code);
  out[5] = uint8_t(record.move_code >> 8);
}

BookRecord decode_book_record(const unsigned char in[BOOK_RECORD_SIZE]) {
  const uint32_t key =
      uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
  return BookRecord{key, uint16_t(in[4] | in[5] << 8)};
}

bool write_book_record(std::FILE* f, const BookRecord& record) {
  unsigned char bytes[BOOK_RECORD_SIZE];
  encode_book_record(record, bytes);
  return std::fwrite(bytes, 1, BOOK_RECORD_SIZE, f) == BOOK_RECORD_SIZE;
}

BookWriteResult write_book(const char* dir, const char* name, const Cell* cells, uint64_t count) {
  return write_book_with(dir, name, [&](std::FILE* f) {
    for (uint64_t i = 0; i < count; ++i) {
      if (!write_book_record(f, cells[i])) return false;
    }
    return true;
  });
}

}  // namespace book
