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
    set.insert(BookRecord{uint32_t(random() % 40), uint16_t(0x2300 + random() % 4)});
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
    const uint64_t count = merge_books(a, b, [&](const BookRecord& r) { merged.push_back(r); });
    EXPECT_EQ(merged, std::vector<BookRecord>(expected.begin(), expected.end()));
    EXPECT_EQ(count, merged.size());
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
  ASSERT_EQ(write_merged_book(path.c_str(), a, b, count), book::BookWriteResult::OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(read_file(path), book_bytes({{1, 0x2337}, {1, 0x2436}, {0x89abcdefu, 0x1501}}));
  // Only the book is left: the temporary file was renamed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace inspect
