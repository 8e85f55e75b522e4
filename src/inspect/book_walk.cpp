// SPDX-License-Identifier: MIT
// Book walk. Every legal move's code is computed and compared with the records, as an engine
// recognises its book moves; nothing assumes a record names a legal move.
#include "inspect/book_walk.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <unordered_map>
#include <utility>

#include "book/output/book_format.h"
#include "book/output/polyglot_book.h"

namespace inspect {

namespace {

// What decides the book moves of a position and whether they are legal: the key (placement and
// side to move), the castling rights and the square of a pawn that a pawn beside it may take en
// passant.
uint64_t position_identity(const chess::Position& pos) {
  uint64_t id = uint64_t(pos.key()) | uint64_t(pos.current().castle_lost) << 32;
  if (pos.ply > 0) {
    const chess::Move& last = pos.history[pos.ply - 1].move;
    const int taker = chess::make_piece(chess::PAWN, pos.side_to_move);
    if (chess::piece_kind(last.moved) == chess::PAWN &&
        (last.to - last.from == 20 || last.from - last.to == 20) &&
        (pos.board[last.to - 1] == taker || pos.board[last.to + 1] == taker)) {
      id |= uint64_t(last.to) << 40;
    }
  }
  return id;
}

// The legal moves of a position by their codes, sorted, so that each record of the position is
// matched in a bisection of at most 218 codes: a book may give a position thousands of records.
class LegalCodes {
 public:
  template <class Encode>
  LegalCodes(const chess::Move* list, int32_t count, const Encode& encode) : count_(count) {
    assert(count <= chess::MAX_MOVES);
    for (int32_t i = 0; i < count; ++i) codes_[size_t(i)] = {encode(list[i]), i};
    std::sort(codes_.begin(), codes_.begin() + count);
  }

  // The index in the list of the move with code, or -1 when no legal move has it. Every legal
  // move has its own code.
  int32_t find(uint16_t code) const {
    const auto end = codes_.begin() + count_;
    const auto at = std::lower_bound(codes_.begin(), end, std::pair<uint16_t, int32_t>{code, -1});
    return at != end && at->first == code ? at->second : -1;
  }

 private:
  std::array<std::pair<uint16_t, int32_t>, chess::MAX_MOVES> codes_;
  int32_t count_;
};

// The book moves of a position, for the walk: from a kestrum book by the 32-bit key.
struct KestrumMoves {
  const Book& book;
  std::vector<BookMove> moves(const chess::Position& pos, const chess::Move* list,
                              int32_t count) const {
    return list_book_moves(book, pos.key(), list, count);
  }
  bool has_moves(const chess::Position& pos) const { return book.find(pos.key()).count > 0; }
};

// From a polyglot book by the polyglot key; the root's key is given, since a FEN's en passant
// field, which the position cannot hold at its first ply, may be part of it.
struct PolyglotMoves {
  const PolyglotBook& book;
  int root_ply;
  uint64_t root_key;
  uint64_t key(const chess::Position& pos) const {
    return pos.ply == root_ply ? root_key : pos.polyglot_key();
  }
  std::vector<BookMove> moves(const chess::Position& pos, const chess::Move* list,
                              int32_t count) const {
    return list_polyglot_moves(book, key(pos), list, count, pos.side_to_move);
  }
  bool has_moves(const chess::Position& pos) const { return book.find(key(pos)).count > 0; }
};

template <class Source>
class TreeWalk {
 public:
  TreeWalk(const Source& book, chess::Position& pos, int max_depth, TreeVisitor& visitor,
           double min_share = 0)
      : book_(book),
        pos_(pos),
        max_depth_(max_depth),
        root_ply_(pos.ply),
        visitor_(visitor),
        min_share_(min_share) {
    walked_[position_identity(pos)] = max_depth;
  }

  // Visits the book moves of the current position, depth plies below the root. Returns their
  // number, or -1 once the visitor has ended the walk.
  int32_t walk(int depth) {
    chess::Move list[chess::MAX_MOVES];
    const int32_t count = pos_.generate_moves(list, chess::MAX_MOVES, pos_.in_check());
    const std::vector<BookMove> moves = book_.moves(pos_, list, count);
    uint64_t total_weight = 0;
    for (const BookMove& bm : moves) total_weight += bm.weight;
    for (const BookMove& bm : moves) {
      if (min_share_ > 0 && 100.0 * bm.weight < min_share_ * double(total_weight)) continue;
      TreeStep step{depth, bm.move_code,       nullptr,   list,
                    count, TreeCut::NOT_LEGAL, bm.weight, total_weight};
      if (bm.legal_index < 0) {
        if (!visitor_.visit(pos_, step)) return -1;
        continue;
      }
      const chess::Move& m = list[bm.legal_index];
      step.move = &m;
      // Plies that the walk would go below the position after m.
      const int below = max_depth_ - (depth + 1);
      pos_.make_move(m);
      const uint64_t id = position_identity(pos_);
      const auto walked = walked_.find(id);
      if (on_path(pos_.key())) {
        step.cut = TreeCut::REPETITION;
      } else if (below == 0) {
        step.cut = TreeCut::DEPTH;
      } else if (walked != walked_.end() && walked->second >= below && book_.has_moves(pos_)) {
        step.cut = TreeCut::TRANSPOSITION;
      } else {
        step.cut = TreeCut::NONE;
        walked_[id] = below;
      }
      pos_.unmake_move(m);
      if (!visitor_.visit(pos_, step)) return -1;
      if (step.cut != TreeCut::NONE) continue;
      pos_.make_move(m);
      const int32_t result = walk(depth + 1);
      pos_.unmake_move(m);
      if (result < 0) return -1;
    }
    return int32_t(moves.size());
  }

 private:
  // Whether key is that of a position between the root and the current one, the current one
  // excluded. The history records from the root's ply on are the path.
  bool on_path(uint32_t key) const {
    for (int ply = root_ply_; ply < pos_.ply; ++ply) {
      if (pos_.history[ply].key == key) return true;
    }
    return false;
  }

  const Source& book_;
  chess::Position& pos_;
  const int max_depth_;
  const int root_ply_;
  TreeVisitor& visitor_;
  const double min_share_;
  // Positions whose moves were walked, with the plies they were walked below them.
  std::unordered_map<uint64_t, int> walked_;
};

}  // namespace

std::vector<BookMove> list_book_moves(const Book& book, uint32_t key, const chess::Move* list,
                                      int32_t count) {
  std::vector<BookMove> moves;
  const BookRange range = book.find(key);
  const LegalCodes legal(list, count, [](const chess::Move& m) { return book::encode_move(m); });
  moves.reserve(range.count);
  for (uint64_t i = range.first; i < range.first + range.count; ++i) {
    const uint16_t code = book.record(i).move_code;
    moves.push_back(BookMove{code, legal.find(code)});
  }
  return moves;
}

std::vector<BookMove> list_polyglot_moves(const PolyglotBook& book, uint64_t key,
                                          const chess::Move* list, int32_t count, int side) {
  std::vector<BookMove> moves;
  const BookRange range = book.find(key);
  const LegalCodes legal(
      list, count, [side](const chess::Move& m) { return book::encode_polyglot_move(m, side); });
  moves.reserve(range.count);
  for (uint64_t i = range.first; i < range.first + range.count; ++i) {
    const book::PolyglotEntry e = book.entry(i);
    moves.push_back(BookMove{e.move, legal.find(e.move), e.weight});
  }
  // Highest weight first, then by move, whatever order the book keeps within a key.
  std::stable_sort(moves.begin(), moves.end(), [](const BookMove& a, const BookMove& b) {
    return a.weight != b.weight ? a.weight > b.weight : a.move_code < b.move_code;
  });
  return moves;
}

int32_t walk_book_tree(const Book& book, chess::Position& pos, int max_depth,
                       TreeVisitor& visitor) {
  assert(max_depth >= 1 && max_depth <= MAX_TREE_DEPTH);
  const int32_t root_moves = int32_t(book.find(pos.key()).count);
  const KestrumMoves source{book};
  TreeWalk<KestrumMoves> walk(source, pos, max_depth, visitor);
  walk.walk(0);
  return root_moves;
}

int32_t walk_polyglot_tree(const PolyglotBook& book, chess::Position& pos, uint64_t root_key,
                           int max_depth, TreeVisitor& visitor, double min_share) {
  assert(max_depth >= 1 && max_depth <= MAX_TREE_DEPTH);
  const int32_t root_moves = int32_t(book.find(root_key).count);
  const PolyglotMoves source{book, pos.ply, root_key};
  TreeWalk<PolyglotMoves> walk(source, pos, max_depth, visitor, min_share);
  walk.walk(0);
  return root_moves;
}

}  // namespace inspect
