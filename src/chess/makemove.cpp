// SPDX-License-Identifier: MIT
// Make and unmake: incremental updates of board, piece lists, both keys, material and castling
// rights. Unmake recomputes nothing; lowering ply brings back the earlier record as it was.
#include <cassert>

#include "chess/attack.h"
#include "chess/key.h"
#include "chess/polyglot_key.h"
#include "chess/position.h"

namespace chess {

namespace {

// castle_lost bits gained by a move from the square (a king or rook leaving home) ...
constexpr std::array<uint8_t, BOARD_SIZE> make_from_bits() {
  std::array<uint8_t, BOARD_SIZE> bits{};
  bits[A1] = LOST_WHITE_QUEEN_SIDE;
  bits[E1] = LOST_WHITE_QUEEN_SIDE | LOST_WHITE_KING_SIDE;
  bits[H1] = LOST_WHITE_KING_SIDE;
  bits[A8] = LOST_BLACK_QUEEN_SIDE;
  bits[E8] = LOST_BLACK_QUEEN_SIDE | LOST_BLACK_KING_SIDE;
  bits[H8] = LOST_BLACK_KING_SIDE;
  return bits;
}
// ... and by a move to a rook's home square: a rook captured there can never castle, and a rook
// that later arrives there is not the one that stood there at the start.
constexpr std::array<uint8_t, BOARD_SIZE> make_to_bits() {
  std::array<uint8_t, BOARD_SIZE> bits{};
  bits[A1] = LOST_WHITE_QUEEN_SIDE;
  bits[H1] = LOST_WHITE_KING_SIDE;
  bits[A8] = LOST_BLACK_QUEEN_SIDE;
  bits[H8] = LOST_BLACK_KING_SIDE;
  return bits;
}
// The terms of both keys for each piece on each square, by the piece code halved (8 * kind, plus
// 1 for black: one shift, where piece_set_index takes four operations) and the mailbox square, so
// that a toggle looks them up with no conversion of either: converting both indexes cost the
// default run about 3 % of its instructions. Rows of 128 squares make the row's offset a shift.
// Only the rows of the twelve pieces are ever read.
constexpr int KEY_ROWS = (make_piece(KING, BLACK) >> 1) + 1;
constexpr int KEY_ROW_SIZE = 128;
static_assert(BOARD_SIZE <= KEY_ROW_SIZE);
constexpr int key_row(int piece) { return piece >> 1; }
struct PieceSquareKeys {
  uint64_t polyglot[KEY_ROWS][KEY_ROW_SIZE] = {};
  uint32_t key[KEY_ROWS][KEY_ROW_SIZE] = {};
};
constexpr PieceSquareKeys make_piece_square_keys() {
  PieceSquareKeys keys;
  for (int kind = PAWN; kind <= KING; ++kind) {
    for (const int colour : {WHITE, BLACK}) {
      const int piece = make_piece(kind, colour);
      for (int sq = 0; sq < BOARD_SIZE; ++sq) {
        if (!on_board(sq)) continue;
        keys.polyglot[key_row(piece)][sq] = polyglot_piece_key(piece, sq);
        keys.key[key_row(piece)][sq] = piece_square_key(piece, sq);
      }
    }
  }
  return keys;
}
constexpr PieceSquareKeys PIECE_SQUARE_KEYS = make_piece_square_keys();

constexpr std::array<uint8_t, BOARD_SIZE> CASTLE_FROM_BITS = make_from_bits();
constexpr std::array<uint8_t, BOARD_SIZE> CASTLE_TO_BITS = make_to_bits();

// King and rook squares of the four castlings, indexed [side - 1][special - 1].
struct CastlingSquares {
  Square king_from, king_to, rook_from, rook_to;
  Piece king, rook;
  uint8_t lost;
};
constexpr CastlingSquares CASTLINGS[2][2] = {
    {{E1, G1, H1, F1, WHITE_KING, WHITE_ROOK, LOST_WHITE_KING_SIDE | LOST_WHITE_QUEEN_SIDE},
     {E1, C1, A1, D1, WHITE_KING, WHITE_ROOK, LOST_WHITE_KING_SIDE | LOST_WHITE_QUEEN_SIDE}},
    {{E8, G8, H8, F8, BLACK_KING, BLACK_ROOK, LOST_BLACK_KING_SIDE | LOST_BLACK_QUEEN_SIDE},
     {E8, C8, A8, D8, BLACK_KING, BLACK_ROOK, LOST_BLACK_KING_SIDE | LOST_BLACK_QUEEN_SIDE}},
};

// The four squares of a castling, which it empties or fills.
uint64_t castling_squares(const CastlingSquares& c) {
  return bit_of(c.king_from) | bit_of(c.king_to) | bit_of(c.rook_from) | bit_of(c.rook_to);
}

// Moves king and rook of a castling in the piece sets, or back.
void flip_castling(std::array<uint64_t, PIECE_SET_COUNT>& sets, const CastlingSquares& c) {
  sets[piece_set_index(c.king)] ^= bit_of(c.king_from) | bit_of(c.king_to);
  sets[piece_set_index(c.rook)] ^= bit_of(c.rook_from) | bit_of(c.rook_to);
}

}  // namespace

void Position::move_link(int from, int to) {
  links[to] = links[from];
  // A last member has next 0: this then writes the prev of square 0, which nothing reads.
  links[links[to].next].prev = Square(to);
  links[links[to].prev].next = Square(to);
}

void Position::unlink(int sq) {
  links[links[sq].prev].next = links[sq].next;
  links[links[sq].next].prev = links[sq].prev;
}

void Position::insert_after_king(int sq, int colour) {
  const Square king = king_square(colour);
  links[sq].next = links[king].next;
  links[sq].prev = king;
  links[links[king].next].prev = Square(sq);
  links[king].next = Square(sq);
}

inline void Position::toggle(PlyRecord& rec, int piece, int sq) const {
  rec.key ^= PIECE_SQUARE_KEYS.key[key_row(piece)][sq];
  if (tracks_polyglot_key) rec.polyglot_base ^= PIECE_SQUARE_KEYS.polyglot[key_row(piece)][sq];
}

bool Position::trial_is_legal(const Move& m, const AttackSets& enemy) {
  assert(!is_castling(m) && board[m.from] == m.moved);
  assert(enemy == attack_sets(side_to_move ^ 3));
  // The move is tested on the sets alone: the mover leaves its square and occupies its
  // destination, where an enemy piece it takes stops attacking.
  const int side = side_to_move;
  const int king = piece_kind(m.moved) == KING ? m.to : king_square(side);
  const uint64_t to = bit_of(m.to);
  AttackSets after;
  after.occupied = (enemy.occupied & ~bit_of(m.from)) | to;
  after.pawns = enemy.pawns & ~to;
  after.knights = enemy.knights & ~to;
  after.straight = enemy.straight & ~to;
  after.diagonal = enemy.diagonal & ~to;
  after.king = enemy.king;
  if (m.special == 0) {
    if (m.captured != EMPTY) relink_after_king(m.to);
  } else {
    const uint64_t taken = bit_of(m.special);
    after.occupied &= ~taken;
    after.pawns &= ~taken;
    relink_after_king(m.special);
  }
  return attack_on(king, side ^ 3, after) == ATTACK_NONE;
}

void Position::make_move(const Move& m) {
  assert(ply + 1 < HISTORY_SIZE);
  assert(is_castling(m) ? king_square(side_to_move) == CASTLINGS[side_to_move - 1][0].king_from
                        : board[m.from] == m.moved && piece_colour(m.moved) == side_to_move);
  history[ply].move = m;
  ++ply;
  const PlyRecord& prev = history[ply - 1];
  PlyRecord& next = history[ply];
  next.castle_lost = prev.castle_lost;
  next.quiet_plies = uint16_t(prev.quiet_plies + 1);
  next.key = prev.key ^ SIDE_KEY;
  if (tracks_polyglot_key) next.polyglot_base = prev.polyglot_base ^ POLYGLOT_TURN_KEY;
  next.material_to_move = prev.material_other;
  next.material_other = prev.material_to_move;

  if (m.special == 0) {
    toggle(next, m.moved, m.from);
    toggle(next, m.placed, m.to);
    if (m.captured != EMPTY) {
      toggle(next, m.captured, m.to);
      next.material_to_move = int16_t(next.material_to_move - PieceValue[piece_kind(m.captured)]);
      next.quiet_plies = 0;
      unlink(m.to);
    } else if (piece_kind(m.moved) == PAWN) {
      next.quiet_plies = 0;
    }
    move_link(m.from, m.to);
    if (m.placed != m.moved) {
      next.material_other =
          int16_t(next.material_other + PieceValue[piece_kind(m.placed)] - PieceValue[PAWN]);
    }
    board[m.from] = EMPTY;
    board[m.to] = m.placed;
    flip(m.moved, m.from);
    flip(m.placed, m.to);
    flip(m.captured, m.to);
    occupied = (occupied & ~bit_of(m.from)) | bit_of(m.to);
    next.castle_lost |= CASTLE_FROM_BITS[m.from] | CASTLE_TO_BITS[m.to];
  } else if (is_castling(m)) {
    const CastlingSquares& c = CASTLINGS[side_to_move - 1][m.special - 1];
    board[c.king_from] = EMPTY;
    board[c.rook_to] = c.rook;
    board[c.king_to] = c.king;
    board[c.rook_from] = EMPTY;
    flip_castling(piece_sets, c);
    occupied ^= castling_squares(c);
    next.castle_lost |= c.lost;
    toggle(next, c.king, c.king_from);
    toggle(next, c.king, c.king_to);
    toggle(next, c.rook, c.rook_from);
    toggle(next, c.rook, c.rook_to);
    move_link(c.king_from, c.king_to);
    move_link(c.rook_from, c.rook_to);
  } else {
    const int taken = m.special;
    toggle(next, m.moved, m.from);
    toggle(next, m.placed, m.to);
    toggle(next, board[taken], taken);
    flip(m.moved, m.from);
    flip(m.placed, m.to);
    flip(board[taken], taken);
    occupied ^= bit_of(m.from) | bit_of(m.to) | bit_of(taken);
    board[m.from] = EMPTY;
    board[m.to] = m.placed;
    board[taken] = EMPTY;
    move_link(m.from, m.to);
    unlink(taken);
    next.material_to_move = int16_t(next.material_to_move - PieceValue[PAWN]);
    next.quiet_plies = 0;
  }
  side_to_move ^= 3;
}

void Position::unmake_move(const Move& m) {
  assert(ply > 0 && move_head(history[ply - 1].move) == move_head(m));
  side_to_move ^= 3;
  --ply;
  if (m.special == 0) {
    board[m.from] = m.moved;
    board[m.to] = m.captured;
    flip(m.moved, m.from);
    flip(m.placed, m.to);
    flip(m.captured, m.to);
    occupied ^= bit_of(m.from) | (m.captured == EMPTY ? bit_of(m.to) : 0);
    move_link(m.to, m.from);
    if (m.captured != EMPTY)
      insert_after_king(m.to, piece_colour(m.captured) == WHITE ? WHITE : BLACK);
  } else if (is_castling(m)) {
    const CastlingSquares& c = CASTLINGS[side_to_move - 1][m.special - 1];
    board[c.king_from] = c.king;
    board[c.rook_from] = c.rook;
    board[c.king_to] = EMPTY;
    board[c.rook_to] = EMPTY;
    flip_castling(piece_sets, c);
    occupied ^= castling_squares(c);
    move_link(c.king_to, c.king_from);
    move_link(c.rook_to, c.rook_from);
  } else {
    const int taken = m.special;
    const int enemy_pawn = side_to_move == WHITE ? BLACK_PAWN : WHITE_PAWN;
    flip(m.moved, m.from);
    flip(m.placed, m.to);
    flip(enemy_pawn, taken);
    occupied ^= bit_of(m.from) | bit_of(m.to) | bit_of(taken);
    board[m.to] = EMPTY;
    move_link(m.to, m.from);
    if (side_to_move == WHITE) {
      board[m.from] = WHITE_PAWN;
      board[taken] = BLACK_PAWN;
      insert_after_king(taken, BLACK);
    } else {
      board[m.from] = BLACK_PAWN;
      board[taken] = WHITE_PAWN;
      insert_after_king(taken, WHITE);
    }
  }
}

}  // namespace chess
