// SPDX-License-Identifier: MIT
// Buffer size: the cells of a --pgn run without a size, from its input's size and the cap.
#include "book/run/buffer_size.h"

#include <gtest/gtest.h>

namespace {

using book::GENEROUS_CAPACITY;

TEST(BufferSize, InputGetsACellPerSixteenBytesAboveTheFloorAndWithinTheCap) {
  constexpr uint64_t GIB = uint64_t(1) << 30;
  book::BookShape every_game;
  // With every game kept, the expected divisor falls from 16 to 10 bytes of text a cell, so 2 GiB
  // asks for 214748365 cells.
  every_game.every_game = true;
  book::BookShape plies_140;
  // The cells scale with the limit over 70 plies, dividing first: 134217729 / 70 * 140 gives
  // 268435440.
  plies_140.ply_limit = 140;
  struct Case {
    const char* what;
    uint64_t text;
    // False for a pipe, whose text of 0 then means unknown, not empty.
    bool known;
    book::BookShape shape;
    size_t cell_size;
    uint64_t cap;
    uint32_t capacity;
    // True only where the cap decides: 2 GiB asks for 134217729 cells of 8 bytes, one more than 1
    // GiB holds. Clipping 2^36 cells to UINT32_MAX does not count.
    bool capped;
  };
  const Case CASES[] = {
      {"a small file", 10 << 20, true, {}, 8, 6 * GIB, GENEROUS_CAPACITY, false},
      {"a pipe", 0, false, {}, 8, 6 * GIB, GENEROUS_CAPACITY, false},
      {"2 GiB of PGN", 2 * GIB, true, {}, 8, 6 * GIB, uint32_t(2 * GIB / 16 + 1), false},
      {"2 GiB, every game", 2 * GIB, true, every_game, 16, 6 * GIB, uint32_t(2 * GIB / 10 + 1),
       false},
      {"2 GiB, 140 plies", 2 * GIB, true, plies_140, 8, 6 * GIB,
       uint32_t((2 * GIB / 16 + 1) / 70 * 140), false},
      {"2 GiB within 1 GiB", 2 * GIB, true, {}, 8, GIB, uint32_t(GIB / 8), true},
      {"polyglot cells within 256 MiB", 0, false, {}, 16, GIB / 4, uint32_t(GIB / 4 / 16), true},
      // A buffer of at most 20 MiB has a spare array as large: half the cells.
      {"a pipe within 16 MiB", 0, false, {}, 8, 16 << 20, (16 << 20) / 16, true},
      {"a cap below the smallest buffer", 0, false, {}, 24, 1 << 10, 1000, true},
      {"more than 32 bits of cells",
       uint64_t(1) << 40,
       true,
       {},
       8,
       uint64_t(1) << 40,
       UINT32_MAX,
       false},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    const book::BufferSizing sizing =
        book::size_buffer(c.text, c.known, c.shape, c.cell_size, c.cap);
    EXPECT_EQ(sizing.capacity, c.capacity);
    EXPECT_EQ(sizing.capped, c.capped);
    // The smallest buffer may exceed its cap: 1000 cells of 24 bytes and an equal spare array take
    // 48000 bytes.
    EXPECT_LE(book::buffer_memory(sizing.capacity, c.cell_size), std::max<uint64_t>(c.cap, 48000));
  }
}

TEST(BufferSize, MemoryIsWrittenInBinaryUnits) {
  EXPECT_EQ(book::memory_text(512), "512 bytes");
  EXPECT_EQ(book::memory_text(188416), "184 KiB");
  EXPECT_EQ(book::memory_text(uint64_t(1) << 20), "1.0 MiB");
  // 152.59 MiB is rounded, and shown without the decimal that small values such as 1.0 keep.
  EXPECT_EQ(book::memory_text(uint64_t(160000000)), "153 MiB");
  EXPECT_EQ(book::memory_text(uint64_t(6) << 30), "6.0 GiB");
}

}  // namespace
