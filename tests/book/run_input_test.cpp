// SPDX-License-Identifier: MIT
// The input of a run: one plain file read straight from its descriptor, several through the feed;
// either way the bytes read so far come from the input alone, and reach the whole input's size.
#include "book/input/run_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "book/input/input_source.h"
#include "cli/run_binary.h"

namespace {

using testing_support::TempDir;

std::string write_file(const TempDir& dir, const std::string& name, const std::string& text) {
  const std::string path = dir.file(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Reads the input's descriptor to its end; the text read.
std::string read_all(int fd) {
  std::string text;
  char block[4096];
  for (ssize_t n; (n = book::read_retrying(fd, block, sizeof block)) > 0;) text.append(block, n);
  return text;
}

TEST(RunInput, CountsTheBytesReadFromTheFileOrTheFeedUpToTheWholeInput) {
  TempDir dir;
  const std::string a = "[Result \"1-0\"]\n\n1. e4 e5 1-0\n";
  const std::string b = "[Result \"0-1\"]\n\n1. d4 d5 0-1\n";
  const std::vector<std::string> paths = {write_file(dir, "a.pgn", a), write_file(dir, "b.pgn", b)};
  struct Case {
    std::vector<const char*> words;
    std::string text;
  };
  const Case CASES[] = {{{paths[0].c_str()}, a}, {{paths[0].c_str(), paths[1].c_str()}, a + b}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.words.size());
    std::vector<book::InputFile> files;
    std::string message;
    ASSERT_TRUE(book::collect_inputs(c.words, false, files, message)) << message;
    book::RunInput input(std::move(files));
    EXPECT_EQ(input.bytes_total(), c.text.size());
    ASSERT_TRUE(input.open(message)) << message;
    EXPECT_EQ(read_all(input.fd()), c.text);
    EXPECT_EQ(input.bytes_read(), c.text.size());
    EXPECT_TRUE(input.finish(message)) << message;
  }
}

TEST(RunInput, AFileThatCannotBeOpenedIsNamed) {
  TempDir dir;
  const std::string path = write_file(dir, "gone.pgn", "1. e4 1-0\n");
  std::vector<book::InputFile> files;
  std::string message;
  ASSERT_TRUE(book::collect_inputs({path.c_str()}, false, files, message)) << message;
  ASSERT_EQ(unlink(path.c_str()), 0);
  book::RunInput input(std::move(files));
  EXPECT_FALSE(input.open(message));
  EXPECT_EQ(message, path + ": No such file or directory");
}

// The text of the input that paths name, read to its end.
std::string text_of(const std::vector<const char*>& paths) {
  std::vector<book::InputFile> files;
  std::string message;
  EXPECT_TRUE(book::collect_inputs(paths, false, files, message)) << message;
  book::RunInput input(std::move(files));
  EXPECT_TRUE(input.open(message)) << message;
  const std::string text = read_all(input.fd());
  EXPECT_TRUE(input.finish(message)) << message;
  return text;
}

// A compressed stream whose first read returns fewer bytes than its magic, as a pipe may give
// them, is still known by it.
TEST(RunInput, ACompressedPipeWhoseFirstReadIsShortIsStillDecoded) {
  TempDir dir;
  const std::string zst = std::string(KESTRUM_TEST_DATA) + "/engine-2k.pgn.zst";
  std::ifstream in(zst, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 2u);
  const std::string fifo = dir.file("games.pgn.zst");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A reader that stops early closes the pipe: the writer's write then fails, it is no signal.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)!write(fd, bytes.data(), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (size_t at = 2; at < bytes.size();) {
      const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += size_t(n);
    }
    close(fd);
  });
  const std::string through_fifo = text_of({fifo.c_str()});
  writer.join();
  std::signal(SIGPIPE, previous);
  EXPECT_EQ(through_fifo, text_of({zst.c_str()}));
  EXPECT_GT(through_fifo.size(), bytes.size());
}

}  // namespace
