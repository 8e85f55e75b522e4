// SPDX-License-Identifier: MIT
// Options of kestrum-book suite, the opening suite of a book's popular positions, and their
// command line.
#pragma once

#include <cstdint>

namespace inspect {

enum class SuiteFormat { EPD, PGN };

// The deepest ply a suite reaches: a book that kestrum builds holds no position further into a
// game.
constexpr int MAX_SUITE_PLY = 70;
constexpr int MAX_ENGINE_DEPTH = 200;
constexpr uint64_t MAX_ENGINE_NODES = 1000000000000;
// The window's bounds, in centipawns, lie within this.
constexpr int MAX_WINDOW = 100000;
constexpr int MAX_JOBS = 1024;
// An engine that takes longer than this over one position has hung, unless --timeout says.
constexpr int DEFAULT_ENGINE_TIMEOUT = 60;
constexpr int MAX_ENGINE_TIMEOUT = 86400;
// Without --depth or --nodes, the engine searches to this depth.
constexpr int DEFAULT_ENGINE_DEPTH = 12;

struct SuiteOptions {
  int first_ply = 0;  // --ply N[-M]: the plies N to M (both N for --ply N); 0 when not given
  int last_ply = 0;
  uint64_t min_count = 1;      // --min-games
  uint64_t max_positions = 0;  // --count: 0 for every position
  SuiteFormat format = SuiteFormat::EPD;
  const char* output = nullptr;    // -o FILE; nullptr for standard output
  const char* explorer = nullptr;  // --explorer DIR, in place of the book
  // --eval ENGINE: the program run as a UCI engine, nullptr for none.
  const char* engine = nullptr;
  int depth = 0;        // --depth, 0 when not given
  uint64_t nodes = 0;   // --nodes, 0 when not given
  bool window = false;  // --window A:B given
  int window_low = 0;
  int window_high = 0;
  int jobs = 0;                          // --jobs; 0: one a core
  int timeout = DEFAULT_ENGINE_TIMEOUT;  // --timeout, seconds a position
};

}  // namespace inspect
