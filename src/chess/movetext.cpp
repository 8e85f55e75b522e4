// SPDX-License-Identifier: MIT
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

  if (may_name_castling(token)) {
    const Move* king_side = nullptr;
    const Move* queen_side = nullptr;
    for (int32_t i = 0; i < count; ++i) {
      if (list[i].special == CASTLE_KING_SIDE) king_side = &list[i];
      if (list[i].special == CASTLE_QUEEN_SIDE) queen_side = &list[i];
    }
    if (queen_side && names_queen_side_castling(token, colour)) return queen_side;
    if (king_side && names_king_side_castling(token, colour)) return king_side;
  }

  const int d = destination_at(token);
  if (d < 0) return nullptr;
  const int to = square_at(token, d);

  int moving = 0;
  int file = -1;  // required file of from, 0 = a
  int rank = -1;  // required rank of from, 0 = 1
  if (const int origin = origin_square(token, d); origin != 0) {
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
    char hint = 0;
    moving = make_piece(moving_kind(token, d, hint), colour);
    if (is_file(hint)) file = hint - 'a';
    if (is_rank(hint)) rank = hint - '1';
  }
  const int promo_kind = promotion_kind(token, d);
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

StrictLetters::StrictLetters(const char* token) : token_(token) {
  const char first = token[0];
  kind_ = piece_letter_kind(first);
  if (kind_ != 0) return;
  // A lower-case letter other than b, or b where it is no file of a square.
  const bool lower = first == 'n' || first == 'r' || first == 'q' || first == 'k';
  const bool bishop = first == 'b' && token[1] != '\0' && !is_rank(token[1]);
  if (!lower && !bishop) return;
  const size_t length = std::strlen(token);
  if (length > size_t(MAX_STRICT_TOKEN)) {
    too_long_ = true;
    return;
  }
  std::memcpy(upper_, token, length + 1);
  upper_[0] = char(first - 'a' + 'A');
  if (lower) {
    token_ = upper_;
    kind_ = piece_letter_kind(upper_[0]);
  } else {
    kind_ = PAWN;
    bishop_ = true;
  }
}

bool origin_square_holds(const Position& pos, const char* text, int kind) {
  const int d = destination_at(text);
  const int origin = d < 0 ? 0 : origin_square(text, d);
  return origin == 0 || piece_kind(pos.board[origin]) == kind;
}

const Move* parse_move_strict_letters(const char* token, const Move* list, int32_t count) {
  const Move* found = nullptr;
  const bool ok = StrictLetters(token).read([&](const char* text, int kind) {
    found = parse_move(text, list, count);
    return found != nullptr && (kind == 0 || piece_kind(found->moved) == kind);
  });
  return ok ? found : nullptr;
}

int find_move_strict_letters(const Position& pos, const char* token, Move& move) {
  return StrictLetters(token).read([&](const char* text, int kind) {
    return origin_holds(pos, text, kind) && pos.find_move(text, move) != 0;
  });
}

}  // namespace chess
