// SPDX-License-Identifier: MIT
// Polyglot key: make keeps the piece and turn terms in each record, as it keeps the 32-bit key;
// the castling and en passant terms are added when the key is asked for, so that make spends
// nothing on them. Measured on replays, this costs the 32-bit run nothing and the polyglot run
// less than computing the whole key from the piece sets at each scored ply.
#include "chess/polyglot_key.h"

#include <bit>

#include "chess/position.h"

namespace chess {

int Position::polyglot_en_passant_file() const {
  if (ply == 0) return -1;
  const Move& last = history[ply - 1].move;
  const int distance = last.to > last.from ? last.to - last.from : last.from - last.to;
  if (piece_kind(last.moved) != PAWN || distance != 20) return -1;
  const int pawn = make_piece(PAWN, side_to_move);
  // The neighbours of a pawn on the a- or h-file include a border slot, which holds EDGE.
  if (board[last.to - 1] != pawn && board[last.to + 1] != pawn) return -1;
  return square_file(last.to);
}

uint64_t Position::polyglot_key() const {
  const PlyRecord& rec = history[ply];
  const uint64_t base = tracks_polyglot_key ? rec.polyglot_base : polyglot_base_key();
  uint64_t key = base ^ PolyglotCastleKeys[rec.castle_lost];
  const int file = polyglot_en_passant_file();
  if (file >= 0) key ^= polyglot_en_passant_key(file);
  return key;
}

uint64_t Position::polyglot_base_key() const {
  uint64_t key = 0;
  // Set index 2 * kind + (1 for black) is polyglot kind 2 * (kind - 1) + (1 for white), and a
  // set's bit index is polyglot's square number.
  for (int index = piece_set_index(WHITE_PAWN); index < PIECE_SET_COUNT; ++index) {
    const uint64_t* row = &PolyglotRandom[64 * ((index - 2) ^ 1)];
    for (uint64_t set = piece_sets[index]; set != 0; set &= set - 1) {
      key ^= row[std::countr_zero(set)];
    }
  }
  if (side_to_move == WHITE) key ^= POLYGLOT_TURN_KEY;
  return key;
}

}  // namespace chess
