// SPDX-License-Identifier: MIT
// Fuzz target: the direct move finder against the generated list matched by parse_move. The
// first byte gives a number of plies, the next bytes choose each ply's move among the legal ones
// from the initial position, and the rest is a token that both must read alike in every
// position of the line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chess/movetext.h"
#include "chess/position.h"

namespace {

void compare(const chess::Position& pos, const chess::Move* list, int32_t count,
             const std::string& token) {
  chess::Move found{};
  const int result = pos.find_move(token.c_str(), found);
  const chess::Move* expected = chess::parse_move(token.c_str(), list, count);
  if (result == (expected != nullptr) &&
      (!expected || std::memcmp(&found, expected, sizeof found) == 0)) {
    return;
  }
  std::fprintf(stderr, "ply %d, token \"%s\": finder %d, parser %s\n", pos.ply, token.c_str(),
               result, expected ? "a move" : "none");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static chess::Position pos;
  pos.set_up_as(chess::Position::initial());
  const size_t plies = data[0];
  size_t used = 1;
  while (used < size && used <= plies) ++used;
  const std::string token(reinterpret_cast<const char*>(data + used), size - used);
  chess::Move list[chess::MAX_MOVES];
  for (size_t i = 1;; ++i) {
    const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
    compare(pos, list, count, token);
    if (i >= used || count == 0) break;
    pos.make_move(list[data[i] % uint32_t(count)]);
  }
  return 0;
}
