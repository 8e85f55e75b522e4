// SPDX-License-Identifier: MIT
// The parallel reader in process: inputs that make guessed game starts fail, games that cross
// segments and windows, and segments that run out of room, read by 2, 3 and 8 threads from a
// mapped file and through a pipe, must give the single-threaded cells, counters, reports and notes.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "book/memory_report.h"
#include "book/read/pgn_reader.h"
#include "book/run/book_build.h"
#include "book/run/run_notes.h"
#include "book/same_cells.h"
#include "cli/run_binary.h"

namespace {

using book_test::MemoryReport;
using book_test::same_cells;

// A file on standard input is mapped; through a pipe it is read into a window.
enum class Input { FILE, PIPE };

template <typename C>
struct Outcome {
  int error = -1;
  std::vector<C> cells;
  int64_t games = 0;
  int64_t positions = 0;
  std::string reports;  // of merges, pruning and selection
  std::string notes;    // the whole table of game ends
};

template <typename C>
Outcome<C> read_with(const std::string& text, const book::ReaderKind& reader, Input input,
                     int threads, uint32_t capacity, uint32_t parallel_from) {
  MemoryReport report;
  book::BasicBookBuild<C> build(report.file(), nullptr, nullptr, reader);
  Outcome<C> out;
  if (!build.allocate(capacity)) return out;
  if (input == Input::FILE) {
    const int fd = memfd_create("games", MFD_CLOEXEC);
    if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size()) ||
        lseek(fd, 0, SEEK_SET) != 0) {
      return out;
    }
    out.error = build.read_games(fd, threads, parallel_from);
    close(fd);
  } else {
    int ends[2];
    if (pipe(ends) != 0) return out;
    std::thread writer([&] {
      for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(ends[1], text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += size_t(n);
      }
      close(ends[1]);
    });
    out.error = build.read_games(ends[0], threads, parallel_from);
    writer.join();
    close(ends[0]);
  }
  build.finish();
  out.cells.assign(build.buffer().cells(), build.buffer().cells() + build.buffer().cell_count());
  out.games = build.counters().game_count;
  out.positions = build.counters().position_count;
  out.reports = report.text();
  MemoryReport notes;
  book::RunSummary summary;
  summary.pgn = reader.make.make == book::PGN_READER.make.make;
  summary.games = uint64_t(out.games);
  summary.cells = uint64_t(out.positions);
  summary.highest_threshold = build.merge_threshold();
  summary.capacity = capacity;
  book::print_run_notes(notes.file(), build.counters().ends, summary, true);
  out.notes = notes.text();
  return out;
}

std::string engine_games() {
  return testing_support::read_file(KESTRUM_TEST_DATA "/../../examples/engine-300.pgn");
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::string crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

struct Case {
  const char* name;
  std::string text;
};

// Ordinary games and games of unusual ends, with result tags inside their text, in an order
// fixed by seed. A segment that starts inside such a game reads a game there that the
// single-threaded reader never finds, and meets its games only from its second game on, so the
// run's first game of an unusual cause may be one whose example its segment did not keep.
std::string shuffled_with_odd_games(const std::string& games, unsigned seed) {
  std::vector<std::string> ordinary;
  for (size_t start = 0, next; start < games.size(); start = next) {
    next = std::min(games.find("\n[Event ", start + 1), games.size());
    ordinary.push_back(games.substr(start, next - start) + "\n");
  }
  const std::vector<std::string> odd = {
      "[Result \"1-0\"]\n\n1. e4 {Result \"0-1\" was feared} e5 2. Nf3 1-0\n\n",
      "[Event \"Result 1-0 cup\"]\n[Result \"1/2-1/2\"]\n\n1. d4 d5 2. c4 e6 1/2-1/2\n\n",
      "[Result \"0-1\"]\n\n1. e4 $1 e5 2. Nf3 Nc6 0-1\n\n",
      "[Result \"1-0\"]\n\n1. c4 e5 2. Nc3 (2. g3) Nf6 3. Nf3 1-0\n\n",
      "[Result \"1-0\"]\n\ne4 e5 Nf3 Nc6 1-0\n\n",
      "[Event \"R\"] [Result \"1-0\"]\n\n1. e4 e5 1-0\n\n",
      "[Result \"1-0\"]\n[SetUp \"1\"]\n[FEN \"8/8/8/4k3/8/8/8/4K3 w - - 0 1\"]\n\n1. Kd2 Kd4 "
      "1-0\n\n",
      "[Result \"1-0\"]\n1. e4 e5 1-0\n\n",
      "[Result \"1-0\"]\n\n1. e4 e5 2. Zz9 3. Nf3 1-0\n\n",
      "[Result \"0-1\"]\n\n1. e4 e5 2. Nf3 Nc6 3... Bc5 0-1\n\n",
      "[Result \"1-0\"]\n\n1. e4 [Result \"0-1\"] e5 1-0\n\n",
      "[Result \"1-0\"]\n\n1. e4 e5 {Result \"1-0\"} 2. Nf3 (Result \"0-1\" 1. d4) Nc6 1-0\n\n",
  };
  std::mt19937 pick(seed);
  std::string out;
  for (int i = 0; i < 400; ++i) {
    const bool unusual = pick() % 5 == 0;
    const std::vector<std::string>& from = unusual ? odd : ordinary;
    out += from[pick() % from.size()];
  }
  return out;
}

// Each case spans several segments of the reader, so that games are handed over from one
// segment to the next, unless it is about an input with hardly any text.
std::vector<Case> cases() {
  const std::string games = engine_games();
  const std::string odd =
      "[Event \"E\"]\n[Result \"1-0\"]\n\n1. e4 {Result \"0-1\" was feared} e5 2. Nf3 1-0\n\n"
      "[Event \"Result 1-0 cup\"]\n[Result \"1/2-1/2\"]\n\n1. d4 d5 2. c4 e6 1/2-1/2\n\n"
      "[Event \"E\"]\n[Result \"0-1\"]\n\n1. e4 $1 e5 2. Nf3 Nc6 0-1\n\n"
      "[Event \"E\"]\n[Result \"1-0\"]\n\n1. c4 e5 2. Nc3 (2. g3) Nf6 3. Nf3 1-0\n\n"
      "[Event \"E\"]\n[Result \"1-0\"]\n\ne4 e5 Nf3 Nc6 1-0\n\n"
      "[Event \"R\"] [Result \"1-0\"]\n\n1. e4 e5 1-0\n\n"
      "[Event \"E\"]\n[Result \"1-0\"]\n[SetUp \"1\"]\n[FEN \"8/8/8/4k3/8/8/8/4K3 w - - 0 1\"]\n\n"
      "1. Kd2 Kd4 1-0\n\n"
      "[Event \"E\"]\n[Result \"1-0\"]\n\n1. e4 e5 2. Qh5 Ke7 3. Qxe5# 1-0\n\n";
  std::string mixed;
  for (size_t start = 0, next; (next = games.find("\n[Event ", start + 1)) != std::string::npos;
       start = next) {
    mixed += games.substr(start, next - start) + "\n" + odd;
  }
  return {
      {"no input", ""},
      {"only text that holds no game", "just words\n[Event \"E\"]\n"},
      {"ordinary games", repeated(games, 2)},
      {"ordinary games with odd ones between them", mixed},
      {"CRLF line ends, the last game cut inside a move",
       crlf(games) + "[Result \"1-0\"]\n\n1. e4 e5 2. Nf"},
      // Without a '.' between games each game's moves run on into the next, so every second
      // result tag starts no game and guessed starts fail.
      {"games that run on into the next", repeated("[Result \"1-0\"]\n1. e4 e5 1-0\n\n", 4000) +
                                              games +
                                              repeated("[Result \"0-1\"]\n1. d4 d5 0-1\n\n", 3001)},
      {"ordinary and odd games in a random order", shuffled_with_odd_games(games, 1)},
      // Short games: a segment holds more of them than it has room for.
      {"more games than a segment has room for",
       repeated("[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 1-0\n\n", 9000)},
      // Segments without games grow; those of the games after them are then too full, and
      // shrink.
      {"a long stretch of text without games, then games",
       repeated("just words, no tags\n", 60000) + repeated(games, 2)},
      {"a game longer than several segments",
       games + "[Result \"1-0\"]\n\n1. e4 {" + std::string(300000, 'c') + "} e5 2. Nf3 1-0\n\n" +
           "[Result \"0-1\"]\n\n1. d4 " + std::string(200000, 'x') + " d5 0-1\n\n" + games},
      // The reader reads on past where a game ended, over more than one block of the input.
      {"a game whose text after its end is longer than a block",
       games + "[Result \"1-0\"]\n\n1. e4 e5 2. Zz9 {" + std::string(1200000, 'c') +
           "} 3. Nf3 1-0\n\n[Result \"0-1\"]\n\n1. d4 " + std::string(1200000, 'x') +
           " d5 0-1\n\n" + games},
      // Longer than the pipe's window: read from the descriptor directly.
      {"a game longer than a window",
       games + "[Result \"1-0\"]\n\n1. e4 " + std::string(13 << 20, 'x') + " e5 1-0\n\n" + games},
  };
}

int count_merges(const std::string& reports) {
  int merges = 0;
  for (size_t at = 0; (at = reports.find("sorting buffer", at)) != std::string::npos; ++at) {
    ++merges;
  }
  return merges;
}

template <typename C>
void expect_same_for_every_thread_count(const Case& c, const book::ReaderKind& reader,
                                        uint32_t capacity, uint32_t parallel_from) {
  SCOPED_TRACE(testing::Message() << c.name << ", capacity " << capacity);
  const Outcome<C> one = read_with<C>(c.text, reader, Input::FILE, 1, capacity, parallel_from);
  ASSERT_EQ(one.error, 0);
  // Every input of some length fills the buffer more than once.
  if (c.text.size() > 100000) {
    ASSERT_GT(count_merges(one.reports), 1);
  }
  for (const Input input : {Input::FILE, Input::PIPE}) {
    for (const int threads : {2, 3, 8}) {
      SCOPED_TRACE(testing::Message()
                   << threads << " threads" << (input == Input::PIPE ? ", through a pipe" : ""));
      const Outcome<C> many = read_with<C>(c.text, reader, input, threads, capacity, parallel_from);
      EXPECT_EQ(many.error, 0);
      EXPECT_EQ(many.games, one.games);
      EXPECT_EQ(many.positions, one.positions);
      EXPECT_EQ(many.reports, one.reports);
      EXPECT_EQ(many.notes, one.notes);
      EXPECT_TRUE(same_cells(many.cells, one.cells)) << "cells differ";
    }
  }
}

// One case for each input of cases(), so that they run side by side.
class ParallelReaderOnInput : public testing::TestWithParam<size_t> {};

// The number of cases(), which are built only in the test that reads them.
constexpr size_t INPUT_COUNT = 12;

TEST(ParallelReader, EveryInputHasItsCase) { EXPECT_EQ(cases().size(), INPUT_COUNT); }

TEST_P(ParallelReaderOnInput, GivesTheSingleThreadedCellsAndNotesForEveryInput) {
  // 1000 cells merge on the reading thread, often and mid-game.
  expect_same_for_every_thread_count<book::Cell>(cases()[GetParam()], book::DEFAULT_READER, 1000,
                                                 book::PARALLEL_MERGE_MIN);
}

TEST_P(ParallelReaderOnInput, GivesTheSingleThreadedCellsWhenMergesRunOnTheThreads) {
  // Every merge runs on the threads, helped by the workers between their games.
  const Case c = cases()[GetParam()];
  expect_same_for_every_thread_count<book::Cell>(c, book::DEFAULT_READER, 3000, 0);
  expect_same_for_every_thread_count<book::PolyglotCell>(c, book::DEFAULT_READER, 5000, 0);
}

TEST_P(ParallelReaderOnInput, PgnReaderGivesTheSingleThreadedCellsAndNotes) {
  const Case c = cases()[GetParam()];
  expect_same_for_every_thread_count<book::Cell>(c, book::PGN_READER, 1000,
                                                 book::PARALLEL_MERGE_MIN);
  expect_same_for_every_thread_count<book::PolyglotCell>(c, book::PGN_READER, 4000, 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ParallelReaderOnInput, testing::Range(size_t(0), INPUT_COUNT),
                         [](const testing::TestParamInfo<size_t>& param_info) {
                           return "input" + std::to_string(param_info.param);
                         });

}  // namespace
