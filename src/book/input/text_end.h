// SPDX-License-Identifier: MIT
// What the text of an input shows besides its games: whether it ends inside a game, as a pipe
// cut short does, and long runs of zero bytes, which no PGN text holds. Told from the bytes as
// they pass, or from a regular file read again at its end.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace book {

// A run of at least this many zero bytes gets a note: PGN text holds none, and a file that ends
// in gigabytes of them (a preallocated or damaged file) would pass for a short one. Chosen, not
// measured: far above any stray byte, and cheap to find in a regular file by sampling.
constexpr uint64_t ZERO_RUN_NOTE = uint64_t(1) << 20;
// The last bytes kept to judge how the text ends.
constexpr size_t TAIL_SIZE = size_t(64) << 10;

// How the text whose last bytes are text[0, size) ends. Blank bytes, ^Z and zero bytes at the end
// are passed over, and so are comments in braces. The text ends inside a game unless it is blank
// or its last token is a game's result marker (1-0, 0-1, 1/2-1/2, *). For a text that ends
// inside a game, game_start is the offset of that game's first byte (the first byte that is not
// blank after the last result marker), or SIZE_MAX when the bytes hold no result marker.
bool ends_inside_game(const unsigned char* text, size_t size, size_t& game_start);

// The notes of one input: the file's name as messages give it, and what was found.
struct TextEndNotes {
  bool cut = false;            // the text ends inside a game
  uint64_t cut_game_line = 0;  // the line where that game begins, 0 when not known
  uint64_t cut_line = 0;       // the line where the text ends
  uint64_t zero_runs = 0;      // runs of ZERO_RUN_NOTE zero bytes or more
  uint64_t zero_bytes = 0;     // the length of the first
  uint64_t zero_offset = 0;    // its first byte's offset in the text
  uint64_t zero_line = 0;      // its line
};

// Watches the text of one input pass, piece by piece, in order.
class TextWatch {
 public:
  TextWatch() : tail_(2 * TAIL_SIZE) {}
  void see(const unsigned char* data, size_t size);
  // The notes of the text seen since it was made.
  TextEndNotes notes() const;
  // The line feeds seen so far.
  uint64_t line_feeds() const { return feeds_; }

 private:
  std::vector<unsigned char> tail_;  // the last bytes, from tail_offset_ on
  size_t tail_size_ = 0;
  uint64_t offset_ = 0;  // bytes seen
  uint64_t feeds_ = 0;
  uint64_t zero_run_ = 0;  // the zero bytes just seen
  uint64_t zero_from_ = 0, zero_from_line_ = 0;
  TextEndNotes zeros_;  // the first long run and the count
};

// The notes of a regular file read straight from descriptor fd, from its byte `from` to its end,
// read again for them: its last TAIL_SIZE bytes, and a byte every ZERO_RUN_NOTE / 2 for runs of
// zero bytes (any run of ZERO_RUN_NOTE spans one). Lines are counted only for a note.
TextEndNotes regular_file_notes(int fd, off_t from);

// The notes as lines for standard error, each without "kestrum: " and its line end; name is the
// input's name, or empty when the run reads one input, whose notes need none.
std::vector<std::string> text_end_messages(const TextEndNotes& notes, const std::string& name);

}  // namespace book
