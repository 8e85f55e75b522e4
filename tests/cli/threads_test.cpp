// SPDX-License-Identifier: MIT
// Multi-threaded reading must give the single-threaded books and reports byte for byte: the same
// games, the same cells in the same order, the same merges at the same points.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "cli/run_binary.h"

namespace {

using testing_support::read_file;
using testing_support::RunResult;
using testing_support::TempDir;

struct Build {
  std::string out;
  std::string err;  // the table of game ends
  std::string book;
  int status;
};

// A file on standard input is mapped; through a pipe it is read into a window.
enum class Input { FILE, PIPE };

Build build(const std::string& input_path, const std::string& args, int threads,
            Input input = Input::FILE) {
  TempDir dir;
  const std::string threads_set = "KESTRUM_THREADS=" + std::to_string(threads);
  const RunResult run = input == Input::FILE
                            ? testing_support::run_program_on_file(KESTRUM_BIN, dir.path().string(),
                                                                   args, input_path, threads_set)
                            : testing_support::run_program_on_file(
                                  KESTRUM_BIN, dir.path().string(), args, "/dev/stdin",
                                  "cat '" + input_path + "' | " + threads_set);
  // The timer's progress lines differ from run to run; the one each merge prints first shows the
  // counters at the merge, which must be the same whatever the number of threads.
  return {testing_support::without_progress(run.out, true), run.err,
          read_file(dir.file("sbook.morvane")), run.status};
}

// One reader and one buffer size ("" for the default).
struct Setting {
  const char* mode;
  const char* capacity;
};

// Builds the input with 1 thread, then with 2, 3 and 8 from the file and through a pipe, in one
// setting, and compares the reports, the notes on how games ended and the books. status: of every
// run (1 for an input that ends inside a game).
void expect_same_for_every_thread_count(const std::string& input_path, const Setting& setting,
                                        int status = 0) {
  SCOPED_TRACE(std::string(setting.mode) + " capacity " +
               (*setting.capacity ? setting.capacity : "default"));
  const std::string args = std::string(setting.mode) + " " + setting.capacity;
  const Build single = build(input_path, args, 1);
  ASSERT_EQ(single.status, status);
  ASSERT_NE(single.out.find(" games\n"), std::string::npos);
  // The end of input merges once at least, after its progress line.
  const std::string merge_after_progress = std::string(26, '\b').append("\nsorting buffer");
  ASSERT_NE(single.out.find(merge_after_progress), std::string::npos);
  for (const Input input : {Input::FILE, Input::PIPE})
    for (const int threads : {2, 3, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " threads" +
                   (input == Input::PIPE ? ", through a pipe" : ""));
      const Build multi = build(input_path, args, threads, input);
      EXPECT_EQ(multi.status, status);
      EXPECT_EQ(multi.out, single.out);
      EXPECT_EQ(multi.err, single.err);
      EXPECT_TRUE(multi.book == single.book) << "books differ";
    }
}

// Both readers at each of the capacities.
std::vector<Setting> settings(std::initializer_list<const char*> capacities) {
  std::vector<Setting> all;
  for (const char* mode : {"--explain", "--pgn --explain"})
    for (const char* capacity : capacities) all.push_back({mode, capacity});
  return all;
}

void expect_same_in_every_setting(const std::string& input_path,
                                  std::initializer_list<const char*> capacities, int status = 0) {
  for (const Setting& setting : settings(capacities))
    expect_same_for_every_thread_count(input_path, setting, status);
}

// A test name's part for a setting: "games_1000", "pgn_default".
std::string setting_name(const Setting& setting) {
  return std::string(std::strstr(setting.mode, "--pgn") ? "pgn" : "games") + "_" +
         (*setting.capacity ? setting.capacity : "default");
}

std::string game(const std::string& tags, const std::string& moves) {
  return tags + "\n" + moves + "\n\n";
}

std::string to_crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Ordinary games with every kind of text that ends games early or makes the reader find games
// where a PGN parser would not, so that guessed game starts often turn out wrong.
std::string adversarial_collection() {
  const std::string plain = read_file(KESTRUM_TEST_DATA "/../../examples/engine-300.pgn");
  const std::string roster =
      "[Event \"E\"]\n[Site \"S\"]\n[Date \"2020.02.02\"]\n[Round \"1\"]\n[White \"W\"]\n"
      "[Black \"B\"]\n";
  const std::vector<std::string> odd = {
      // "Result" inside a comment and inside a tag value.
      game(roster + "[Result \"1-0\"]\n", "1. e4 {Result \"0-1\" was feared} e5 2. Nf3 1-0"),
      game("[Event \"Result 1-0 cup\"]\n" + roster + "[Result \"1/2-1/2\"]\n",
           "1. d4 d5 2. c4 e6 1/2-1/2"),
      // Games that end early: NAG, comment, variation, black move number with dots.
      game(roster + "[Result \"0-1\"]\n", "1. e4 $1 e5 2. Nf3 Nc6 0-1"),
      game(roster + "[Result \"1-0\"]\n", "1. c4 e5 2. Nc3 (2. g3) Nf6 3. Nf3 1-0"),
      game(roster + "[Result \"1/2-1/2\"]\n", "1. Nf3 { quiet } 1... d5 2. g3 1/2-1/2"),
      // No move numbers at all, and no space after the numbers.
      game(roster + "[Result \"1-0\"]\n", "e4 e5 Nf3 Nc6 1-0"),
      game(roster + "[Result \"0-1\"]\n", "1.d4 Nf6 2.c4 e6 3.Nc3 Bb4 0-1"),
      // No date: the search for '.' runs past the next game's result tag.
      game("[Event \"E\"]\n[Result \"1-0\"]\n", "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 1-0") +
          game("[Event \"E\"]\n[Result \"0-1\"]\n", "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 0-1"),
      // A dotted tag after the result tag.
      game("[Event \"E\"]\n[Result \"1-0\"]\n[Date \"2021.03.04\"]\n", "1. e4 e5 1-0"),
      // An R shortly before the result tag on the same line hides it.
      "[Event \"R\"] [Result \"1-0\"]\n\n1. e4 e5 1-0\n\n",
      // Games passed over by the standard reader: a run of set-up and variant games.
      game("[Event \"V\"]\n[Variant \"Atomic\"]\n[Result \"1-0\"]\n", "1. e4 e5 1-0") +
          game("[Event \"S\"]\n[SetUp \"1\"]\n[FEN \"8/8/8/8/8/8/8/K6k w - - 0 1\"]\n"
               "[Result \"*\"]\n",
               "1. Kb1 *") +
          game("[Event \"V\"]\n[Variant \"Horde\"]\n[Result \"0-1\"]\n", "1. d4 0-1"),
      // CRLF line ends.
      to_crlf(game(roster + "[Result \"1-0\"]\n", "1. e4 c5 2. Nf3 d6 3. d4 cxd4 1-0")),
  };
  std::string text;
  size_t start = 0;
  int n = 0;
  for (size_t next; (next = plain.find("\n[Event ", start)) != std::string::npos;
       start = next + 1) {
    text += plain.substr(start, next + 1 - start);
    text += odd[size_t(n++) % odd.size()];
  }
  text += plain.substr(start);
  // Input that ends inside a token.
  text += roster + "[Result \"1/2-1/2\"]\n\n1. e4 e5 2. Nf";
  return text;
}

TEST(Threads, AdversarialInputGivesTheSingleThreadedBook) {
  TempDir dir;
  testing_support::write_file(dir.file("games.pgn"), adversarial_collection());
  // Its end inside a game gets a note and status 1; the book is written, as none was there.
  expect_same_in_every_setting(dir.file("games.pgn"), {"1000", "50000", ""}, 1);
}

// A comment never closed in the middle of the input swallows the games of many segments, where
// workers guess game starts in its text.
TEST(Threads, UnclosedCommentGivesTheSingleThreadedBookAndNotes) {
  std::string text = read_file(KESTRUM_TEST_DATA "/../../examples/engine-300.pgn");
  text.insert(text.find("\n[Event ", text.size() / 3), " {");
  TempDir dir;
  testing_support::write_file(dir.file("games.pgn"), text);
  expect_same_in_every_setting(dir.file("games.pgn"), {"1000", ""});
}

TEST(Threads, LongRunsOfGamesThatRunOnIntoTheNextGiveTheSingleThreadedBook) {
  // Without a '.' between games the moves of each game run on into the next one, so every second
  // result tag starts no game and guessed starts fail again and again, until the reader reads on
  // by itself for a while. The ordinary games in between bring guessing back.
  const std::string plain = read_file(KESTRUM_TEST_DATA "/../../examples/engine-300.pgn");
  std::string text;
  for (int part = 0; part < 4; ++part) {
    for (int i = 0; i < 3000 + part; ++i) text += "[Result \"1-0\"]\n1. e4 e5 1-0\n\n";
    text += plain;
  }
  TempDir dir;
  testing_support::write_file(dir.file("games.pgn"), text);
  expect_same_in_every_setting(dir.file("games.pgn"), {"1000", ""});
}

std::string long_input() {
  const std::string plain = read_file(KESTRUM_TEST_DATA "/../../examples/engine-300.pgn");
  std::string text;
  for (int i = 0; i < 45; ++i) text += plain;
  text += "[Result \"1-0\"]\n\n1. e4 " + std::string(17 << 20, 'x') + " e5 2. Nf3 1-0\n\n";
  for (int i = 0; i < 45; ++i) text += plain;
  return text;
}

// One case for each setting, so that they run side by side.
class ThreadsOnLongInput : public testing::TestWithParam<Setting> {};

TEST_P(ThreadsOnLongInput, GamesAcrossManyWindowsAndOneLongerThanAWindow) {
  // 20 MB of ordinary games crosses the reading window several times; a game whose move text
  // holds 17 MB without a '.' is longer than a window and is read from the stream directly.
  TempDir dir;
  testing_support::write_file(dir.file("games.pgn"), long_input());
  expect_same_for_every_thread_count(dir.file("games.pgn"), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Readers, ThreadsOnLongInput, testing::ValuesIn(settings({"1000", ""})),
                         [](const auto& param) { return setting_name(param.param); });

TEST(Threads, PeakMemoryStaysWithinTheBufferAnd32MiB) {
#ifdef KESTRUM_SANITIZED
  GTEST_SKIP() << "the sanitizers add their own memory";
#endif
  TempDir dir;
  testing_support::write_file(dir.file("games.pgn"), long_input());
  struct Case {
    const char* threads;
    long cells;  // 800000: the default, whose merges on several threads take a second array
    Input input;
  };
  for (const Case& c : {Case{"1", 100000, Input::FILE}, Case{"64", 100000, Input::FILE},
                        Case{"64", 800000, Input::FILE}, Case{"64", 800000, Input::PIPE}}) {
    SCOPED_TRACE(std::string(c.threads) + " threads, " + std::to_string(c.cells) + " cells" +
                 (c.input == Input::PIPE ? ", through a pipe" : ""));
    const std::string input = c.input == Input::PIPE ? "cat games.pgn | " : "";
    const std::string command = "cd '" + dir.path().string() + "' && " + input +
                                "KESTRUM_THREADS=" + c.threads + " exec '" KESTRUM_BIN "' " +
                                std::to_string(c.cells) +
                                (c.input == Input::FILE ? " < games.pgn" : "") + " > out";
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const long limit_kib = (c.cells * 8 + (32L << 20)) / 1024;
    EXPECT_LE(usage.ru_maxrss, limit_kib);
  }
}

// Each game collection, decompressed, in each setting: one case for each, so that they run side
// by side.
class ThreadsOnCorpus : public testing::TestWithParam<std::tuple<const char*, Setting>> {};

TEST_P(ThreadsOnCorpus, GivesTheSingleThreadedBook) {
  const auto& [name, setting] = GetParam();
  const std::string source = testing_support::collection(name);
  if (source.empty()) GTEST_SKIP() << testing_support::collection_missing(name);
  TempDir dir;
  const std::string pgn = dir.file("games.pgn");
  ASSERT_EQ(std::system(("zstd -dcq '" + source + "' > '" + pgn + "'").c_str()), 0);
  expect_same_for_every_thread_count(pgn, setting);
}

// "engine_2k_pgn_1000"
std::string corpus_case_name(const testing::TestParamInfo<std::tuple<const char*, Setting>>& info) {
  return testing_support::collection_case_name(std::get<0>(info.param)) + "_" +
         setting_name(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Small, ThreadsOnCorpus,
                         testing::Combine(testing::Values("engine-2k.pgn.zst",
                                                          "variants-2k.pgn.zst",
                                                          "real-chesscom-21k.pgn.zst"),
                                          testing::ValuesIn(settings({"1000", "50000", ""}))),
                         corpus_case_name);
// The 200,000-game corpus takes about half a minute in all; the sanitizer builds leave it out.
INSTANTIATE_TEST_SUITE_P(Deep, ThreadsOnCorpus,
                         testing::Combine(testing::Values("engine-200k.pgn.zst"),
                                          testing::ValuesIn(settings({"1000", "50000", ""}))),
                         corpus_case_name);

}  // namespace
