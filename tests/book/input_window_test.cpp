// SPDX-License-Identifier: MIT
// The input window over a mapped file and a pipe: a stretch of text longer than the window is
// read past from the descriptor, and the window then holds the input after it, with its lines.
#include "book/input/input_window.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

namespace {

using book::InputSource;
using book::InputWindow;

// A file on the descriptor is mapped; through a pipe it is read into a window by the filler.
enum class Input { FILE, PIPE };

// Reads `in` up to and including the first "END\n", as a game reader reads one game.
void read_through_end(InputSource& in) {
  const std::string end = "END\n";
  size_t matched = 0;
  for (int c; matched < end.size() && (c = in.get()) != InputSource::END;) {
    matched = c == end[matched] ? matched + 1 : c == end[0] ? 1 : 0;
  }
}

// Waits until the window holds all it can from its cursor on.
void fill_up(InputWindow& window) {
  window.update();
  while (window.await_input()) {
  }
}

TEST(InputWindow, TextLongerThanTheWindowIsReadFromTheDescriptorAndTheWindowGoesOnAfterIt) {
  const std::string before = "line one\nline two\n[Result \"1-0\"]\n";
  const std::string rest = "rest of the input\n[Result \"0-1\"]\nlast line\n";
  const std::string text =
      before + "1. e4 {" +
      std::string(InputWindow::WINDOW_SIZE + 3 * InputSource::BLOCK_SIZE / 2, 'x') + "\n} END\n" +
      rest;
  for (const Input input : {Input::FILE, Input::PIPE}) {
    SCOPED_TRACE(input == Input::FILE ? "mapped file" : "pipe");
    int fd = -1;
    int ends[2] = {-1, -1};
    std::thread writer;
    if (input == Input::FILE) {
      fd = memfd_create("games", MFD_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
      ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    } else {
      ASSERT_EQ(pipe(ends), 0);
      fd = ends[0];
      writer = std::thread([&] {
        for (size_t done = 0; done < text.size();) {
          const ssize_t n = write(ends[1], text.data() + done, text.size() - done);
          if (n <= 0) break;
          done += size_t(n);
        }
        close(ends[1]);
      });
    }
    {
      InputWindow window(fd);
      window.open();
      fill_up(window);
      ASSERT_FALSE(window.ended());
      ASSERT_EQ(std::string(window.text(), before.size()), before);
      // From the start of the long text on, the window can hold no more of it.
      window.move_cursor(before.size());
      if (window.make_room()) fill_up(window);
      EXPECT_FALSE(window.make_room());
      EXPECT_EQ(window.line_of(window.cursor()), 4u);

      uint64_t lines_given = 0;
      ASSERT_TRUE(window.stream_game([&](InputSource& in, uint64_t lines_before) {
        lines_given = lines_before;
        read_through_end(in);
      }));
      EXPECT_EQ(lines_given, 3u);
      fill_up(window);
      EXPECT_TRUE(window.ended());
      ASSERT_EQ(window.size() - window.cursor(), rest.size());
      EXPECT_EQ(std::string(window.text() + window.cursor(), rest.size()), rest);
      // The lines go on from the stream's, asked forwards and back.
      const size_t last = window.cursor() + rest.rfind("last");
      EXPECT_EQ(window.line_of(last), 8u);
      EXPECT_EQ(window.line_of(window.cursor()), 6u);
      EXPECT_TRUE(window.close());
    }
    if (writer.joinable()) writer.join();
    close(fd);
  }
}

}  // namespace
