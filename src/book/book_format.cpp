// Book format. The records go to a temporary file beside the book, which replaces the book by
// rename only once every write, the flush and the close have succeeded.
#include "book/book_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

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

BookWriteResult write_book_with(const char* dir, const char* name,
                                const std::function<bool(std::FILE*)>& write_records) {
  const std::string prefix = std::string(dir) + "/";
  const std::string final_path = prefix + name;
  std::string temp_path = prefix + "." + name + ".XXXXXX";
  // mkstemp creates the file exclusively, with mode 0600; give it the mode any new file would
  // get under the current umask.
  const int fd = mkstemp(temp_path.data());
  if (fd < 0) return BookWriteResult::CANNOT_CREATE;
  const mode_t mask = umask(0);
  umask(mask);
  std::FILE* f = fdopen(fd, "wb");
  if (!f || fchmod(fd, 0666 & ~mask) != 0) {
    if (f) {
      std::fclose(f);
    } else {
      close(fd);
    }
    unlink(temp_path.c_str());
    return BookWriteResult::CANNOT_CREATE;
  }
  bool ok = write_records(f);
  ok = std::fflush(f) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  ok = ok && std::rename(temp_path.c_str(), final_path.c_str()) == 0;
  if (!ok) {
    unlink(temp_path.c_str());
    return BookWriteResult::CANNOT_WRITE;
  }
  return BookWriteResult::OK;
}

}  // namespace book
