// SPDX-License-Identifier: MIT
// Position set-up from loose FEN text: placement and side to move only; everything else is
// derived from the board.
#include <cassert>
#include <cstdio>

#include "chess/position.h"

namespace chess {

namespace {

// The case of the letter gives the colour. load_fen uses the result as a condition, so it relies
// on EMPTY being zero and every piece being non-zero.
int piece_of_letter(char c) {
  switch (c) {
    case 'K': return make_piece(KING, WHITE);
    case 'Q': return make_piece(QUEEN, WHITE);
    case 'R': return make_piece(ROOK, WHITE);
    case 'B': return make_piece(BISHOP, WHITE);
    case 'N': return make_piece(KNIGHT, WHITE);
    case 'P': return make_piece(PAWN, WHITE);
    case 'k': return make_piece(KING, BLACK);
    case 'q': return make_piece(QUEEN, BLACK);
    case 'r': return make_piece(ROOK, BLACK);
    case 'b': return make_piece(BISHOP, BLACK);
    case 'n': return make_piece(KNIGHT, BLACK);
    case 'p': return make_piece(PAWN, BLACK);
    default: return EMPTY;
  }
}

// Returns the failure code itself, so that a caller can report and leave in one statement. With
// null messages it fails silently.
int fen_error(std::FILE* messages, const char* message) {
  if (messages) std::fprintf(messages, "%s\n", message);
  return 1;
}

}  // namespace

int Position::load_fen(const char* text, std::FILE* messages) {
  // The EDGE border stops walks such as the one in mark_evasions, which steps on while squares are
  // EMPTY. The old board is gone from here on, so after a failed load the position must not be
  // used.
  for (int sq = 0; sq < BOARD_SIZE; ++sq) board[sq] = on_board(sq) ? EMPTY : EDGE;

  int kings[3] = {0, 0, 0};
  int sq = A8;
  // Ranks run from 8 down to 1, and the separator after rank 1 takes sq from the twenties to 11,
  // which ends the loop. That separator is therefore required, and text is then just past it.
  while (sq > 20) {
    const char c = *text++;
    if (c == '\0') return fen_error(messages, "error: unexpected end of fen line");
    // Column 1..8 of the current row, or 9 just past the h-file.
    const int column = sq % 10;
    if (const int piece = piece_of_letter(c)) {
      if (column > 8) return fen_error(messages, "error in fen line");
      board[sq] = uint16_t(piece);
      if (piece_kind(piece) == KING) {
        // The king's square is kept at the head of its colour's piece list, where
        // init_derived_state picks it up. A second king would overwrite it, but the count below
        // rejects that.
        links[piece_colour(piece)].next = Square(sq);
        ++kings[piece_colour(piece)];
      }
      ++sq;
    } else if (c >= '0' && c <= '9') {
      // A digit may reach just past the h-file, never beyond it.
      if (column + (c - '0') > 9) return fen_error(messages, "error in fen line");
      // A 0 moves nothing, and an 8 from column 1 lands exactly on 9. A 9 is refused from every
      // column.
      sq += c - '0';
    } else if (c == ' ' || c == '/' || c == ';') {
      // Goes to column 1 of the rank below, from 99 or from 94 alike to 10 * (9 - 1) + 1 = 81. A
      // rank cut short thus keeps its remaining squares empty.
      sq = 10 * (sq / 10 - 1) + 1;
    } else {
      return fen_error(messages, "error in fen line");
    }
  }
  if (kings[WHITE] != 1 || kings[BLACK] != 1) return fen_error(messages, "error in fen line");

  // Just one character is looked at, in either case. A second space before it is an error, and
  // what follows it is ignored.
  char letter = *text;
  if (letter >= 'A' && letter <= 'Z') letter = char(letter - 'A' + 'a');
  if (letter != 'w' && letter != 'b') {
    return fen_error(messages, "error: side to move must be either 'w' or 'b'");
  }
  const int side = letter == 'w' ? WHITE : BLACK;
  // A king that could be taken at once is no position the generator can work with.
  build_piece_sets();
  // The attack test reads piece_sets, so they must be built first. side ^ 3 turns one colour into
  // the other: the king tested belongs to the side that is not to move.
  if (square_attacked(king_square(side ^ 3), side)) return fen_error(messages, "error in fen line");
  side_to_move = side;
  // Comes after side_to_move is set, as the material totals are split by it.
  init_derived_state();
  return 0;
}

void Position::set_up_as(const Position& start) {
  // Only history[0] is copied, which describes the board just when no move has been made on start.
  assert(start.ply == 0);
  board = start.board;
  links = start.links;
  piece_sets = start.piece_sets;
  side_to_move = start.side_to_move;
  ply = 0;
  history[0] = start.history[0];
}

const Position& Position::initial() {
  // Parsed once, on the first call; the language makes that initialisation safe when several
  // threads arrive together.
  static const Position start = [] {
    Position pos;
    pos.load_fen(START_FEN);
    return pos;
  }();
  return start;
}

void Position::init_derived_state() {
  build_piece_sets();
  ply = 0;
  PlyRecord& rec = history[0];
  rec.key = position_key();
  rec.polyglot_base = polyglot_base_key();

  rec.material_to_move = 0;
  rec.material_other = 0;
  // The range also crosses border and empty squares without a test, so the totals rely on
  // PieceValue being 0 for their kinds.
  for (int sq = A1; sq <= H8; ++sq) {
    const int slot = board[sq];
    if (piece_colour(slot) == side_to_move) {
      rec.material_to_move = int16_t(rec.material_to_move + PieceValue[piece_kind(slot)]);
    } else {
      rec.material_other = int16_t(rec.material_other + PieceValue[piece_kind(slot)]);
    }
  }

  // Rights come from the board alone: king and rook on their home squares count as never moved. A
  // king away from home loses both sides.
  uint8_t lost = 0;
  if (!(board[E1] == WHITE_KING && board[A1] == WHITE_ROOK)) lost |= LOST_WHITE_QUEEN_SIDE;
  if (!(board[E1] == WHITE_KING && board[H1] == WHITE_ROOK)) lost |= LOST_WHITE_KING_SIDE;
  if (!(board[E8] == BLACK_KING && board[A8] == BLACK_ROOK)) lost |= LOST_BLACK_QUEEN_SIDE;
  if (!(board[E8] == BLACK_KING && board[H8] == BLACK_ROOK)) lost |= LOST_BLACK_KING_SIDE;
  rec.castle_lost = lost;
  rec.quiet_plies = 0;

  // Each colour's list runs from links[colour] to the king, then to its other pieces in rising
  // square order, and 0 ends it. last holds the tail. White with Ke1, Ra1 and Rh1 gives 25, 21,
  // 28, 0.
  Square last[3] = {0, 0, 0};
  for (int colour = WHITE; colour <= BLACK; ++colour) {
    const Square king = links[colour].next;
    links[king].prev = Square(colour);
    links[king].next = 0;
    last[colour] = king;
  }
  for (int sq = A1; sq <= H8; ++sq) {
    const int slot = board[sq];
    // Kings already stand first in their lists; linking one again would break the chain.
    if (slot == EMPTY || slot == EDGE || piece_kind(slot) == KING) continue;
    const int colour = piece_colour(slot) == WHITE ? WHITE : BLACK;
    links[last[colour]].next = Square(sq);
    links[sq].prev = last[colour];
    links[sq].next = 0;
    last[colour] = Square(sq);
  }
}

}  // namespace chess
