// SPDX-License-Identifier: MIT
// Fuzz target: arbitrary bytes through the book build (game reader, move recorder and a small cell
// buffer).
// Checks that nothing is written outside the buffer and that every merge leaves it sorted,
// without duplicate (key, move code) pairs and at most 95 percent full.
#include <cstdint>
#include <cstdio>

#include "book/cells/cell_buffer.h"
#include "book/input/input_source.h"
#include "book/read/game_reader.h"
#include "book/run/book_build.h"
#include "fuzz_checks.h"

using fuzz::check;
using fuzz::check_merged;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  fuzz::BuildChecker checker;
  book::BookBuild build(sink, &checker, &checker);
  checker.build = &build;
  check(build.allocate(book::MIN_CAPACITY));
  book::InputSource input(reinterpret_cast<const char*>(data), size);
  build.read_games(input);
  build.finish();
  check_merged(build.buffer());
  return 0;
}
