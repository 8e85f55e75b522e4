// SPDX-License-Identifier: MIT
// Fuzz target: arbitrary text through load_fen, then a short walk of the move tree from any
// position it accepts, checking the incremental key against a full recount.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "chess/position.h"

namespace {

void walk(chess::Position& pos, int depth) {
  if (pos.key() != pos.position_key()) std::abort();
  if (depth == 0) return;
  chess::Move moves[chess::MAX_MOVES];
  const int32_t count = pos.generate_moves(moves, chess::MAX_MOVES, pos.in_check());
  for (int32_t i = 0; i < count && i < 8; ++i) {
    pos.make_move(moves[i]);
    walk(pos, depth - 1);
    pos.unmake_move(moves[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static chess::Position pos;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (pos.load_fen(text.c_str())) walk(pos, 3);
  return 0;
}
