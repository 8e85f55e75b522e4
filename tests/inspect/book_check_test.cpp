// SPDX-License-Identifier: MIT
// Book checks: move codes one by one, the first fault of whole files, and the book figures.
#include "inspect/book_check.h"

#include <gtest/gtest.h>

#include "inspect/inspect_test_util.h"

namespace inspect {
namespace {

using test::book_bytes;
using test::load_bytes;

TEST(BookCheck, MoveCodes) {
  struct Case {
    uint16_t code;
    BookFaultKind fault;
  };
  const Case CASES[] = {
      {0x2337, BookFaultKind::NONE},  // e2e4
      {0x1501, BookFaultKind::NONE},
      {0x1502, BookFaultKind::NONE},
      {0x5537, BookFaultKind::NONE},           // e7e8 promoting to a knight: low byte on rank 4
      {0x2323, BookFaultKind::NONE},           // e2e1 promoting to a black queen: low byte is e2
      {0x5555, BookFaultKind::NONE},           // e7e8 promoting to a white queen: low byte is e7
      {0x2a2a, BookFaultKind::TO_OWN_SQUARE},  // b3b3
      {0x1515, BookFaultKind::TO_OWN_SQUARE},  // a1a1
      {0x6262, BookFaultKind::TO_OWN_SQUARE},  // h8h8
      {0x4b4b, BookFaultKind::TO_OWN_SQUARE},  // e6e6
      {0x4140, BookFaultKind::NONE},           // en passant: low byte is the pawn taken
      {0x1537, BookFaultKind::NONE},           // a1 is an ordinary origin too
      {0x2301, BookFaultKind::BAD_CASTLING_CODE},
      {0x0002, BookFaultKind::BAD_CASTLING_CODE},
      {0x1503, BookFaultKind::TO_OFF_BOARD},
      {0x2300, BookFaultKind::TO_OFF_BOARD},
      {0x231d, BookFaultKind::TO_OFF_BOARD},    // 29: the border column after h
      {0x2363, BookFaultKind::TO_OFF_BOARD},    // 99
      {0x1437, BookFaultKind::FROM_OFF_BOARD},  // 20
      {0x6337, BookFaultKind::FROM_OFF_BOARD},  // 99
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(check_move_code(c.code), c.fault);
  }
}

TEST(BookCheck, FindsTheFirstFault) {
  struct Case {
    const char* what;
    std::vector<BookRecord> records;
    int trailing;  // bytes appended after the records
    BookFaultKind fault;
    uint64_t index;
  };
  const Case CASES[] = {
      {"empty", {}, 0, BookFaultKind::NONE, 0},
      {"well-formed", {{1, 0x2337}, {1, 0x2436}, {2, 0x1501}}, 0, BookFaultKind::NONE, 0},
      {"partial record", {{1, 0x2337}, {2, 0x2337}}, 5, BookFaultKind::PARTIAL_RECORD, 2},
      {"partial record before a later fault",
       {{2, 0x2337}, {1, 0x2337}},
       1,
       BookFaultKind::PARTIAL_RECORD,
       2},
      {"keys swapped", {{1, 0x2337}, {3, 0x2337}, {2, 0x2337}}, 0, BookFaultKind::OUT_OF_ORDER, 2},
      {"codes swapped", {{1, 0x2436}, {1, 0x2337}}, 0, BookFaultKind::OUT_OF_ORDER, 1},
      {"key compared unsigned",
       {{0x80000000u, 0x2337}, {1, 0x2337}},
       0,
       BookFaultKind::OUT_OF_ORDER,
       1},
      {"duplicate", {{1, 0x2337}, {2, 0x2337}, {2, 0x2337}}, 0, BookFaultKind::DUPLICATE, 2},
      {"bad code before disorder", {{2, 0x2337}, {1, 0x1503}}, 0, BookFaultKind::TO_OFF_BOARD, 1},
      {"bad first code", {{1, 0x0a37}}, 0, BookFaultKind::FROM_OFF_BOARD, 0},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    Book book;
    load_bytes(book_bytes(c.records) + std::string(c.trailing, 'x'), book);
    const BookFault fault = check_book(book);
    EXPECT_EQ(fault.kind, c.fault);
    EXPECT_EQ(fault.index, c.index);
  }
}

TEST(BookCheck, FindsTheFirstFaultOfAPolyglotBook) {
  const uint16_t E2E4 = 0x031c;
  const uint16_t D2D4 = 0x02db;
  struct Case {
    const char* what;
    std::vector<book::PolyglotEntry> entries;
    int trailing;  // bytes appended after the entries
    BookFaultKind fault;
    uint64_t index;
    uint64_t other;
  };
  const Case CASES[] = {
      {"empty", {}, 0, BookFaultKind::NONE, 0, 0},
      // Within a key, entries may come in any order of weight or move.
      {"well-formed",
       {{1, D2D4, 1, 0}, {1, E2E4, 5, 0}, {2, E2E4, 0, 9}, {0x8000000000000000ull, D2D4, 1, 0}},
       0,
       BookFaultKind::NONE,
       0,
       0},
      {"partial entry", {{1, E2E4, 1, 0}}, 15, BookFaultKind::PARTIAL_RECORD, 1, 0},
      {"key compared unsigned",
       {{0x8000000000000000ull, E2E4, 1, 0}, {1, E2E4, 1, 0}},
       0,
       BookFaultKind::OUT_OF_ORDER,
       1,
       0},
      {"a move repeated further on in its key",
       {{1, E2E4, 3, 0}, {1, D2D4, 2, 0}, {1, E2E4, 1, 0}},
       0,
       BookFaultKind::DUPLICATE,
       2,
       0},
      {"from and to the same square",
       {{1, 0x0000, 1, 0}},
       0,
       BookFaultKind::BAD_POLYGLOT_MOVE,
       0,
       0},
      {"promotion field 5", {{1, 0x5000 | E2E4, 1, 0}}, 0, BookFaultKind::BAD_POLYGLOT_MOVE, 0, 0},
      {"top bit set", {{1, 0x8000 | E2E4, 1, 0}}, 0, BookFaultKind::BAD_POLYGLOT_MOVE, 0, 0},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    PolyglotBook polyglot;
    polyglot.assign(c.entries);
    std::string bytes(reinterpret_cast<const char*>(polyglot.bytes()), polyglot.file_size());
    bytes += std::string(c.trailing, 'x');
    PolyglotBook book;
    book.view(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    const BookFault fault = check_polyglot_book(book);
    EXPECT_EQ(fault.kind, c.fault);
    EXPECT_EQ(fault.index, c.index);
    EXPECT_EQ(fault.other, c.other);
  }
}

// A run of one key longer than a real book has: the repeat is found all the same.
TEST(BookCheck, FindsARepeatedMoveInALongRunOfOneKey) {
  std::vector<book::PolyglotEntry> entries;
  for (uint16_t to = 1; to < 64; ++to) entries.push_back({7, to, 1, 0});  // a1 to any
  for (uint16_t from = 1; from < 64; ++from) entries.push_back({7, uint16_t(from << 6), 1, 0});
  entries.push_back({7, 40, 1, 0});  // a1a6 again
  PolyglotBook book;
  book.assign(entries);
  const BookFault fault = check_polyglot_book(book);
  EXPECT_EQ(fault.kind, BookFaultKind::DUPLICATE);
  EXPECT_EQ(fault.index, entries.size() - 1);
  EXPECT_EQ(fault.other, 39u);
  entries.pop_back();
  book.assign(entries);
  EXPECT_EQ(check_polyglot_book(book).kind, BookFaultKind::NONE);
}

TEST(BookStats, CountsAPolyglotBookWithItsWeights) {
  PolyglotBook book;
  book.assign({{5, 0x031c, 3, 0}, {5, 0x02db, 1, 0}, {0xfedcba9876543210ull, 0x031c, 65535, 0}});
  const BookStats stats = polyglot_stats(book);
  EXPECT_EQ(stats.records, 3u);
  EXPECT_EQ(stats.distinct_keys, 2u);
  EXPECT_EQ(stats.smallest_key, 5u);
  EXPECT_EQ(stats.largest_key, 0xfedcba9876543210ull);
  EXPECT_EQ(stats.total_weight, 65539u);
  EXPECT_EQ(stats.file_size, 48u);
}

TEST(BookStats, CountsMovesPerKeyInAnyOrder) {
  // Keys with 3, 1, 2 and 1 records, given out of order: moves per key 1, 1, 2, 3.
  Book book;
  book.assign({{9, 1}, {5, 1}, {9, 2}, {7, 1}, {7, 2}, {9, 3}, {0xfffffff0u, 1}});
  const BookStats stats = book_stats(book);
  EXPECT_EQ(stats.records, 7u);
  EXPECT_EQ(stats.distinct_keys, 4u);
  EXPECT_EQ(stats.min_moves, 1u);
  EXPECT_EQ(stats.max_moves, 3u);
  EXPECT_EQ(stats.twice_median_moves, 3u);  // 1.5, between the two middle keys
  ASSERT_EQ(stats.histogram.size(), 3u);
  for (uint64_t moves = 1; moves <= 3; ++moves) {
    EXPECT_EQ(stats.histogram[moves - 1].moves, moves);
    EXPECT_EQ(stats.histogram[moves - 1].keys, moves == 1 ? 2u : 1u);
  }
  EXPECT_EQ(stats.smallest_key, 5u);
  EXPECT_EQ(stats.largest_key, 0xfffffff0u);
  EXPECT_EQ(stats.file_size, 42u);

  book.assign({{1, 1}, {2, 1}, {2, 2}, {3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}});
  EXPECT_EQ(book_stats(book).twice_median_moves, 4u);  // 1, 2, 5: the middle one

  // One key holding every record: the figures take no room per record.
  std::vector<BookRecord> one_key;
  for (uint16_t code = 0; code < 5000; ++code) one_key.push_back(BookRecord{77, code});
  book.assign(one_key);
  const BookStats single = book_stats(book);
  EXPECT_EQ(single.distinct_keys, 1u);
  EXPECT_EQ(single.twice_median_moves, 10000u);
  ASSERT_EQ(single.histogram.size(), 1u);
  EXPECT_EQ(single.histogram[0].moves, 5000u);

  book.assign({});
  const BookStats empty = book_stats(book);
  EXPECT_EQ(empty.records, 0u);
  EXPECT_EQ(empty.distinct_keys, 0u);
  EXPECT_TRUE(empty.histogram.empty());
}

}  // namespace
}  // namespace inspect
