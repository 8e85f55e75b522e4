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
  // The set drops repeated draws and hands the records back sorted, which a book given to the
  // merge has to be.
  std::set<BookRecord> set;
  // Counts distinct records, not draws. Only 40 keys times 4 codes = 160 records exist, so a count
  // above 160 would loop forever; the largest asked for is 100, and two books of 100 then share at
  // least 40.
  while (int(set.size()) < count) {
    set.insert(BookRecord{uint32_t(random() % 40), uint16_t(0x2337 + random() % 4)});
  }
  return std::vector<BookRecord>(set.begin(), set.end());
}

TEST(BookMerge, GivesTheSortedUnionWithEachRecordOnce) {
  // A fixed seed gives the same books on each run, and one generator feeds both books of a pair,
  // so that they differ.
  std::mt19937 random(7);
  for (const auto& [na, nb] : {std::pair{0, 0}, {0, 5}, {5, 0}, {30, 30}, {60, 20}, {100, 100}}) {
    SCOPED_TRACE(std::to_string(na) + " and " + std::to_string(nb));
    Book a;
    Book b;
    a.assign(random_records(random, na));
    b.assign(random_records(random, nb));
    // The plain answer: a record held by both books goes into the set once, in the order the merge
    // has to give.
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
    // -1 says that neither book had a fault; otherwise this is 0 for the first book and 1 for the
    // second.
    EXPECT_EQ(fault.book, -1);
  }
}

// The merge checks each record it takes, so a book out of order is caught without a pass of its
// own, and the merge stops there.
TEST(BookMerge, StopsAtTheFirstFaultOfEitherBook) {
  // The sound partner, with keys on either side of the faulty ones, so that the merge is taking
  // records from both books when it meets the fault.
  const std::vector<BookRecord> good = {{1, 0x2337}, {5, 0x2337}, {9, 0x2337}};
  struct Case {
    const char* what;
    std::vector<BookRecord> a;
    std::vector<BookRecord> b;
    int book;
    BookFault fault;
  };
  // A fault is its kind, the index of the record at fault and the index of the record it clashes
  // with. In the first case key 3 at index 2 comes after key 7 at index 1, hence 2 and 1; a bad
  // move code clashes with no other record and leaves 0.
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
    // The merged records are dropped: only the fault is looked at here.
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
  // The path is already taken, so the write has to replace what is there.
  write_file(path, "an older file");
  uint64_t count = 0;
  MergeFault fault;
  ASSERT_EQ(write_merged_book(path.c_str(), a, b, count, fault), book::BookWriteResult::OK);
  EXPECT_EQ(count, 3u);
  // The key with its top bit set comes last, which holds only if keys are compared unsigned.
  EXPECT_EQ(read_file(path), book_bytes({{1, 0x2337}, {1, 0x2436}, {0x89abcdefu, 0x1501}}));
  // Only the book is left: the temporary file was renamed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace inspect

namespace inspect {
namespace {

using book::PolyglotEntry;

// Polyglot moves by their squares (a1 = 0): from * 64 + to.
constexpr uint16_t move(int from, int to) { return uint16_t(from << 6 | to); }
// For example, e2 is 12 and e4 is 28, so E2E4 is 12 * 64 + 28 = 796.
constexpr uint16_t E2E4 = move(12, 28), D2D4 = move(11, 27), C2C4 = move(10, 26),
                   G1F3 = move(6, 21);

// Keeps the entries in the order the merge emits them, so a comparison checks order as well as
// content. The counts come back through the last parameter.
std::vector<PolyglotEntry> merged(const std::vector<PolyglotEntry>& a,
                                  const std::vector<PolyglotEntry>& b,
                                  PolyglotMergeCounts& counts) {
  PolyglotBook books[2];
  books[0].assign(a);
  books[1].assign(b);
  std::vector<PolyglotEntry> out;
  counts =
      merge_polyglot_books(books[0], books[1], [&](const PolyglotEntry& e) { out.push_back(e); });
  return out;
}

TEST(BookMerge, PolyglotBooksAddTheWeightsOfTheMovesOfBoth) {
  struct Case {
    const char* what;
    std::vector<PolyglotEntry> a, b, expected;
    uint64_t both;
  };
  // Entries are key, move, weight, learn. In the first case E2E4 weighs 10 + 3 = 13 and keeps the
  // first book's learn, 3. In the second, 60000 + 10000 = 70000 does not fit, so it becomes 35000,
  // and D2D4 goes from 3 to 2 although only one book has it.
  const Case CASES[] = {
      {"a move of both books weighs their sum; the order is by weight",
       {{1, E2E4, 10, 3}, {1, D2D4, 5, 0}, {3, G1F3, 7, 0}},
       {{1, C2C4, 20, 0}, {1, E2E4, 3, 9}, {2, E2E4, 1, 0}},
       {{1, C2C4, 20, 0}, {1, E2E4, 13, 3}, {1, D2D4, 5, 0}, {2, E2E4, 1, 0}, {3, G1F3, 7, 0}},
       1},
      {"a sum beyond 16 bits halves the position's weights, rounding up",
       {{5, E2E4, 60000, 0}, {5, D2D4, 3, 0}},
       {{5, E2E4, 10000, 0}},
       {{5, E2E4, 35000, 0}, {5, D2D4, 2, 0}},
       1},
      {"an empty book", {}, {{4, E2E4, 2, 0}}, {{4, E2E4, 2, 0}}, 0},
      {"a book with itself: the weights doubled",
       {{4, E2E4, 2, 0}, {4, D2D4, 1, 0}},
       {{4, E2E4, 2, 0}, {4, D2D4, 1, 0}},
       {{4, E2E4, 4, 0}, {4, D2D4, 2, 0}},
       2},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    PolyglotMergeCounts counts;
    // This call fills counts, so it has to come before the two checks below.
    EXPECT_EQ(merged(c.a, c.b, counts), c.expected);
    EXPECT_EQ(counts.entries, c.expected.size());
    EXPECT_EQ(counts.both, c.both);
    // The order of the books changes the learn of a move in both, nothing else.
    std::vector<PolyglotEntry> swapped = merged(c.b, c.a, counts);
    // Learn is cleared on both sides before comparing: in the first case E2E4 has 3 in one book
    // and 9 in the other.
    for (PolyglotEntry& e : swapped) e.learn = 0;
    std::vector<PolyglotEntry> expected = c.expected;
    for (PolyglotEntry& e : expected) e.learn = 0;
    EXPECT_EQ(swapped, expected);
  }
}

}  // namespace
}  // namespace inspect
