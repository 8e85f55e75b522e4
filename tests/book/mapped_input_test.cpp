// SPDX-License-Identifier: MIT
// A regular file on a descriptor, mapped for reading from the descriptor's offset on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "book/input/input_source.h"
#include "cli/run_binary.h"

namespace {

using book::MappedInput;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Bytes that tell their own offset apart over several MiB.
std::string numbered_text(size_t size) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += std::to_string(i) + "\n";
  text.resize(size);
  return text;
}

TEST(MappedInput, HoldsTheFileFromTheDescriptorsOffsetAfterPagesAreGivenBack) {
  TempDir dir;
  const std::string text = numbered_text(size_t(9) << 20);
  write_file(dir.file("games.pgn"), text);
  const int fd = open(dir.file("games.pgn").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Not on a page boundary: what was read before the mapping is left out.
  char skipped[5001];
  ASSERT_EQ(read(fd, skipped, sizeof skipped), ssize_t(sizeof skipped));
  {
    MappedInput mapped(fd);
    ASSERT_NE(mapped.text(), nullptr);
    EXPECT_EQ(mapped.size(), text.size() - sizeof skipped);
    EXPECT_EQ(mapped.file_offset(), off_t(sizeof skipped));
    EXPECT_EQ(std::string(mapped.text(), 20), text.substr(sizeof skipped, 20));
    // Pages given back read alike, mapped again.
    mapped.drop_before(mapped.size());
    EXPECT_EQ(std::string(mapped.text(), mapped.size()), text.substr(sizeof skipped));
  }
  // Nothing is left to map at the end of the file.
  ASSERT_EQ(lseek(fd, 0, SEEK_END), off_t(text.size()));
  EXPECT_EQ(MappedInput(fd).text(), nullptr);
  close(fd);

  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  EXPECT_EQ(MappedInput(pipe_ends[0]).text(), nullptr) << "a pipe is read, not mapped";
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

TEST(MappedInput, FileShortenedWhileMappedEndsTheRunWithOneMessage) {
  // Threads that read on past the new end all fault there, at once: one message all the same.
  for (const int threads : {1, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    TempDir dir;
    write_file(dir.file("games.pgn"), numbered_text(size_t(1) << 20));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int out = open(dir.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int fd = open(dir.file("games.pgn").c_str(), O_RDWR);
      if (out < 0 || fd < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(100);
      MappedInput mapped(fd);
      if (!mapped.text() || ftruncate(fd, 4096) != 0) _exit(101);
      std::atomic<int> waiting{threads};
      std::vector<std::thread> readers;
      for (int t = 0; t < threads; ++t) {
        readers.emplace_back([&, t] {
          // Spinning, not sleeping: the threads are to fault within the same microseconds.
          waiting.fetch_sub(1);
          while (waiting.load() > 0) {
          }
          volatile char past_the_end = mapped.text()[(size_t(512) + size_t(t) * 8) << 10];
          (void)past_the_end;
        });
      }
      for (std::thread& reader : readers) reader.join();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file(dir.file("stdout")),
              "\ncannot read standard input: the file was shortened while it was read\n");
  }
}

}  // namespace
