// SPDX-License-Identifier: MIT
// Book reader: decoding, loading whole files, and the bisection lookup against a plain search.
#include "inspect/book_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "book/output/book_format.h"
#include "inspect/inspect_test_util.h"

namespace inspect {
namespace {

using test::book_bytes;
using test::load_bytes;
using test::records_of;
using test::TempDir;
using test::write_file;

TEST(BookReader, DecodesKeyAndMoveCodeLeastSignificantByteFirst) {
  Book book;
  load_bytes(std::string("\x78\x56\x34\x12\x37\x23\x01\x02\x03", 9), book);
  ASSERT_EQ(book.size(), 1u);
  EXPECT_EQ(book.record(0).key, 0x12345678u);
  EXPECT_EQ(book.record(0).move_code, 0x2337);
  EXPECT_EQ(book.trailing_bytes(), 3);
  EXPECT_EQ(book.file_size(), 9u);
}

TEST(BookReader, LoadsAFileOfManyPagesWithItsPartialRecord) {
  std::vector<BookRecord> records;
  for (uint32_t i = 0; i < 10001; ++i) records.push_back(BookRecord{i * 7919u, uint16_t(i)});
  Book book;
  load_bytes(book_bytes(records) + "ab", book);
  EXPECT_EQ(records_of(book), records);
  EXPECT_EQ(book.trailing_bytes(), 2);
  EXPECT_EQ(book.file_size(), 10001u * 6 + 2);
  // Loading again replaces the book; an empty file is an empty book.
  load_bytes("", book);
  EXPECT_EQ(book.size(), 0u);
  EXPECT_EQ(book.file_size(), 0u);
}

TEST(BookReader, ReportsAFileItCannotOpen) {
  TempDir dir;
  Book book;
  book.assign({BookRecord{1, 0x2337}});
  errno = 0;
  EXPECT_EQ(book.load(dir.file("missing").c_str()), LoadResult::CANNOT_OPEN);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(book.size(), 0u);
  write_file(dir.file("locked"), "123456");
  std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::none);
  if (geteuid() != 0) {
    EXPECT_EQ(book.load(dir.file("locked").c_str()), LoadResult::CANNOT_OPEN);
    EXPECT_EQ(errno, EACCES);
  }
}

// A FIFO without a writer would block a plain open forever, and /dev/zero never ends: neither is
// read, whatever it holds.
TEST(BookReader, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  for (const std::string& path : {dir.path().string(), dir.file("fifo"), std::string("/dev/zero"),
                                  std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    Book book;
    book.assign({BookRecord{1, 0x2337}});
    EXPECT_EQ(book.load(path.c_str()), LoadResult::NOT_A_FILE);
    EXPECT_EQ(book.size(), 0u);
  }
}

// A page of a mapped file that is no longer in the file raises SIGBUS when it is read. The run
// ends as for a book that cannot be read, and a merge's output written meanwhile is removed.
TEST(BookReader, AFileShortenedWhileMappedEndsTheRunNamingIt) {
  std::vector<BookRecord> records;
  for (uint32_t i = 0; i < 10000; ++i) records.push_back(BookRecord{i, uint16_t(i)});
  TempDir dir;
  const std::string path = dir.file("shrinking.morvane");
  write_file(path, book_bytes(records));
  EXPECT_EXIT(
      {
        Book book;
        if (book.load(path.c_str()) != LoadResult::OK) std::_Exit(3);
        book::write_book_with(dir.path().c_str(), "merged.morvane", [&](std::FILE*) {
          std::filesystem::resize_file(path, 0);
          std::_Exit(book.record(book.size() - 1).key == 9999 ? 4 : 5);
          return true;
        });
        std::_Exit(6);
      },
      testing::ExitedWithCode(1),
      "^kestrum-book: cannot read book file " + path +
          ": the file was shortened while it was read\n$");
  // Only the shortened book is left: the temporary file of the output is gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// A sparse file: the size is there, the disk space is not needed.
TEST(BookReader, RefusesABookOverTheSizeLimit) {
  TempDir dir;
  const std::string path = dir.file("huge");
  write_file(path, "");
  std::filesystem::resize_file(path, MAX_BOOK_FILE_SIZE + 1);
  Book book;
  EXPECT_EQ(book.load(path.c_str()), LoadResult::TOO_LARGE);
  EXPECT_EQ(book.size(), 0u);
  std::filesystem::resize_file(path, MAX_BOOK_FILE_SIZE);
  EXPECT_EQ(book.load(path.c_str()), LoadResult::OK);
  EXPECT_EQ(book.size(), MAX_BOOK_FILE_SIZE / 6);
  EXPECT_EQ(book.record(book.size() - 1), (BookRecord{0, 0}));
}

// Books of every size up to 60 records, with runs of one to five records per key (often more
// than one, so that bisection lands inside a run), looked up for every key present and for keys
// below, between and above them.
TEST(BookReader, FindFindsTheWholeRunOfEveryKey) {
  std::mt19937 random(20240601);
  for (int size = 0; size <= 60; ++size) {
    std::vector<BookRecord> records;
    uint32_t key = 10;
    while (int(records.size()) < size) {
      const int run = 1 + int(random() % 5);
      for (int i = 0; i < run && int(records.size()) < size; ++i) {
        records.push_back(BookRecord{key, uint16_t(0x2333 + i)});
      }
      key += 2 + random() % 3;
    }
    Book book;
    book.assign(records);
    for (uint32_t probe = 0; probe <= key + 1; ++probe) {
      SCOPED_TRACE("size " + std::to_string(size) + ", key " + std::to_string(probe));
      const auto [low, high] =
          std::equal_range(records.begin(), records.end(), BookRecord{probe, 0},
                           [](const BookRecord& a, const BookRecord& b) { return a.key < b.key; });
      const BookRange range = book.find(probe);
      ASSERT_EQ(range.count, uint64_t(high - low));
      if (range.count > 0) {
        EXPECT_EQ(range.first, uint64_t(low - records.begin()));
      }
    }
  }
}

TEST(BookReader, FindHandlesTheExtremeKeys) {
  Book book;
  book.assign({{0, 0x2337}, {0, 0x2436}, {0xffffffffu, 0x1501}, {0xffffffffu, 0x1502}});
  EXPECT_EQ(book.find(0).first, 0u);
  EXPECT_EQ(book.find(0).count, 2u);
  EXPECT_EQ(book.find(0xffffffffu).first, 2u);
  EXPECT_EQ(book.find(0xffffffffu).count, 2u);
  EXPECT_EQ(book.find(0x80000000u).count, 0u);
}

}  // namespace
}  // namespace inspect
