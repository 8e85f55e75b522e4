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
      {0x5537, BookFaultKind::NONE},  // e7e8 promoting to a knight: low byte on rank 4
      {0x2323, BookFaultKind::NONE},  // e2e1 promoting to a black queen: low byte is e2
      {0x4140, BookFaultKind::NONE},  // en passant: low byte is the pawn taken
      {0x1537, BookFaultKind::NONE},  // a1 is an ordinary origin too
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
