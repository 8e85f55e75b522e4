// Polyglot key computed from the piece sets, the castling rights of the current record and the
// last move; the recorder asks for it once per scored ply.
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
  uint64_t key = 0;
  // Set index 2 * kind + (1 for black) is polyglot kind 2 * (kind - 1) + (1 for white), and a
  // set's bit index is polyglot's square number.
  for (int index = piece_set_index(WHITE_PAWN); index < PIECE_SET_COUNT; ++index) {
    const uint64_t* row = &PolyglotRandom[64 * ((index - 2) ^ 1)];
    for (uint64_t set = piece_sets[index]; set != 0; set &= set - 1) key ^= row[std::countr_zero(set)];
  }
  key ^= PolyglotCastleKeys[history[ply].castle_lost];
  const int file = polyglot_en_passant_file();
  if (file >= 0) key ^= polyglot_en_passant_key(file);
  if (side_to_move == WHITE) key ^= POLYGLOT_TURN_KEY;
  return key;
}

}  // namespace chess
