// SPDX-License-Identifier: MIT
// Small books of either format, as an earlier run leaves them: what a new run may replace, told
// apart from the book it writes.
#pragma once

#include <string>

#include "book/output/book_format.h"
#include "book/output/polyglot_book.h"

namespace testing_support {

// Two records: e2e4 and d2d4 in a position of key 0x1234.
inline std::string earlier_own_book() {
  std::string bytes;
  for (const uint16_t code : {uint16_t(0x2236), uint16_t(0x2337)}) {
    unsigned char record[book::BOOK_RECORD_SIZE];
    book::encode_book_record(book::BookRecord{0x1234, code}, record);
    bytes.append(reinterpret_cast<const char*>(record), sizeof record);
  }
  return bytes;
}

// One entry: e2e4 (from file 4 row 1 to file 4 row 3) in a position of key 0x1234, weight 7.
inline std::string earlier_polyglot_book() {
  unsigned char entry[book::POLYGLOT_ENTRY_SIZE];
  book::encode_polyglot_entry(book::PolyglotEntry{0x1234, 4 << 6 | 1 << 9 | 4 | 3 << 3, 7, 0},
                              entry);
  return std::string(reinterpret_cast<const char*>(entry), sizeof entry);
}

}  // namespace testing_support
