// Move text parser. It only compares the token with the generated list, so a move the list lacks
// is never the result; characters it does not need (x, +, #, !, ?, e.p.) are passed over.
#include "chess/movetext.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace chess {

const Move* parse_move(const char* token, const Move* list, int32_t count) {
  assert(token != nullptr && count >= 0 && count <= MAX_MOVES);
  if (count <= 0) return nullptr;
  const int colour = list[0].moved & 3;

  const Move* king_side = nullptr;
  const Move* queen_side = nullptr;
  // Every castling form begins with one of these; other tokens need no castling search.
  const char first = token[0];
  const bool may_castle = first == 'O' || first == 'o' || first == '0' ||
                          (first == 'e' && (token[1] == '1' || token[1] == '8'));
  for (int32_t i = may_castle ? 0 : count; i < count; ++i) {
    if (list[i].special == CASTLE_KING_SIDE) king_side = &list[i];
    if (list[i].special == CASTLE_QUEEN_SIDE) queen_side = &list[i];
  }
  if (queen_side &&
      (starts_with(token, "o-o-o") || starts_with(token, "O-O-O") || starts_with(token, "0-0-0") ||
       (colour == WHITE && starts_with(token, "e1c1")) ||
       (colour == BLACK && starts_with(token, "e8c8")))) {
    return queen_side;
  }
  if (king_side) {
    // A fourth character '-' keeps "O-O-O" from reading as king-side castling. The prefix tests
    // come first so that token[3] is only read when the token has at least three characters.
    const bool letter_form =
        starts_with(token, "o-o") || starts_with(token, "O-O") || starts_with(token, "0-0");
    const bool square_form = (colour == WHITE && starts_with(token, "e1g1")) ||
                             (colour == BLACK && starts_with(token, "e8g8"));
    if ((letter_form || square_form) && token[3] != '-') return king_side;
  }

  // Destination: the last rank digit after the first character, with a file letter before it.
  const int length = int(std::strlen(token));
  int rank_at = -1;
  for (int i = 1; i < length; ++i) {
    if (is_rank(token[i])) rank_at = i;
  }
  if (rank_at < 0 || !is_file(token[rank_at - 1])) return nullptr;
  const int d = rank_at - 1;
  const int to = make_square(token[d] - 'a', token[rank_at] - '1');

  int moving = 0;
  int file = -1;  // required file of from, 0 = a
  int rank = -1;  // required rank of from, 0 = 1
  int origin = 0;
  for (int k = d - 1; k >= 1; --k) {
    if (is_rank(token[k]) && is_file(token[k - 1])) {
      origin = make_square(token[k - 1] - 'a', token[k] - '1');
      break;
    }
  }
  if (origin != 0) {
    // The origin square names the piece; a piece letter in front of it is not compared.
    file = square_file(origin);
    rank = square_rank(origin);
    for (int32_t i = 0; i < count; ++i) {
      if (!is_castling(list[i]) && list[i].from == origin) {
        moving = list[i].moved;
        break;
      }
    }
  } else {
    int r = 0;
    int kind = piece_letter_kind(token[0]);
    if (kind != 0) {
      r = 1;
    } else {
      kind = PAWN;
    }
    moving = make_piece(kind, colour);
    if (r < d) {
      if (is_file(token[r])) file = token[r] - 'a';
      if (is_rank(token[r])) rank = token[r] - '1';
    }
  }

  // Promotion: the character after the destination, or after an '=' there, in either case.
  char promo = token[d + 2];
  if (promo == '=') promo = token[d + 3];
  if (promo >= 'a' && promo <= 'z') promo = char(promo - 'a' + 'A');
  const int promo_kind = piece_letter_kind(promo);
  const int placed = promo_kind ? make_piece(promo_kind, colour) : moving;

  // A move of no piece on the origin square matches nothing.
  if (moving == 0) return nullptr;

  // Destination, piece and placed piece are compared as one masked word; a castling record
  // (moved 0) never matches, whatever the token. The rare moves that pass are then checked
  // for the origin's file and rank, in list order.
  constexpr uint64_t MASK =
      uint64_t(0xff) << HEAD_TO | uint64_t(0xff) << HEAD_MOVED | uint64_t(0xff) << HEAD_PLACED;
  const uint64_t wanted = pack_move_head(0, to, 0, moving, 0, placed);
  const Move* match = nullptr;
  for (int32_t base = 0; base < count; base += 64) {
    const int32_t n = std::min<int32_t>(64, count - base);
    uint64_t hits = 0;
    for (int32_t i = 0; i < n; ++i) {
      hits |= uint64_t((move_head(list[base + i]) & MASK) == wanted) << i;
    }
    for (; hits != 0; hits &= hits - 1) {
      const Move& m = list[base + std::countr_zero(hits)];
      if (file >= 0 && square_file(m.from) != file) continue;
      if (rank >= 0 && square_rank(m.from) != rank) continue;
      if (match) return nullptr;
      match = &m;
    }
  }
  return match;
}

}  // namespace chess
