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
    std::set<BookRecord> expected(a.records().begin(), a.records().end());
    expected.insert(b.records().begin(), b.records().end());
    EXPECT_EQ(merge_books(a, b), std::vector<BookRecord>(expected.begin(), expected.end()));
  }
}

TEST(BookMerge, WritesTheRecordsAsABookFile) {
  TempDir dir;
  const std::vector<BookRecord> records = {{1, 0x2337}, {1, 0x2436}, {0x89abcdefu, 0x1501}};
  const std::string path = dir.file("merged.bin");
  write_file(path, "an older file");
  ASSERT_EQ(write_book_records(path.c_str(), records), book::BookWriteResult::OK);
  EXPECT_EQ(read_file(path), book_bytes(records));
  // Only the book is left: the temporary file was renamed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace inspect
