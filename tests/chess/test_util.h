// SPDX-License-Identifier: MIT
// Helpers shared by the rules-core tests: square names, coordinate move text, playing moves by
// their text, and a full recount of the state that set-up, make and unmake keep incrementally.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "chess/position.h"

namespace chess::test {

// "e4" -> 55.
inline Square square(const char* name) { return make_square(name[0] - 'a', name[1] - '1'); }

inline std::string square_name(int sq) {
  return {char('a' + square_file(sq)), char('1' + square_rank(sq))};
}

// Coordinate text of a generated move: "e2e4", "e7e8q" for a promotion, "O-O" and "O-O-O" for
// castling (whose record names no squares).
inline std::string move_text(const Move& m) {
  if (m.special == CASTLE_KING_SIDE) return "O-O";
  if (m.special == CASTLE_QUEEN_SIDE) return "O-O-O";
  std::string text = square_name(m.from) + square_name(m.to);
  if (m.placed != m.moved) text += " pnbrqk"[piece_kind(m.placed)];
  return text;
}

inline std::vector<std::string> move_texts(const std::vector<Move>& moves) {
  std::vector<std::string> texts;
  for (const Move& m : moves) texts.push_back(move_text(m));
  return texts;
}

// The legal moves of the side to move, generated the way the book builder asks for them.
inline std::vector<Move> legal_moves(Position& pos) {
  Move moves[MAX_MOVES];
  const int32_t count = pos.generate_moves(moves, MAX_MOVES, pos.in_check());
  return std::vector<Move>(moves, moves + count);
}

inline std::vector<std::string> legal_move_texts(Position& pos) {
  return move_texts(legal_moves(pos));
}

// Plays a space-separated line of coordinate texts, each one taken from the generated list.
inline testing::AssertionResult play(Position& pos, const std::string& line) {
  std::istringstream in(line);
  std::string text;
  while (in >> text) {
    const std::vector<Move> moves = legal_moves(pos);
    const auto it = std::find_if(moves.begin(), moves.end(),
                                 [&](const Move& m) { return move_text(m) == text; });
    if (it == moves.end()) {
      return testing::AssertionFailure() << text << " is not a legal move at ply " << pos.ply;
    }
    pos.make_move(*it);
  }
  return testing::AssertionSuccess();
}

// The squares of colour's piece list from the king on, in list order.
inline std::vector<Square> piece_list(const Position& pos, int colour) {
  std::vector<Square> list;
  for (int sq = pos.links[colour].next; sq != 0 && list.size() <= 64; sq = pos.links[sq].next) {
    list.push_back(Square(sq));
  }
  return list;
}

inline std::vector<Square> sorted_piece_list(const Position& pos, int colour) {
  std::vector<Square> list = piece_list(pos, colour);
  std::sort(list.begin(), list.end());
  return list;
}

// Recounts everything derived from the board and compares it with the position: the border, the
// keys and both material sums of the current record, and both piece lists (king first, exactly
// the pieces of that colour, prev links agreeing, the last next 0).
inline testing::AssertionResult is_consistent(const Position& pos) {
  int16_t sum[3] = {0, 0, 0};
  int pieces[3] = {0, 0, 0};
  for (int sq = 0; sq < BOARD_SIZE; ++sq) {
    const int slot = pos.board[sq];
    if (!on_board(sq)) {
      if (slot != EDGE)
        return testing::AssertionFailure() << "off-board square " << sq << " holds " << slot;
      continue;
    }
    if (slot == EMPTY) continue;
    const int colour = piece_colour(slot);
    if ((colour != WHITE && colour != BLACK) || piece_kind(slot) < PAWN ||
        piece_kind(slot) > KING || (slot & 0xff0c) != 0) {
      return testing::AssertionFailure() << "square " << square_name(sq) << " holds " << slot;
    }
    sum[colour] = int16_t(sum[colour] + PieceValue[piece_kind(slot)]);
    ++pieces[colour];
  }

  // The piece sets hold exactly the squares of each piece code (entry 0 is not looked at).
  for (int index = 2; index < PIECE_SET_COUNT; ++index) {
    uint64_t recount = 0;
    for (int sq = 0; sq < BOARD_SIZE; ++sq) {
      const int slot = pos.board[sq];
      if (on_board(sq) && slot != EMPTY && piece_set_index(slot) == index)
        recount |= square_bit(sq);
    }
    if (pos.piece_sets[index] != recount) {
      return testing::AssertionFailure() << std::hex << "piece set " << index << " holds "
                                         << pos.piece_sets[index] << ", board " << recount;
    }
  }

  uint64_t union_of_sets = 0;
  for (int index = 2; index < PIECE_SET_COUNT; ++index) union_of_sets |= pos.piece_sets[index];
  if (pos.occupied != union_of_sets) {
    return testing::AssertionFailure()
           << std::hex << "occupied " << pos.occupied << ", piece sets " << union_of_sets;
  }

  const PlyRecord& rec = pos.current();
  if (rec.key != pos.position_key()) {
    return testing::AssertionFailure()
           << std::hex << "record key " << rec.key << ", board key " << pos.position_key();
  }
  if (rec.polyglot_base != pos.polyglot_base_key()) {
    return testing::AssertionFailure() << std::hex << "record polyglot base " << rec.polyglot_base
                                       << ", board " << pos.polyglot_base_key();
  }
  const int side = pos.side_to_move;
  if (side != WHITE && side != BLACK) return testing::AssertionFailure() << "side " << side;
  if (rec.material_to_move != sum[side] || rec.material_other != sum[side ^ 3]) {
    return testing::AssertionFailure()
           << "material " << rec.material_to_move << "/" << rec.material_other << ", recount "
           << sum[side] << "/" << sum[side ^ 3];
  }

  bool member[BOARD_SIZE] = {};
  for (int colour = WHITE; colour <= BLACK; ++colour) {
    int prev = colour;
    int count = 0;
    for (int sq = pos.links[colour].next; sq != 0; prev = sq, sq = pos.links[sq].next) {
      if (sq >= BOARD_SIZE || !on_board(sq) || member[sq] || count > pieces[colour]) {
        return testing::AssertionFailure() << "list " << colour << " reaches square " << sq;
      }
      member[sq] = true;
      if (piece_colour(pos.board[sq]) != colour) {
        return testing::AssertionFailure()
               << "list " << colour << " holds " << square_name(sq) << " with " << pos.board[sq];
      }
      if ((count == 0) != (piece_kind(pos.board[sq]) == KING)) {
        return testing::AssertionFailure() << "list " << colour << " has a king out of first place";
      }
      if (pos.links[sq].prev != prev) {
        return testing::AssertionFailure() << "list " << colour << ": prev of " << square_name(sq)
                                           << " is " << int(pos.links[sq].prev);
      }
      ++count;
    }
    if (count != pieces[colour]) {
      return testing::AssertionFailure() << "list " << colour << " has " << count << " members for "
                                         << pieces[colour] << " pieces";
    }
  }
  return testing::AssertionSuccess();
}

// What make then unmake must give back: board, side, ply, the current record's fields but its
// move, the king squares and the set of squares in each list.
struct Snapshot {
  Board board;
  int32_t side;
  int16_t ply;
  uint32_t key;
  uint64_t polyglot_base;
  uint16_t quiet_plies;
  uint8_t castle_lost;
  int16_t material_to_move;
  int16_t material_other;
  Square kings[2];
  std::vector<Square> lists[2];
};

inline Snapshot snapshot(const Position& pos) {
  const PlyRecord& rec = pos.current();
  return {pos.board,
          pos.side_to_move,
          pos.ply,
          rec.key,
          rec.polyglot_base,
          rec.quiet_plies,
          rec.castle_lost,
          rec.material_to_move,
          rec.material_other,
          {pos.king_square(WHITE), pos.king_square(BLACK)},
          {sorted_piece_list(pos, WHITE), sorted_piece_list(pos, BLACK)}};
}

inline testing::AssertionResult same_state(const Snapshot& before, const Position& pos) {
  const Snapshot now = snapshot(pos);
  for (int sq = 0; sq < BOARD_SIZE; ++sq) {
    if (now.board[sq] != before.board[sq]) {
      return testing::AssertionFailure()
             << "square " << sq << " holds " << now.board[sq] << ", was " << before.board[sq];
    }
  }
  if (now.side != before.side) return testing::AssertionFailure() << "side " << now.side;
  if (now.ply != before.ply) return testing::AssertionFailure() << "ply " << now.ply;
  if (now.key != before.key) return testing::AssertionFailure() << "key changed";
  if (now.polyglot_base != before.polyglot_base) {
    return testing::AssertionFailure() << "polyglot key changed";
  }
  if (now.quiet_plies != before.quiet_plies) return testing::AssertionFailure() << "quiet plies";
  if (now.castle_lost != before.castle_lost) return testing::AssertionFailure() << "castle_lost";
  if (now.material_to_move != before.material_to_move ||
      now.material_other != before.material_other) {
    return testing::AssertionFailure() << "material";
  }
  for (int c = 0; c < 2; ++c) {
    if (now.kings[c] != before.kings[c]) return testing::AssertionFailure() << "king of " << c + 1;
    if (now.lists[c] != before.lists[c]) return testing::AssertionFailure() << "list of " << c + 1;
  }
  return testing::AssertionSuccess();
}

}  // namespace chess::test
