// SPDX-License-Identifier: MIT
// FEN: the set-up of a position from loose FEN text (placement and side to move only; everything
// else is derived from the board), and the FEN of a position.
#include "chess/fen.h"

#include <cassert>
#include <cstdio>

#include "chess/position.h"

namespace chess {

namespace {

// The case of the letter carries the colour. Any other character gives EMPTY, which load_fen tests
// as false before it tries digits and separators, so EMPTY has to stay 0.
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

// Always returns false, so that load_fen can record the reason and fail in one statement; out may
// be null.
bool fen_error(FenError* out, FenError error) {
  if (out) *out = error;
  return false;
}

}  // namespace

const char* fen_error_text(FenError error) {
  assert(error != FenError::NONE);
  switch (error) {
    case FenError::UNEXPECTED_END: return "error: unexpected end of fen line";
    case FenError::BAD_SIDE: return "error: side to move must be either 'w' or 'b'";
    case FenError::NONE:
    case FenError::BAD_LINE: break;
  }
  return "error in fen line";
}

const char* write_fen(const Position& pos, int full_move_number, char out[FEN_SIZE]) {
  assert(full_move_number >= 1);
  char* p = out;
  for (int rank = 7; rank >= 0; --rank) {
    int empty = 0;
    for (int file = 0; file < 8; ++file) {
      const int piece = pos.board[make_square(file, rank)];
      if (piece == EMPTY) {
        ++empty;
        continue;
      }
      // A run of empty squares is written just before the piece that ends it, or after the h-file
      // if none does: a king alone on e1 gives "4K3".
      if (empty) *p++ = char('0' + empty);
      empty = 0;
      const char letter = " pnbrqk"[piece_kind(piece)];
      *p++ = piece_colour(piece) == WHITE ? char(letter - 'a' + 'A') : letter;
    }
    if (empty) *p++ = char('0' + empty);
    if (rank) *p++ = '/';
  }
  *p++ = ' ';
  *p++ = pos.side_to_move == WHITE ? 'w' : 'b';
  *p++ = ' ';
  // The bits record rights that are gone, so a letter is written where its bit is clear.
  const uint8_t lost = pos.current().castle_lost;
  const char* const rights = p;
  if (!(lost & LOST_WHITE_KING_SIDE)) *p++ = 'K';
  if (!(lost & LOST_WHITE_QUEEN_SIDE)) *p++ = 'Q';
  if (!(lost & LOST_BLACK_KING_SIDE)) *p++ = 'k';
  if (!(lost & LOST_BLACK_QUEEN_SIDE)) *p++ = 'q';
  if (p == rights) *p++ = '-';
  *p++ = ' ';
  const int file = pos.polyglot_en_passant_file();
  if (file >= 0) {
    *p++ = char('a' + file);
    *p++ = pos.side_to_move == WHITE ? '6' : '3';
  } else {
    *p++ = '-';
  }
  // At most 71 + 1 + 1 + 1 + 4 + 1 + 2 characters before these two numbers, 5 and 10 digits.
  std::snprintf(p, size_t(FEN_SIZE - (p - out)), " %u %d", unsigned(pos.current().quiet_plies),
                full_move_number);
  return out;
}

bool Position::load_fen(const char* text, FenError* error) {
  for (int sq = 0; sq < BOARD_SIZE; ++sq) board[sq] = on_board(sq) ? EMPTY : EDGE;

  int kings[3] = {0, 0, 0};
  // Squares run ten to a row, from a8 = 91 down to h1 = 28. Only a separator after the first rank
  // takes sq below 21 (29 becomes 11), so the text must go on past the last piece, and text is
  // then left at the side to move.
  int sq = A8;
  while (sq > 20) {
    const char c = *text++;
    if (c == '\0') return fen_error(error, FenError::UNEXPECTED_END);
    // Column 1..8 of the current row, or 9 just past the h-file.
    const int column = sq % 10;
    if (const int piece = piece_of_letter(c)) {
      if (column > 8) return fen_error(error, FenError::BAD_LINE);
      board[sq] = uint16_t(piece);
      if (piece_kind(piece) == KING) {
        // The head of the colour's piece list. The attack test below and init_derived_state both
        // find the king through it.
        links[piece_colour(piece)].next = Square(sq);
        ++kings[piece_colour(piece)];
      }
      ++sq;
    } else if (c >= '0' && c <= '9') {
      // A digit may reach just past the h-file, never beyond it.
      if (column + (c - '0') > 9) return fen_error(error, FenError::BAD_LINE);
      sq += c - '0';
    } else if (c == ' ' || c == '/' || c == ';') {
      // Goes to the a-file of the next rank down, from 99 or from 94 alike to 81. A rank cut short
      // keeps its remaining squares empty.
      sq = 10 * (sq / 10 - 1) + 1;
    } else {
      return fen_error(error, FenError::BAD_LINE);
    }
  }
  if (kings[WHITE] != 1 || kings[BLACK] != 1) return fen_error(error, FenError::BAD_LINE);

  char letter = *text;
  // Either case is accepted; text that ends here fails as BAD_SIDE. Nothing after this letter is
  // read.
  if (letter >= 'A' && letter <= 'Z') letter = char(letter - 'A' + 'a');
  if (letter != 'w' && letter != 'b') {
    return fen_error(error, FenError::BAD_SIDE);
  }
  const int side = letter == 'w' ? WHITE : BLACK;
  // A king that could be taken at once is no position the generator can work with.
  build_piece_sets();
  if (square_attacked(king_square(side ^ 3), side)) return fen_error(error, FenError::BAD_LINE);
  // Must be set before init_derived_state, which splits material by the side to move and takes the
  // keys.
  side_to_move = side;
  init_derived_state();
  if (error) *error = FenError::NONE;
  return true;
}

// Copies only the first history record: start is at ply 0, and make_move fills each later record
// as it gets there.
void Position::set_up_as(const Position& start) {
  assert(start.ply == 0);
  board = start.board;
  links = start.links;
  piece_sets = start.piece_sets;
  occupied = start.occupied;
  side_to_move = start.side_to_move;
  ply = 0;
  history[0] = start.history[0];
}

// Built on the first call and shared by all later ones.
const Position& Position::initial() {
  static const Position start = [] {
    Position pos;
    pos.load_fen(START_FEN);
    return pos;
  }();
  return start;
}

// Needs board, side_to_move and both king links in place; overwrites the record of ply 0.
void Position::init_derived_state() {
  build_piece_sets();
  ply = 0;
  PlyRecord& rec = history[0];
  rec.key = position_key();
  rec.polyglot_base = polyglot_base_key();

  rec.material_to_move = 0;
  rec.material_other = 0;
  for (int sq = A1; sq <= H8; ++sq) {
    const int slot = board[sq];
    if (piece_colour(slot) == side_to_move) {
      rec.material_to_move = int16_t(rec.material_to_move + PieceValue[piece_kind(slot)]);
    } else {
      // Empty and edge squares land here too unless their colour matches, so their kinds must be
      // worth 0.
      rec.material_other = int16_t(rec.material_other + PieceValue[piece_kind(slot)]);
    }
  }

  // Rights come from king and rook standing at home, not from the text: with e1 and h1 occupied so
  // but no rook on a1, only white's queen side is lost.
  uint8_t lost = 0;
  if (!(board[E1] == WHITE_KING && board[A1] == WHITE_ROOK)) lost |= LOST_WHITE_QUEEN_SIDE;
  if (!(board[E1] == WHITE_KING && board[H1] == WHITE_ROOK)) lost |= LOST_WHITE_KING_SIDE;
  if (!(board[E8] == BLACK_KING && board[A8] == BLACK_ROOK)) lost |= LOST_BLACK_QUEEN_SIDE;
  if (!(board[E8] == BLACK_KING && board[H8] == BLACK_ROOK)) lost |= LOST_BLACK_KING_SIDE;
  rec.castle_lost = lost;
  rec.quiet_plies = 0;

  // Each list starts at links[colour], with the king first and the other pieces in ascending
  // square order; next 0 ends it. The king's prev is the colour index, so move_link updates the
  // head when the king moves, and insert_after_king relies on the king being first.
  Square last[3] = {0, 0, 0};
  for (int colour = WHITE; colour <= BLACK; ++colour) {
    const Square king = links[colour].next;
    links[king].prev = Square(colour);
    links[king].next = 0;
    last[colour] = king;
  }
  for (int sq = A1; sq <= H8; ++sq) {
    const int slot = board[sq];
    if (slot == EMPTY || slot == EDGE || piece_kind(slot) == KING) continue;
    const int colour = piece_colour(slot) == WHITE ? WHITE : BLACK;
    links[last[colour]].next = Square(sq);
    links[sq].prev = last[colour];
    links[sq].next = 0;
    last[colour] = Square(sq);
  }
}

}  // namespace chess
