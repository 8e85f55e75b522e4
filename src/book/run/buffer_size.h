// SPDX-License-Identifier: MIT
// Buffer size: the cells a --pgn run gets when the command line gives no size, from the size of
// its input and within a cap on memory, and the figures of memory that the notes show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "book/input/input_feed.h"
#include "book/read/recorder.h"

namespace book {

// A --pgn run without a size gets at least this many cells, also when the input's size is not
// known (a pipe): 153 MiB of 8-byte cells, of which only the cells recorded are ever touched, as
// the buffer is allocated uninitialised. Chosen, not measured: it holds every cell of 300 MiB of
// PGN, so that a file and a pipe of that much give the same reports.
constexpr uint32_t GENEROUS_CAPACITY = 20000000;

// The memory a run may take for its buffer when --memory does not say: a quarter of the physical
// memory, or of the memory limit of the process's control group when that is lower.
uint64_t default_memory_cap();

// The bytes of PGN text the input holds, as far as they can be told before reading: regular files
// by their size, compressed ones at 8 times theirs (PGN compresses 4 to 6 times); standard input
// when files is empty. known is false when some input is a pipe or a terminal.
uint64_t estimated_text_bytes(const std::vector<InputFile>& files, bool& known);

// What sizing chose: the capacity, and what it rests on, for the note that says so.
struct BufferSizing {
  uint32_t capacity = 0;
  uint64_t text_bytes = 0;  // the input's estimate
  bool known = false;       // whether the input's size is known
  uint64_t cap = 0;         // the memory cap, in bytes
  bool capped = false;      // the cap held the buffer below what the input asks for
};

// The capacity for an input of text_bytes (when known) and cells of cell_size bytes: enough for
// every cell that the input's moves can give (a cell per 16 bytes of PGN, a game's moves being
// about 20 bytes of text and a cell each for the winner, 10 when every game counts, and more for
// more plies than 70), at least GENEROUS_CAPACITY, and no more than cap allows (buffer_memory).
// The same for every number of threads, as the book and the reports are.
BufferSizing size_buffer(uint64_t text_bytes, bool known, const BookShape& shape, size_t cell_size,
                         uint64_t cap);

// The most memory that capacity cells of cell_size bytes take: as many again for the merges'
// spare array when they take at most SPARE_ARRAY_MAX_BYTES (which merges on several threads fill).
uint64_t buffer_memory(uint64_t capacity, size_t cell_size);

// A size in bytes for a note: "640 KiB", "9.2 MiB", "6.0 GiB" (powers of 1024, as --memory).
std::string memory_text(uint64_t bytes);

}  // namespace book
