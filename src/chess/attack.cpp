// Attack test and pin table. Cheap short-range attackers are examined before the rays, and the
// king last, so that the common answer comes early.
#include "chess/attack.h"

#include <cstdlib>

#include "chess/position.h"

namespace chess {

namespace {

// The bit of the line through a square in each direction pair: rank (steps +-1), file (+-10),
// diagonal (+-11, file - rank constant), anti-diagonal (+-9, file + rank constant).
struct LinesOfSquares {
  Position::LineSet of[4][BOARD_SIZE] = {};
};

constexpr LinesOfSquares make_lines_of_squares() {
  LinesOfSquares lines;
  for (int sq = 0; sq < BOARD_SIZE; ++sq) {
    if (!on_board(sq)) continue;
    const int file = square_file(sq);
    const int rank = square_rank(sq);
    lines.of[0][sq] = Position::LineSet(1) << rank;
    lines.of[1][sq] = Position::LineSet(1) << (8 + file);
    lines.of[2][sq] = Position::LineSet(1) << (16 + file - rank + 7);
    lines.of[3][sq] = Position::LineSet(1) << (31 + file + rank);
  }
  return lines;
}

constexpr LinesOfSquares LINES_OF = make_lines_of_squares();

}  // namespace

Position::LineSet Position::slider_lines(int by) const {
  LineSet lines = 0;
  for (int sq = links[by].next; sq != 0; sq = links[sq].next) {
    const int kind = piece_kind(board[sq]);
    if (kind == ROOK || kind == QUEEN) lines |= LINES_OF.of[0][sq] | LINES_OF.of[1][sq];
    if (kind == BISHOP || kind == QUEEN) lines |= LINES_OF.of[2][sq] | LINES_OF.of[3][sq];
  }
  return lines;
}

int16_t Position::square_attacked(int sq, int by, LineSet lines) const {
  // Pawns and knights are tested without a branch per square: most squares have none of them.
  const uint16_t* b = board.data() + sq;
  const int pawn = make_piece(PAWN, by);
  const int pawn_step = by == WHITE ? -11 : 9;
  bool hit = (b[pawn_step] == pawn) | (b[pawn_step + 2] == pawn);
  const int knight = make_piece(KNIGHT, by);
  for (const int step : KNIGHT_OFFSETS) hit |= b[step] == knight;
  if (hit) return ATTACK_OTHER;
  const int rook = make_piece(ROOK, by);
  const int bishop = make_piece(BISHOP, by);
  const int queen = make_piece(QUEEN, by);
  for (int d = 0; d < 8; ++d) {
    // A line without a slider of the attacker needs no walk.
    if (!(lines & LINES_OF.of[d >> 1][sq])) continue;
    const int step = DIRECTION_OFFSETS[d];
    int t = step;
    while (b[t] == EMPTY) t += step;
    const int slot = b[t];
    if (slot == queen || slot == (d < 4 ? rook : bishop)) return ATTACK_OTHER;
  }
  const int king = make_piece(KING, by);
  for (const int step : DIRECTION_OFFSETS) hit |= b[step] == king;
  return hit ? ATTACK_KING_ONLY : ATTACK_NONE;
}

void Position::fill_pin_table(int all_pinned) {
  fill_pins(all_pinned, slider_lines(side_to_move ^ 3));
}

void Position::fill_pins(int all_pinned, LineSet lines) {
  if (all_pinned) {
    for (int sq = 20; sq < 100; ++sq) pin_table[sq] = ALL_PINNED;
    return;
  }
  for (int sq = 20; sq < 100; ++sq) pin_table[sq] = 0;
  pin_table[king_square(side_to_move)] = 1;
  mark_pins(pin_table.data(), lines);
}

void Position::mark_pins(int16_t* table, LineSet lines) const {
  const int king = king_square(side_to_move);
  for (int d = 0; d < 8; ++d) {
    // Only an enemy slider on the line through the king can pin along it.
    if (!(lines & LINES_OF.of[d >> 1][king])) continue;
    const int step = DIRECTION_OFFSETS[d];
    int t = king + step;
    while (board[t] == EMPTY) t += step;
    if (piece_colour(board[t]) != side_to_move) continue;
    const int candidate = t;
    t += step;
    while (board[t] == EMPTY) t += step;
    if (piece_colour(board[t]) == side_to_move) continue;
    const int kind = board[t] & 0xfc;
    const bool pins = kind == 0x50 || (kind == 0x40 && d < 4) || (kind == 0x30 && d >= 4);
    if (pins) table[candidate] = int16_t(std::abs(step));
  }
}

void Position::mark_evasions(uint8_t* evasion) const {
  const int king = king_square(side_to_move);
  const int enemy = side_to_move ^ 3;
  int checkers = 0;
  int checker = 0;
  int checker_step = 0;  // step from the king to a sliding checker, 0 for a pawn or knight
  const int pawn = make_piece(PAWN, enemy);
  const int pawn_step = enemy == WHITE ? -11 : 9;
  for (const int t : {king + pawn_step, king + pawn_step + 2}) {
    if (board[t] == pawn) {
      ++checkers;
      checker = t;
    }
  }
  const int knight = make_piece(KNIGHT, enemy);
  for (const int step : KNIGHT_OFFSETS) {
    if (board[king + step] == knight) {
      ++checkers;
      checker = king + step;
    }
  }
  for (int d = 0; d < 8; ++d) {
    const int step = DIRECTION_OFFSETS[d];
    int t = king + step;
    while (board[t] == EMPTY) t += step;
    const int slot = board[t];
    if (slot == make_piece(QUEEN, enemy) || slot == make_piece(d < 4 ? ROOK : BISHOP, enemy)) {
      ++checkers;
      checker = t;
      checker_step = step;
    }
  }
  if (checkers != 1) return;
  evasion[checker] = 1;
  if (checker_step != 0) {
    for (int t = king + checker_step; t != checker; t += checker_step) evasion[t] = 1;
  }
}

}  // namespace chess
