// SPDX-License-Identifier: MIT
// The end of an input's text: inside a game or not, and the runs of zero bytes in it, whether the
// text passes in pieces or a regular file is read again.
#include "book/input/text_end.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "cli/run_binary.h"

namespace {

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

struct EndCase {
  const char* why;
  // A std::string, because one case holds zero bytes, which would end a C string early.
  std::string text;
  bool cut;
  size_t game_start;  // SIZE_MAX: not known
};

const std::string GAME = "[Event \"E\"]\n[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 1-0\n\n";

TEST(TextEnd, TellsWhetherTheTextEndsInsideAGame) {
  const EndCase CASES[] = {
      {"empty", "", false, SIZE_MAX},
      {"blank", "\n\r\n  \t", false, SIZE_MAX},
      {"a whole game", GAME, false, SIZE_MAX},
      {"each marker", "1. e4 e5 0-1", false, SIZE_MAX},
      {"a draw", "1. e4 e5 1/2-1/2\r\n", false, SIZE_MAX},
      {"unfinished", "1. e4 e5 *", false, SIZE_MAX},
      {"a comment after the marker", GAME + "{ the end }\n", false, SIZE_MAX},
      {"^Z and zero bytes after it", GAME + std::string("\x1a\0\0", 3), false, SIZE_MAX},
      {"in the moves", GAME + "[Event \"F\"]\n\n1. d4 d5 2. c", true, GAME.size()},
      {"in the tags", GAME + "[Event \"F\"]\n[Whi", true, GAME.size()},
      {"in a comment", GAME + "1. d4 {a long", true, GAME.size()},
      {"after a closed comment", GAME + "1. d4 { good }", true, GAME.size()},
      {"a marker in a tag is none", "[Result \"1-0\"]\n", true, SIZE_MAX},
      {"a marker glued to a move is none", "1. e4 e5 21-0", true, SIZE_MAX},
      {"no marker at all", "1. e4 e5 2. Nf3", true, SIZE_MAX},
  };
  for (const EndCase& c : CASES) {
    SCOPED_TRACE(c.why);
    // No cut case expects 0, so a call that reports a cut but leaves start unwritten fails here.
    size_t start = 0;
    EXPECT_EQ(book::ends_inside_game(bytes(c.text), c.text.size(), start), c.cut);
    // In these cases the start is known only when a finished game stands before the cut one; it is
    // then the byte after that game's blank line, GAME.size().
    if (c.cut) {
      EXPECT_EQ(start, c.game_start);
    }
  }
}

// The same notes whether the text passes whole, in pieces of any size, or as a file read again.
book::TextEndNotes watched(const std::string& text, size_t piece) {
  book::TextWatch watch;
  for (size_t at = 0; at < text.size(); at += piece) {
    // The last piece may be shorter: 147018 bytes in pieces of 100000 leave 47018.
    watch.see(bytes(text) + at, std::min(piece, text.size() - at));
  }
  return watch.notes();
}

book::TextEndNotes from_file(const std::string& text) {
  testing_support::TempDir dir;
  // The 8 bytes of the first line lie before the offset given to regular_file_notes. Lines and
  // offsets must count from there, or they would differ from those of watched.
  testing_support::write_file(dir.file("f"), "skipped\n" + text);
  const int fd = open(dir.file("f").c_str(), O_RDONLY);
  const book::TextEndNotes notes = book::regular_file_notes(fd, 8);
  close(fd);
  return notes;
}

TEST(TextEnd, NotesTheCutAndLongRunsOfZeroBytesWithTheirLines) {
  std::string many;
  for (int i = 0; i < 3000; ++i) many += GAME;  // past the tail's 64 KiB
  const std::string zeros(book::ZERO_RUN_NOTE + 5, '\0');
  const std::string cut = many + "[Event \"F\"]\n\n1. d4";
  // The two outer runs are long enough to be noted, the 100 zero bytes between them are not. The
  // last game is whole and only zeros follow it, so the text is not cut.
  const std::string zeroed = many + zeros + GAME + std::string(100, '\0') + GAME + zeros;
  // The first size passes the cut text whole. 4093 is no multiple of the 49-byte game, so pieces
  // end at varying places inside games. 100000 leaves the cut text a last piece under 64 KiB, so
  // its tail spans two pieces.
  for (const size_t piece : {size_t(1) << 20, size_t(4093), size_t(100000)}) {
    SCOPED_TRACE(piece);
    const book::TextEndNotes notes[] = {watched(cut, piece), from_file(cut)};
    for (const book::TextEndNotes& n : notes) {
      EXPECT_TRUE(n.cut);
      EXPECT_EQ(n.cut_game_line, 3000u * 5 + 1);
      EXPECT_EQ(n.cut_line, 3000u * 5 + 3);
      EXPECT_EQ(n.zero_runs, 0u);
    }
    const book::TextEndNotes zero_notes[] = {watched(zeroed, piece), from_file(zeroed)};
    for (const book::TextEndNotes& n : zero_notes) {
      EXPECT_FALSE(n.cut);
      EXPECT_EQ(n.zero_runs, 2u);
      // Length, offset and line describe the first noted run alone; they are not sums over both.
      EXPECT_EQ(n.zero_bytes, zeros.size());
      EXPECT_EQ(n.zero_offset, many.size());
      EXPECT_EQ(n.zero_line, 3000u * 5 + 1);
    }
  }
  EXPECT_EQ(book::text_end_messages(watched(cut, 4096), "a.pgn")[0],
            "a.pgn ends inside the game begun at line 15001, at line 15003, before "
            "its result: it looks cut short");
  // Of the 2 noted runs one is described and the other counted as 1 more; an empty name leaves out
  // the prefix.
  EXPECT_EQ(book::text_end_messages(watched(zeroed, 4096), "")[0],
            std::to_string(zeros.size()) + " zero bytes from line 15001 on (byte " +
                std::to_string(many.size()) + "), which no PGN text holds, and 1 more such runs");
}

}  // namespace
