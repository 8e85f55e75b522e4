// SPDX-License-Identifier: MIT
// End-to-end tests of kestrum --polyglot: the book file it names and nothing else, the order and
// fields of its entries, its command line with --pgn, failures that keep an earlier book, and the
// same book and reports whatever the number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "book/output/polyglot_book.h"
#include "cli/earlier_books.h"
#include "cli/polyglot_entries.h"
#include "cli/run_binary.h"

namespace {

using book::PolyglotEntry;
using testing_support::polyglot_entries;
using testing_support::read_file;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::without_progress;

const std::string FIXTURE = KESTRUM_TEST_DATA "/castling_en_passant_and_promotions.pgn";

RunResult run_kestrum(const TempDir& dir, const std::string& args, const std::string& prefix = "") {
  return testing_support::run_program_on_file(KESTRUM_BIN, dir.path().string(), args, FIXTURE,
                                              prefix);
}

TEST(KestrumPolyglot, WritesTheNamedBookInBookOrder) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("books"));
  const RunResult run = run_kestrum(dir, "--polyglot books/special.bin 1000");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_FALSE(std::filesystem::exists(dir.file("sbook.morvane")));
  const std::string bytes = read_file(dir.file("books/special.bin"));
  ASSERT_EQ(bytes.size() % book::POLYGLOT_ENTRY_SIZE, 0u);
  const std::vector<PolyglotEntry> entries = polyglot_entries(bytes);
  EXPECT_NE(
      run.out.find("there is " + std::to_string(entries.size()) + " moves in the opening book"),
      std::string::npos);
  ASSERT_FALSE(entries.empty());
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), book::polyglot_entry_before));
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].learn, 0u);
    EXPECT_GT(entries[i].weight, 2);  // the last pruning leaves only moves above 2 points
    if (i > 0) {
      EXPECT_FALSE(entries[i].key == entries[i - 1].key && entries[i].move == entries[i - 1].move);
    }
  }
  // The initial position: 1. d4 twice in a win and twice in a draw (6 points) leaves 1. e4 and
  // 1. a4 (4 points each) below 70 % of it, so selection drops them.
  const auto start = std::find_if(entries.begin(), entries.end(), [](const PolyglotEntry& e) {
    return e.key == 0x463b96181691fc9cull;
  });
  ASSERT_NE(start, entries.end());
  EXPECT_EQ(start->move, 0x02db);  // d2d4
  EXPECT_EQ(start->weight, 6);
  EXPECT_TRUE(start + 1 == entries.end() || (start + 1)->key != start->key);
}

TEST(KestrumPolyglot, CommandLineCases) {
  struct Case {
    const char* args;
    int status;
    const char* book;  // the file the run must write, "" for none
  };
  const Case CASES[] = {
      {"--polyglot", 2, ""},
      {"--polyglot books/", 2, ""},
      {"--polyglot a.bin 999", 2, ""},
      {"--polyglot a.bin abc", 1, ""},  // a file to read, which is not there
      {"--pgn --polyglot a.bin 1000", 0, "a.bin"},
      {"--polyglot a.bin --pgn 1000", 0, "a.bin"},
      {"--polyglot a.bin", 0, "a.bin"},
      {"--polyglot --pgn 1000", 2, ""},         // a file name that looks like an option is a slip
      {"--polyglot ./--pgn 1000", 0, "--pgn"},  // unless written as a path
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.args);
    TempDir dir;
    const RunResult run = run_kestrum(dir, c.args);
    EXPECT_EQ(run.status, c.status) << run.out;
    if (c.status == 2) {
      EXPECT_NE(run.err.find("\nTry 'kestrum --help' for the options.\n"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("sbook.morvane")));
    if (*c.book) {
      EXPECT_GT(read_file(dir.file(c.book)).size(), 0u);
    }
  }
}

TEST(KestrumPolyglot, FailuresKeepTheEarlierBookAndLeaveNoTemporaryFile) {
  {
    TempDir dir;
    const RunResult run = run_kestrum(dir, "--polyglot missing/book.bin");
    EXPECT_EQ(run.status, 1);
    // Said before any input is read.
    EXPECT_EQ(run.out, "cannot create book file missing/book.bin\n");
  }
  TempDir dir;
  testing_support::write_file(dir.file("book.bin"), testing_support::earlier_polyglot_book());
  const RunResult run = run_kestrum(dir, "--polyglot book.bin", "trap '' XFSZ; ulimit -f 0;");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("\ncannot write book file book.bin\n"), std::string::npos);
  EXPECT_EQ(read_file(dir.file("book.bin")), testing_support::earlier_polyglot_book());
  EXPECT_EQ(dir.entry_count(), 1);
}

// Small buffers merge and prune while reading; the threaded reader must still give the
// single-threaded book and reports, with the merges at the same cells.
TEST(KestrumPolyglot, SameBookAndReportsForEveryThreadCount) {
  const std::string input = KESTRUM_TEST_DATA "/../../examples/engine-300.pgn";
  for (const char* capacity : {"1000", "3000", "800000"}) {
    SCOPED_TRACE(capacity);
    std::string single_out, single_book;
    for (const int threads : {1, 2, 8}) {
      SCOPED_TRACE(threads);
      TempDir dir;
      const RunResult run = testing_support::run_program_on_file(
          KESTRUM_BIN, dir.path().string(), std::string("--polyglot book.bin ") + capacity, input,
          "KESTRUM_THREADS=" + std::to_string(threads));
      ASSERT_EQ(run.status, 0);
      const std::string out = without_progress(run.out, true);
      const std::string book = read_file(dir.file("book.bin"));
      if (threads == 1) {
        single_out = out;
        single_book = book;
        continue;
      }
      EXPECT_EQ(out, single_out);
      EXPECT_TRUE(book == single_book) << "books differ";
    }
    if (std::string(capacity) == "1000") {
      EXPECT_NE(single_out.find("deleting moves (val<=1)"), std::string::npos);
    }
  }
}

// 1. e4 won 100,000 games and 1. d4 40,000: 200,000 and 80,000 points, both beyond the 16 bits
// of an entry. They are halved together (twice) rather than both held at 65535, so 1. e4 stays
// the heavier, in proportion.
TEST(KestrumPolyglot, WeightsBeyondSixteenBitsKeepTheirProportions) {
  TempDir dir;
  std::string games;
  for (int i = 0; i < 140000; ++i) {
    games += i % 7 < 5 ? "[Result \"1-0\"]\n1. e4 1-0\n" : "[Result \"1-0\"]\n1. d4 1-0\n";
  }
  testing_support::write_file(dir.file("games.pgn"), games);
  for (const char* mode : {"", "--pgn "}) {
    SCOPED_TRACE(mode);
    const RunResult run = testing_support::run_program_on_file(
        KESTRUM_BIN, dir.path().string(), std::string(mode) + "--polyglot book.bin",
        dir.file("games.pgn"));
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<PolyglotEntry> expected = {{0x463b96181691fc9cull, 0x031c, 50000, 0},
                                                 {0x463b96181691fc9cull, 0x02db, 20000, 0}};
    EXPECT_EQ(polyglot_entries(read_file(dir.file("book.bin"))), expected);
  }
}

}  // namespace
