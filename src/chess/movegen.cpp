// SPDX-License-Identifier: MIT
// Legal move generator. Candidates are produced piece by piece in the order of the side's piece
// list and decided at once: a move of a piece that is neither the king nor pinned, while the side
// is not in check, is legal as it stands; every other candidate (and every en passant capture) is
// verified by a trial: the mover's king is tested for attack on the opponent's square sets as the
// move would leave them, with the piece-list trace that a make and unmake would leave. In check,
// moves of pieces other than the king are decided by the checker's line and the pins instead.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <iterator>

#include "chess/attack.h"
#include "chess/position.h"

namespace chess {

namespace {

// The ranges of DIRECTION_OFFSETS that each slider walks: orthogonal steps first, then diagonal.
constexpr int FIRST_ORTHOGONAL = 0, FIRST_DIAGONAL = 4, DIRECTION_END = 8;

}  // namespace

// Writes candidates into out[] and decides them; count only grows for legal ones.
class MoveSink {
 public:
  MoveSink(Position& pos, Move* out, int32_t capacity, const AttackSets& enemy)
      : pos_(pos), first_(out), next_(out), end_(out + capacity), enemy_(enemy) {}

  // Decides the candidates of a side in check by these tables instead of trials.
  void use_evasions(const uint8_t* evasion, const int16_t* pinned) {
    evasion_ = evasion;
    pinned_ = pinned;
  }

  // Adds a candidate when it is legal. Verify is fixed for a piece: false when its moves are
  // legal as they stand, which saves the decision on every one of them.
  template <bool Verify>
  void add(int from, int to, int moved, int placed, uint8_t special = 0) {
    const Move m{Square(from),          Square(to),    special, Piece(moved),
                 Piece(pos_.board[to]), Piece(placed), 0,       DEPTH_STEP};
    if (Verify && !decide_with_trace(m)) return;
    // Past the caller's capacity a move is dropped.
    if (next_ < end_) store(next_++, pack_move_head(from, to, special, moved, m.captured, placed));
  }

  // Four candidates, queen first, for a pawn reaching the last rank.
  template <bool Verify>
  void add_promotions(int from, int to, int moved, int colour) {
    for (const int kind : {QUEEN, ROOK, BISHOP, KNIGHT})
      add<Verify>(from, to, moved, make_piece(kind, colour));
  }

  // The candidates of the piece on sq, in the generator's order.
  template <bool Verify>
  void add_piece_moves(int sq, int piece, int side) {
    const int kind = piece_kind(piece);
    switch (kind) {
      case KING:
        add_targets<Verify, false>(sq, piece, side, DIRECTION_OFFSETS, 0, DIRECTION_END);
        break;
      case KNIGHT:
        add_targets<Verify, false>(sq, piece, side, KNIGHT_OFFSETS, 0, DIRECTION_END);
        break;
      case BISHOP:
      case ROOK:
      case QUEEN:
        // Bishops take the diagonal directions, rooks the orthogonal ones, queens all.
        add_targets<Verify, true>(sq, piece, side, DIRECTION_OFFSETS,
                                  kind == BISHOP ? FIRST_DIAGONAL : FIRST_ORTHOGONAL,
                                  kind == ROOK ? FIRST_DIAGONAL : DIRECTION_END);
        break;
      case PAWN:
        if (side == WHITE) {
          add_pawn_moves<Verify, WHITE>(sq, piece);
        } else {
          add_pawn_moves<Verify, BLACK>(sq, piece);
        }
        break;
      default: break;
    }
  }

  void push(const Move& m) {
    if (next_ < end_) *next_++ = m;
  }

  int32_t count() const { return int32_t(next_ - first_); }

 private:
  using Steps = std::array<int16_t, 8>;

  // Calls take(t, slot) for each square, in order, that a piece on sq reaches with steps[first]
  // to steps[last - 1]: one square a step for a king or knight, and for a slider (Slide) every
  // square of the ray up to and including the first one that is not empty.
  template <bool Slide, typename Take>
  void visit_targets(int sq, const Steps& steps, int first, int last, Take take) const {
    for (int d = first; d < last; ++d) {
      const int step = steps[d];
      for (int t = sq + step;; t += step) {
        const int slot = pos_.board[t];
        take(t, slot);
        if (!Slide || slot != EMPTY) break;
      }
    }
  }

  // The candidates of a king, knight or slider: the squares it reaches that hold no piece of
  // its own side.
  template <bool Verify, bool Slide>
  void add_targets(int sq, int piece, int side, const Steps& steps, int first, int last) {
    if (!Verify && room_for_piece()) {
      // Every square reached is written; the list only grows past those the piece may go to,
      // without a branch. A local end of list, which the stores of moves cannot alias.
      Move* out = next_;
      const uint64_t head = pack_move_head(sq, 0, 0, piece, 0, piece);
      visit_targets<Slide>(sq, steps, first, last, [&](int t, int slot) {
        store(out, head | target_bits(t, slot));
        out += !(slot & side);
      });
      next_ = out;
    } else {
      visit_targets<Slide>(sq, steps, first, last, [&](int t, int slot) {
        if (!(slot & side)) add<Verify>(sq, t, piece, piece);
      });
    }
  }

  // Push (or its four promotions), double step, then the capture one file to the left of the
  // push for white (to the right for black), then the other capture.
  template <bool Verify, int Side>
  void add_pawn_moves(int sq, int piece) {
    const auto& board = pos_.board;
    constexpr int ahead = Side == WHITE ? NORTH : SOUTH;
    constexpr int take_left = Side == WHITE ? NORTH_WEST : SOUTH_EAST;
    constexpr int take_right = Side == WHITE ? NORTH_EAST : SOUTH_WEST;
    const auto add_reaching = [&](int t) {
      const bool last_rank = Side == WHITE ? t >= A8 : t <= H1;
      if (last_rank) {
        add_promotions<Verify>(sq, t, piece, Side);
      } else {
        add<Verify>(sq, t, piece, piece);
      }
    };
    const int t = sq + ahead;
    if (board[t] == EMPTY) {
      add_reaching(t);
      const bool home_rank = Side == WHITE ? sq < A3 : sq > H6;
      if (home_rank && board[t + ahead] == EMPTY) add<Verify>(sq, t + ahead, piece, piece);
    }
    for (const int c : {sq + take_left, sq + take_right}) {
      if (piece_colour(board[c]) == (Side ^ 3)) add_reaching(c);
    }
  }

  // Most moves a knight, bishop, rook or queen can have, and one more slot written past them.
  static constexpr int PIECE_MOVES_WRITTEN = 28;
  bool room_for_piece() const { return end_ - next_ >= PIECE_MOVES_WRITTEN; }

  // The destination and what stands there, as bits of a move head. A slot of the board holds
  // a piece code, EMPTY or EDGE, all below 256.
  static uint64_t target_bits(int to, int slot) {
    return uint64_t(uint8_t(to)) << HEAD_TO | uint64_t(slot) << HEAD_CAPTURED;
  }

  // Writes a move from its head with two stores.
  static void store(Move* at, uint64_t head) {
    const int32_t depth_step = DEPTH_STEP;
    std::memcpy(reinterpret_cast<char*>(at), &head, sizeof head);
    std::memcpy(reinterpret_cast<char*>(at) + sizeof head, &depth_step, sizeof depth_step);
  }

  // Whether the candidate is legal. Not a pure test: like the trial it stands for, it leaves the
  // trial's trace in the opponent's piece list (a piece the move would take comes back directly
  // after its king), which the order of later generations depends on.
  bool decide_with_trace(const Move& m) {
    if (evasion_ && m.special == 0 && piece_kind(m.moved) != KING) {
      // In check a piece other than the king must take the single checker or step between it
      // and the king, and a pinned piece never can. This is the trial's answer.
      if (m.captured != EMPTY) pos_.relink_after_king(m.to);
      return evasion_[m.to] && !pinned_[m.from];
    }
    return pos_.trial_is_legal(m, enemy_);
  }

  // Pointers rather than counts: a store of a Move cannot alias them, so they stay in registers.
  Position& pos_;
  Move* first_;
  Move* next_;
  Move* end_;
  const AttackSets& enemy_;
  const uint8_t* evasion_ = nullptr;
  const int16_t* pinned_ = nullptr;
};

int32_t Position::generate_moves(Move* out, int32_t capacity, int in_check,
                                 const AttackSets& enemy_sets) {
  const int side = side_to_move;
  assert(capacity >= 0);
  assert(enemy_sets == attack_sets(side ^ 3));
  assert((in_check != 0) == (attack_on(king_square(side), side ^ 3, enemy_sets) != ATTACK_NONE));
  fill_pins(in_check, enemy_sets);
  MoveSink sink(*this, out, capacity, enemy_sets);
  uint8_t evasion[BOARD_SIZE];
  int16_t pinned[BOARD_SIZE];
  if (in_check) {
    std::fill(std::begin(evasion), std::end(evasion), uint8_t(0));
    std::fill(std::begin(pinned), std::end(pinned), int16_t(0));
    mark_evasions(evasion);
    mark_pins(pinned, enemy_sets);
    sink.use_evasions(evasion, pinned);
  }

  for (int sq = links[side].next; sq != 0; sq = links[sq].next) {
    const int piece = board[sq];
    if (pin_table[sq] != 0) {
      sink.add_piece_moves<true>(sq, piece, side);
    } else {
      sink.add_piece_moves<false>(sq, piece, side);
    }
  }

  // En passant: only right after a double pawn step, never in a set-up position.
  if (ply != 0) {
    const Move& last = history[ply - 1].move;
    const int distance = last.to > last.from ? last.to - last.from : last.from - last.to;
    if (piece_kind(last.moved) == PAWN && distance == 2 * NORTH) {
      const int pawn = make_piece(PAWN, side);
      const int t = last.to + (side == WHITE ? NORTH : SOUTH);
      for (const int s : {last.to + WEST, last.to + EAST}) {
        if (board[s] == pawn) sink.add<true>(s, t, pawn, pawn, last.to);
      }
    }
  }

  if (!in_check) {
    for (const uint8_t castle : {CASTLE_KING_SIDE, CASTLE_QUEEN_SIDE}) {
      if (may_castle(castle, enemy_sets)) sink.push(Move{A1, A1, castle, 0, 0, 0, 0, DEPTH_STEP});
    }
  }
  return sink.count();
}

}  // namespace chess
