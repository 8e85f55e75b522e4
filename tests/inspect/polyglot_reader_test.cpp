// SPDX-License-Identifier: MIT
// Polyglot book reader: entries read in place from hand-written bytes, the lookup, and how a
// polyglot book is told from a kestrum book.
#include "inspect/polyglot_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inspect/book_check.h"
#include "inspect/inspect_test_util.h"

namespace inspect {
namespace {

using test::book_bytes;
using test::records_of_lines;

const unsigned char* bytes_of(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The initial position (key 463b96181691fc9c) with e2e4 of weight 3 and d2d4 of weight 1, then
// the position after 1. e4 (key 823c9b50fd114196) with c7c5 of weight 0x0102.
const std::string THREE_ENTRIES(
    "\x46\x3b\x96\x18\x16\x91\xfc\x9c\x03\x1c\x00\x03\x00\x00\x00\x00"
    "\x46\x3b\x96\x18\x16\x91\xfc\x9c\x02\xdb\x00\x01\x00\x00\x00\x07"
    "\x82\x3c\x9b\x50\xfd\x11\x41\x96\x0c\xa2\x01\x02\x00\x00\x00\x00",
    48);

TEST(PolyglotReader, ReadsEntriesMostSignificantByteFirst) {
  PolyglotBook book;
  book.view(bytes_of(THREE_ENTRIES), THREE_ENTRIES.size());
  ASSERT_EQ(book.size(), 3u);
  EXPECT_EQ(book.trailing_bytes(), 0);
  EXPECT_EQ(book.key(1), 0x463b96181691fc9cull);
  const book::PolyglotEntry e = book.entry(1);
  EXPECT_EQ(e.move, 0x02db);
  EXPECT_EQ(e.weight, 1);
  EXPECT_EQ(e.learn, 7u);
  EXPECT_EQ(book.entry(2).weight, 0x0102);

  EXPECT_EQ(book.find(0x463b96181691fc9cull).first, 0u);
  EXPECT_EQ(book.find(0x463b96181691fc9cull).count, 2u);
  EXPECT_EQ(book.find(0x823c9b50fd114196ull).first, 2u);
  EXPECT_EQ(book.find(0x823c9b50fd114196ull).count, 1u);
  EXPECT_EQ(book.find(0x0756b94461c50fb0ull).count, 0u);
  EXPECT_EQ(book.find(0xffffffffffffffffull).count, 0u);

  book.view(bytes_of(THREE_ENTRIES), 40);
  EXPECT_EQ(book.size(), 2u);
  EXPECT_EQ(book.trailing_bytes(), 8);
}

TEST(PolyglotReader, TellsAPolyglotBookByItsForm) {
  const std::string swapped = THREE_ENTRIES.substr(32) + THREE_ENTRIES.substr(0, 32);
  // 48 bytes of a kestrum book of eight records whose keys, read as polyglot keys, rise.
  const std::string kestrum =
      book_bytes(records_of_lines({"e2e4 e7e5 g1f3 b8c6", "d2d4 d7d5 c2c4 e7e6"}));
  struct Case {
    const char* what;
    std::string bytes;
    bool polyglot;
  };
  const Case CASES[] = {
      {"three entries", THREE_ENTRIES, true},
      {"one entry", THREE_ENTRIES.substr(0, 16), true},
      {"empty", "", false},
      {"a partial entry", THREE_ENTRIES.substr(0, 40), false},
      {"keys out of order", swapped, false},
      {"a kestrum book of 8 records", kestrum, false},
      // Every entry's move has equal from and to squares.
      {"zeros", std::string(4096, '\0'), false},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    Book book;
    book.view(bytes_of(c.bytes), c.bytes.size());
    EXPECT_EQ(reads_as_polyglot(book), c.polyglot);
  }
}

}  // namespace
}  // namespace inspect
