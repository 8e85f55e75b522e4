// SPDX-License-Identifier: MIT
// The input of a run: one plain file read straight from its descriptor, several through the feed;
// either way the bytes read so far come from the input alone, and reach the whole input's size.
#include "book/input/run_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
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

}  // namespace
