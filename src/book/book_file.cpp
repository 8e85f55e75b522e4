// Book file writing. The records go to a temporary file beside the book, which replaces the book
// by rename only once every write, the flush and the close have succeeded.
#include "book/book_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace book {

uint16_t encode_move(const chess::Move& m) {
  int code = m.from * 256;
  if (m.special != 0) return uint16_t(code + m.special);
  code += m.to;
  if (m.placed == m.moved) return uint16_t(code);
  switch (m.placed) {
    case 0x21: return uint16_t(code - 40);
    case 0x31: return uint16_t(code - 30);
    case 0x41: return uint16_t(code - 20);
    case 0x51: return uint16_t(code - 10);
    case 0x22: return uint16_t(code + 40);
    case 0x32: return uint16_t(code + 30);
    case 0x42: return uint16_t(code + 20);
    case 0x52: return uint16_t(code + 10);
    default: return uint16_t(code);
  }
}

void encode_book_record(const Cell& cell, unsigned char out[BOOK_RECORD_SIZE]) {
  out[0] = uint8_t(cell.key);
  out[1] = uint8_t(cell.key >> 8);
  out[2] = uint8_t(cell.key >> 16);
  out[3] = uint8_t(cell.key >> 24);
  out[4] = uint8_t(cell.move_code);
  out[5] = uint8_t(cell.move_code >> 8);
}

bool write_book_record(std::FILE* f, const Cell& cell) {
  unsigned char record[BOOK_RECORD_SIZE];
  encode_book_record(cell, record);
  return std::fwrite(record, 1, BOOK_RECORD_SIZE, f) == BOOK_RECORD_SIZE;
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
