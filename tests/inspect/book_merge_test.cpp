// SPDX-License-Identifier: MIT
// Book merge: the union against a set, and the written file.
#include "inspect/book_merge.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "inspect/inspect_test_util.h"

namespace inspect {
namespace {

using test::book_bytes;
using test::read_file;
using test::records_of;
using test::TempDir;
using test::write_file;

// A sorted book of count records drawn from a small range, so that two such books share some.
std::vector<BookRecord> random_records(std::mt19937& random, int count) {
  std::set<BookRecord> set;
  while (int(set.size()) < count) {
    set.insert(BookRecord{uint32_t(random() % 40), uint16_t(0x2337 + random() % 4)});
  }
  return std::vector<BookRecord>(set.begin(), set.end());
}

TEST(BookMerge, GivesTheSortedUnionWithEachRecordOnce) {
  std::mt19937 random(7);
  for (const auto& [na, nb] : {std::pair{0, 0}, {0, 5}, {5, 0}, {30, 30}, {60, 20}, {100, 100}}) {
    SCOPED_TRACE(std::to_string(na) + " and " + std::to_string(nb));
    Book a;
    Book b;
    a.assign(random_records(random, na));
    b.assign(random_records(random, nb));
    std::set<BookRecord> expected;
    for (const Book* book : {&a, &b}) {
      for (const BookRecord& r : records_of(*book)) expected.insert(r);
    }
    std::vector<BookRecord> merged;
    MergeFault fault;
    const uint64_t count = merge_books(
        a, b, [&](const BookRecord& r) { merged.push_back(r); }, fault);
    EXPECT_EQ(merged, std::vector<BookRecord>(expected.begin(), expected.end()));
    EXPECT_EQ(count, merged.size());
    EXPECT_EQ(fault.book, -1);
  }
}

// The merge checks each record it takes, so a book out of order is caught without a pass of its
// own, and the merge stops there.
TEST(BookMerge, StopsAtTheFirstFaultOfEitherBook) {
  const std::vector<BookRecord> good = {{1, 0x2337}, {5, 0x2337}, {9, 0x2337}};
  struct Case {
    const char* what;
    std::vector<BookRecord> a;
    std::vector<BookRecord> b;
    int book;
    BookFault fault;
  };
  const Case CASES[] = {
      {"keys out of order",
       {{2, 0x2337}, {7, 0x2337}, {3, 0x2337}},
       good,
       0,
       {BookFaultKind::OUT_OF_ORDER, 2, 1}},
      {"codes out of order",
       good,
       {{5, 0x2436}, {5, 0x2337}},
       1,
       {BookFaultKind::OUT_OF_ORDER, 1, 0}},
      {"a repeated record", good, {{4, 0x2337}, {4, 0x2337}}, 1, {BookFaultKind::DUPLICATE, 1, 0}},
      {"a bad move code",
       {{1, 0x2337}, {6, 0x1401}},
       good,
       0,
       {BookFaultKind::BAD_CASTLING_CODE, 1, 0}},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    Book a;
    Book b;
    a.assign(c.a);
    b.assign(c.b);
    MergeFault fault;
    merge_books(
        a, b, [](const BookRecord&) {}, fault);
    EXPECT_EQ(fault.book, c.book);
    EXPECT_EQ(fault.fault.kind, c.fault.kind);
    EXPECT_EQ(fault.fault.index, c.fault.index);
    EXPECT_EQ(fault.fault.other, c.fault.other);
  }
}

TEST(BookMerge, WritesTheUnionAsABookFile) {
  TempDir dir;
  Book a;
  Book b;
  a.assign({{1, 0x2337}, {0x89abcdefu, 0x1501}});
  b.assign({{1, 0x2337}, {1, 0x2436}});
  const std::string path = dir.file("merged.bin");
  write_file(path, "an older file");
  uint64_t count = 0;
  MergeFault fault;
  ASSERT_EQ(write_merged_book(path.c_str(), a, b, count, fault), book::BookWriteResult::OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(read_file(path), book_bytes({{1, 0x2337}, {1, 0x2436}, {0x89abcdefu, 0x1501}}));
  // Only the book is left: the temporary file was renamed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace inspect
