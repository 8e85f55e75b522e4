// SPDX-License-Identifier: MIT
// Buffer size: an estimate of the input's cells, held between a generous floor and a memory cap.
#include "book/run/buffer_size.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "book/cells/cell_buffer.h"
#include "book/input/decompress.h"

namespace book {

namespace {

// Compressed PGN holds about 4 (gzip) to 6 (xz, zstd) times its bytes of text: 8 is generous.
constexpr uint64_t COMPRESSED_TEXT_FACTOR = 8;
// Bytes of PGN per cell, from the shared collections: engine games 20, online games 26, games
// with comments 51 (bytes per cell recorded with --pgn); half as many when every game's moves
// count, the loser's too.
constexpr uint64_t TEXT_BYTES_PER_CELL = 16;
constexpr uint64_t TEXT_BYTES_PER_COUNTED_CELL = 10;

// The limit of the process's control group (cgroup v2), or 0 when it has none.
uint64_t cgroup_memory_limit() {
  std::ifstream in("/sys/fs/cgroup/memory.max");
  std::string text;
  if (!(in >> text) || text == "max") return 0;
  uint64_t limit = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    limit = limit * 10 + uint64_t(c - '0');
  }
  return limit;
}

}  // namespace

uint64_t default_memory_cap() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  uint64_t memory = pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : 0;
  const uint64_t limit = cgroup_memory_limit();
  if (limit > 0 && (memory == 0 || limit < memory)) memory = limit;
  // Without a figure, the default buffer's share of a small machine.
  if (memory == 0) return uint64_t(GENEROUS_CAPACITY) * sizeof(Cell);
  return memory / 4;
}

uint64_t estimated_text_bytes(const std::vector<InputFile>& files, bool& known) {
  known = true;
  if (files.empty()) {
    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
      known = false;
      return 0;
    }
    const off_t at = std::max<off_t>(lseek(STDIN_FILENO, 0, SEEK_CUR), 0);
    const uint64_t size = st.st_size > at ? uint64_t(st.st_size - at) : 0;
    unsigned char start[MAGIC_SIZE];
    const ssize_t n = pread(STDIN_FILENO, start, sizeof start, at);
    const bool compressed = n > 0 && detect_compression(start, size_t(n)) != Compression::NONE;
    return compressed ? size * COMPRESSED_TEXT_FACTOR : size;
  }
  uint64_t total = 0;
  for (const InputFile& file : files) {
    if (!file.regular) {
      known = false;
      continue;
    }
    const uint64_t size = uint64_t(file.size);
    total += file.compression == Compression::NONE ? size : size * COMPRESSED_TEXT_FACTOR;
  }
  return total;
}

BufferSizing size_buffer(uint64_t text_bytes, bool known, const BookShape& shape, size_t cell_size,
                         uint64_t cap) {
  BufferSizing sizing;
  sizing.text_bytes = text_bytes;
  sizing.known = known;
  sizing.cap = cap;
  uint64_t cells = GENEROUS_CAPACITY;
  if (known) {
    const uint64_t per_cell = shape.every_game ? TEXT_BYTES_PER_COUNTED_CELL : TEXT_BYTES_PER_CELL;
    uint64_t needed = text_bytes / per_cell + 1;
    // More plies than 70 give more cells a game, in proportion at most.
    if (shape.ply_limit > PLY_LIMIT) needed = needed / PLY_LIMIT * uint64_t(shape.ply_limit);
    cells = std::max(cells, needed);
  }
  uint64_t affordable = cap / cell_size;
  // A buffer small enough for a spare array of its size takes twice its cells' memory.
  if (buffer_memory(affordable, cell_size) > cap) affordable /= 2;
  affordable = std::max<uint64_t>(affordable, MIN_CAPACITY);
  sizing.capped = cells > affordable;
  cells = std::min({cells, affordable, uint64_t(UINT32_MAX)});
  sizing.capacity = uint32_t(cells);
  return sizing;
}

uint64_t buffer_memory(uint64_t capacity, size_t cell_size) {
  const uint64_t bytes = capacity * cell_size;
  return bytes <= SPARE_ARRAY_MAX_BYTES ? 2 * bytes : bytes;
}

std::string memory_text(uint64_t bytes) {
  constexpr const char* UNITS[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  double value = double(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, value < 100 ? "%.1f %s" : "%.0f %s", value, UNITS[unit]);
  }
  return text;
}

}  // namespace book
