// SPDX-License-Identifier: MIT
// Fuzz target: arbitrary bytes as the explorer database's values (a move's stats, a stored game,
// the database's record) and keys: each reader refuses them or reads them back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "explorer/database.h"
#include "explorer/game_record.h"
#include "explorer/keys.h"
#include "explorer/move_stats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  explorer::MoveStats stats;
  if (explorer::decode_stats(bytes, size, stats)) {
    std::string again;
    explorer::encode_stats(stats, again);
    explorer::MoveStats back;
    if (!explorer::decode_stats(again.data(), again.size(), back) || !(back == stats)) std::abort();
    explorer::add(back, stats);
    if (back.games() != 2 * stats.games() && back.games() >= stats.games()) std::abort();
  }
  explorer::GameRecord game;
  if (explorer::decode_game(bytes, size, game)) {
    std::string again;
    explorer::encode_game(game, again);
    if (again != std::string(bytes, size)) std::abort();
    (void)explorer::game_pgn(game);
  }
  explorer::Meta meta;
  if (explorer::decode_meta(std::string(bytes, size), meta)) {
    if (explorer::encode_meta(meta) != std::string(bytes, size)) std::abort();
  }
  explorer::MoveKey key;
  if (explorer::decode_move_key(bytes, size, key)) {
    char out[explorer::MOVE_KEY_SIZE];
    explorer::encode_move_key(key, out);
    if (std::string(out, sizeof out) != std::string(bytes, size)) std::abort();
  }
  return 0;
}
