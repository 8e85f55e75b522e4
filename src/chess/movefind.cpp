// SPDX-License-Identifier: MIT
// Direct move finder: the move a token names, found from its destination backwards instead of in
// a list of every legal move. It reads the token as the move text parser does and decides
// legality as the generator does, so its answer is parse_move's over generate_moves' list.
#include <bit>
#include <cassert>

#include "chess/attack.h"
#include "chess/movetext.h"
#include "chess/position.h"

namespace chess {

namespace {

constexpr uint64_t FILE_A_SET = 0x0101010101010101;
constexpr uint64_t RANK_1_SET = 0xff;

// LINE_DIRECTION[a][b]: the index in DIRECTION_OFFSETS of the step that leads from bit a along a
// line to bit b, or NO_LINE.
constexpr uint8_t NO_LINE = 8;
struct LineDirections {
  uint8_t of[64][64] = {};
};
constexpr LineDirections make_line_directions() {
  LineDirections lines;
  for (int a = 0; a < 64; ++a) {
    for (int b = 0; b < 64; ++b) {
      lines.of[a][b] = NO_LINE;
      for (int d = 0; d < 8; ++d) {
        if (SQUARE_SETS.ray[d][a] >> b & 1) lines.of[a][b] = uint8_t(d);
      }
    }
  }
  return lines;
}
constexpr LineDirections LINE_DIRECTION = make_line_directions();

// BETWEEN.of[a][b]: the squares strictly between bits a and b when they share a line, else none.
struct Between {
  uint64_t of[64][64] = {};
};
constexpr Between make_between() {
  Between between;
  for (int a = 0; a < 64; ++a) {
    for (int b = 0; b < 64; ++b) {
      const int d = LINE_DIRECTION.of[a][b];
      if (d == NO_LINE) continue;
      between.of[a][b] = SQUARE_SETS.ray[d][a] & ~SQUARE_SETS.ray[d][b] & ~(uint64_t(1) << b);
    }
  }
  return between;
}
constexpr Between BETWEEN = make_between();

// RAYS_OR_NONE.of[d][bit]: SQUARE_SETS.ray[d][bit], and none for d = NO_LINE.
struct RaysOrNone {
  uint64_t of[NO_LINE + 1][64] = {};
};
constexpr RaysOrNone make_rays_or_none() {
  RaysOrNone rays;
  for (int d = 0; d < 8; ++d) {
    for (int bit = 0; bit < 64; ++bit) rays.of[d][bit] = SQUARE_SETS.ray[d][bit];
  }
  return rays;
}
constexpr RaysOrNone RAYS_OR_NONE = make_rays_or_none();

// The legality decisions of the generator for one position, worked out only as far as a
// candidate needs them.
class Judge {
 public:
  Judge(const Position& pos, const AttackSets& enemy, int in_check)
      : enemy_(enemy),
        side_(pos.side_to_move),
        king_(pos.king_square(pos.side_to_move)),
        in_check_(in_check) {}

  // An ordinary move of a piece other than the king. Out of check an unpinned piece moves as it
  // stands and a pinned one is tried; in check the piece must take the single checker or step
  // between it and the king, and must not be pinned.
  bool ordinary(int from, int to) {
    if (!in_check_) return !pinned(from) || king_safe_after(king_, from, to, 0);
    return (evasions() & bit_of(to)) && !pinned(from);
  }

  // A king move, tried with the king on its destination.
  bool king_move(int to) const { return king_safe_after(to, king_, to, 0); }

  // An en passant capture, always tried: taking the pawn can uncover the king on its rank.
  bool en_passant(int from, int to, int taken) const {
    return king_safe_after(king_, from, to, taken);
  }

 private:
  // Whether the piece on from is pinned against the king, as the generator's pin table has it:
  // the nearest piece on a line from the king, with an enemy slider of that line behind it.
  // Found without a branch on the line: which line, if any, joins the two missed on many plies.
  bool pinned(int from) const {
    const int king = SQUARE_SETS.bit_index[king_];
    const int from_bit = SQUARE_SETS.bit_index[from];
    const int d = LINE_DIRECTION.of[king][from_bit];
    const uint64_t sliders = d < 4 ? enemy_.straight : enemy_.diagonal;
    // What the piece would reach along the line, beyond it as seen from the king: the nearest
    // occupied square there, none when no line joins them.
    const uint64_t beyond =
        line_attacks(from_bit, enemy_.occupied, d & 6) & RAYS_OR_NONE.of[d][king];
    return (!(BETWEEN.of[king][from_bit] & enemy_.occupied)) & ((beyond & sliders) != 0);
  }

  // The squares a piece other than the king may move to in check: the checker's square and the
  // squares between it and the king, none in double check.
  uint64_t evasions() {
    if (evasions_known_) return evasions_;
    evasions_known_ = true;
    const int king = SQUARE_SETS.bit_index[king_];
    const int enemy = side_ ^ 3;
    uint64_t checkers = (SQUARE_SETS.pawn_from[enemy][king] & enemy_.pawns) |
                        (SQUARE_SETS.knight[king] & enemy_.knights);
    uint64_t line = 0;
    for (int d = 0; d < 8; ++d) {
      const uint64_t ray = SQUARE_SETS.ray[d][king];
      const uint64_t sliders = d < 4 ? enemy_.straight : enemy_.diagonal;
      if (!(ray & sliders)) continue;
      const int nearest = nearest_bit(ray & enemy_.occupied, d);
      if (!(sliders >> nearest & 1)) continue;
      checkers |= uint64_t(1) << nearest;
      // From the king up to and including the checker.
      line = ray & ~SQUARE_SETS.ray[d][nearest];
    }
    if (std::popcount(checkers) != 1) return evasions_ = 0;
    // A single pawn or knight checker leaves line empty.
    return evasions_ = checkers | line;
  }

  // The generator's trial: whether the square king is attacked once a piece has left from and
  // occupies to, taking what stands there, and the pawn on taken (0 for none) is gone.
  bool king_safe_after(int king, int from, int to, int taken) const {
    const uint64_t arrives = bit_of(to);
    AttackSets after;
    after.occupied = (enemy_.occupied & ~bit_of(from)) | arrives;
    after.pawns = enemy_.pawns & ~arrives;
    after.knights = enemy_.knights & ~arrives;
    after.straight = enemy_.straight & ~arrives;
    after.diagonal = enemy_.diagonal & ~arrives;
    after.king = enemy_.king;
    if (taken != 0) {
      after.occupied &= ~bit_of(taken);
      after.pawns &= ~bit_of(taken);
    }
    return attack_on(king, side_ ^ 3, after) == ATTACK_NONE;
  }

  const AttackSets& enemy_;
  const int side_;
  const int king_;
  const int in_check_;
  bool evasions_known_ = false;
  uint64_t evasions_ = 0;
};

}  // namespace

int Position::find_move(const char* token, Move& move, int length) const {
  assert(token != nullptr);
  const int side = side_to_move;
  const int enemy = side ^ 3;
  const AttackSets enemy_sets = attack_sets(enemy);
  const int in_check = attack_on(king_square(side), enemy, enemy_sets) != ATTACK_NONE;

  // Castling forms, as the parser tries them first: the queen side, then the king side. Each
  // counts only when the generator would offer that castling.
  if (may_name_castling(token) && !in_check) {
    if (names_queen_side_castling(token, side) && may_castle(CASTLE_QUEEN_SIDE, enemy_sets)) {
      move = Move{A1, A1, CASTLE_QUEEN_SIDE, 0, 0, 0, 0, DEPTH_STEP};
      return 1;
    }
    if (names_king_side_castling(token, side) && may_castle(CASTLE_KING_SIDE, enemy_sets)) {
      move = Move{A1, A1, CASTLE_KING_SIDE, 0, 0, 0, 0, DEPTH_STEP};
      return 1;
    }
  }

  const int d = length >= 0 ? destination_before(token, length) : destination_at(token);
  if (d < 0) return 0;
  const int to = square_at(token, d);

  // The origin: a square before the destination names the piece and both its file and rank;
  // otherwise a piece letter (or a pawn) and at most one character of file or rank.
  int moving = 0;
  uint64_t origins = ~uint64_t(0);
  if (const int origin = origin_square(token, d); origin != 0) {
    // The parser takes the piece of the first listed move from the origin, whatever the letter
    // in front of it says; a square without a piece of the side to move names nothing.
    if (piece_colour(board[origin]) != side) return 0;
    moving = board[origin];
    origins = bit_of(origin);
  } else {
    char hint = 0;
    moving = make_piece(moving_kind(token, d, hint), side);
    if (is_file(hint)) origins = FILE_A_SET << (hint - 'a');
    if (is_rank(hint)) origins = RANK_1_SET << 8 * (hint - '1');
  }

  const int promo_kind = promotion_kind(token, d);
  const int placed = promo_kind ? make_piece(promo_kind, side) : moving;

  const int target = board[to];
  if (target & side) return 0;  // every move but castling lands on an empty or enemy square
  const int moving_kind = piece_kind(moving);
  // Only a pawn reaching the last rank changes into a queen, rook, bishop or knight, and it
  // always does.
  const bool last_rank = side == WHITE ? to > 90 : to <= 28;
  if (moving_kind == PAWN && last_rank) {
    if (promo_kind < KNIGHT || promo_kind > QUEEN) return 0;
  } else if (placed != moving) {
    return 0;
  }

  Judge judge(*this, enemy_sets, in_check);
  const uint64_t own = piece_sets[piece_set_index(moving)];
  const int to_bit = SQUARE_SETS.bit_index[to];
  int found = 0;
  int special = 0;
  const auto take = [&](int from, int kind_of_special) {
    if (found != 0) return false;  // a second legal match: ambiguous
    found = from;
    special = kind_of_special;
    return true;
  };

  if (moving_kind == PAWN) {
    // From the destination backwards: a push or a double step onto an empty square, a capture
    // onto an enemy piece, an en passant capture onto the square a double step passed.
    const int behind = side == WHITE ? SOUTH : NORTH;
    int from_squares[3];
    int specials[3] = {0, 0, 0};
    int n = 0;
    if (target == EMPTY) {
      if (board[to + behind] == moving) {
        from_squares[n++] = to + behind;
      } else if (board[to + behind] == EMPTY && board[to + 2 * behind] == moving &&
                 (side == WHITE ? to + 2 * behind < A3 : to + 2 * behind > H6)) {
        from_squares[n++] = to + 2 * behind;
      }
      if (ply != 0) {
        const Move& last = history[ply - 1].move;
        const int distance = last.to > last.from ? last.to - last.from : last.from - last.to;
        if (piece_kind(last.moved) == PAWN && distance == 2 * NORTH && to == last.to - behind) {
          for (const int s : {last.to + WEST, last.to + EAST}) {
            if (board[s] == moving) {
              specials[n] = last.to;
              from_squares[n++] = s;
            }
          }
        }
      }
    } else {
      for (const int s : {to + behind - 1, to + behind + 1}) {
        if (board[s] == moving) from_squares[n++] = s;
      }
    }
    for (int i = 0; i < n; ++i) {
      const int from = from_squares[i];
      if (!(origins & bit_of(from))) continue;
      const bool legal =
          specials[i] != 0 ? judge.en_passant(from, to, specials[i]) : judge.ordinary(from, to);
      if (legal && !take(from, specials[i])) return 0;
    }
  } else {
    // The squares from which a piece of each kind reaches the destination, all found and one
    // taken by the kind: a branch on the kind missed on many plies.
    const uint64_t straight = straight_attacks(to_bit, occupied);
    const uint64_t diagonal = diagonal_attacks(to_bit, occupied);
    const uint64_t reaching[KING + 1] = {0,
                                         0,
                                         SQUARE_SETS.knight[to_bit],
                                         diagonal,
                                         straight,
                                         straight | diagonal,
                                         SQUARE_SETS.king[to_bit]};
    uint64_t candidates = reaching[moving_kind] & own;
    for (candidates &= origins; candidates != 0; candidates &= candidates - 1) {
      const int from = SQUARE_SETS.square_of_bit[std::countr_zero(candidates)];
      const bool legal = moving_kind == KING ? judge.king_move(to) : judge.ordinary(from, to);
      if (legal && !take(from, 0)) return 0;
    }
  }
  if (found == 0) return 0;
  move = Move{Square(found), Square(to), uint8_t(special), Piece(moving), Piece(target),
              Piece(placed), 0,          DEPTH_STEP};
  return 1;
}

}  // namespace chess
