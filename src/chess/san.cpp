// SPDX-License-Identifier: MIT
// SAN writer. Disambiguation looks only at the legal list, so a pinned piece that cannot reach
// the square never forces an origin; the check marks come from a trial make of the move.
#include "chess/san.h"

#include <algorithm>
#include <cassert>

namespace chess {

namespace {

constexpr char PIECE_LETTERS[] = " PNBRQK";

char* put_square(char* p, int sq) {
  *p++ = char('a' + square_file(sq));
  *p++ = char('1' + square_rank(sq));
  return p;
}

// What the origin of a piece move must show for the move to be the only one of its kind.
struct Disambiguation {
  bool file = false;
  bool rank = false;
};

Disambiguation disambiguate(const Move& m, const Move* list, int32_t count) {
  bool rival = false;
  bool rival_on_file = false;
  bool rival_on_rank = false;
  for (int32_t i = 0; i < count; ++i) {
    const Move& other = list[i];
    if (is_castling(other) || other.moved != m.moved || other.to != m.to) continue;
    // The four promotions of one pawn share their origin; they are told apart by the letter.
    if (other.from == m.from) continue;
    rival = true;
    rival_on_file = rival_on_file || square_file(other.from) == square_file(m.from);
    rival_on_rank = rival_on_rank || square_rank(other.from) == square_rank(m.from);
  }
  Disambiguation d;
  if (!rival) return d;
  if (!rival_on_file) {
    d.file = true;
  } else if (!rival_on_rank) {
    d.rank = true;
  } else {
    d.file = true;
    d.rank = true;
  }
  return d;
}

// '+', '#' or 0 for the position after m.
char check_mark(Position& pos, const Move& m) {
  pos.make_move(m);
  char mark = 0;
  if (pos.in_check()) {
    // One legal reply is enough to rule out mate, so the list has room for one.
    Move reply;
    mark = pos.generate_moves(&reply, 1, 1) == 0 ? '#' : '+';
  }
  pos.unmake_move(m);
  return mark;
}

}  // namespace

const char* move_to_san(Position& pos, const Move& m, const Move* list, int32_t count, char* out) {
  assert(pos.ply + 1 < HISTORY_SIZE && out != nullptr);
  assert(std::any_of(list, list + count,
                     [&m](const Move& l) { return move_head(l) == move_head(m); }));
  char* p = out;
  if (m.special == CASTLE_KING_SIDE) {
    for (const char c : {'O', '-', 'O'}) *p++ = c;
  } else if (m.special == CASTLE_QUEEN_SIDE) {
    for (const char c : {'O', '-', 'O', '-', 'O'}) *p++ = c;
  } else {
    // An en passant capture lands on an empty square: captured is 0, special names the victim.
    const bool capture = m.captured != EMPTY || is_en_passant(m);
    if (piece_kind(m.moved) == PAWN) {
      if (capture) {
        *p++ = char('a' + square_file(m.from));
        *p++ = 'x';
      }
      p = put_square(p, m.to);
      if (m.placed != m.moved) {
        *p++ = '=';
        *p++ = PIECE_LETTERS[piece_kind(m.placed)];
      }
    } else {
      *p++ = PIECE_LETTERS[piece_kind(m.moved)];
      const Disambiguation d = disambiguate(m, list, count);
      if (d.file) *p++ = char('a' + square_file(m.from));
      if (d.rank) *p++ = char('1' + square_rank(m.from));
      if (capture) *p++ = 'x';
      p = put_square(p, m.to);
    }
  }
  if (const char mark = check_mark(pos, m)) *p++ = mark;
  *p = '\0';
  return out;
}

const char* move_to_coordinates(const Position& pos, const Move& m, char* out) {
  assert(out != nullptr && (is_castling(m) || pos.board[m.from] == m.moved));
  char* p = out;
  if (is_castling(m)) {
    // The castling record names no squares; the king's squares follow from the side to move.
    const int base = pos.side_to_move == WHITE ? 0 : A8 - A1;
    p = put_square(p, E1 + base);
    p = put_square(p, (m.special == CASTLE_KING_SIDE ? G1 : C1) + base);
  } else {
    p = put_square(p, m.from);
    p = put_square(p, m.to);
    if (m.placed != m.moved) *p++ = char(PIECE_LETTERS[piece_kind(m.placed)] - 'A' + 'a');
  }
  *p = '\0';
  return out;
}

}  // namespace chess
