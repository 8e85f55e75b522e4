// SPDX-License-Identifier: MIT
// Notes at the end of a run, for standard error: how many games each reader lost and why, with
// the first game of each cause, how many the choice of games passed over by each test, when the
// input held no game, and when the buffer filled so that pruning dropped moves while reading. A
// clean run gets none.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "book/cells/cell.h"
#include "book/read/game_end.h"

namespace book {

struct RunSummary {
  bool pgn = false;               // read by the standard PGN reader
  uint64_t games = 0;             // games counted
  uint64_t cells = 0;             // cells recorded
  int32_t highest_threshold = 0;  // of the prunings while reading and at its end
  uint32_t capacity = 0;          // of the cell buffer
  uint32_t choice_tests = 0;      // bit k: games were tested for the cause FIRST_CHOICE + k
  int ply_limit = PLY_LIMIT;      // the plies read of each game (--max-ply)
  // When the buffer pruned while reading: the command that keeps every cell (with a buffer of
  // cells_to_keep_all cells) and the memory that buffer takes, as "92.0 KiB".
  std::string rerun_command;
  std::string rerun_memory;
  // The place of a line of the text read, for a run over several files: "FILE line N". Null:
  // "line N".
  std::function<std::string(uint64_t line)> line_text;
  // With --player whom no game matched: the name, and the nearest names of the games with their
  // games (NearestNames).
  const char* unmatched_player = nullptr;
  // An option of polyglot make-book's given without --keep-all, and the moves that the selection
  // and the last pruning deleted, which make-book does not.
  const char* make_book_option = nullptr;
  uint64_t selection_dropped = 0;
  std::vector<std::pair<std::string, uint64_t>> nearest_players;
};

// The buffer size that keeps every one of cells recorded: one more, as a buffer that the last
// cell fills is merged too, and at least MIN_CAPACITY.
uint64_t cells_to_keep_all(uint64_t cells);

// Prints the notes that the run calls for; with explain, the whole table of game ends, normal
// ones included, in place of the short note on losses.
void print_run_notes(std::FILE* out, const GameEndTally& tally, const RunSummary& run,
                     bool explain);

}  // namespace book
