// Book walk. Every legal move's code is computed and compared with the records, as an engine
// recognises its book moves; nothing assumes a record names a legal move.
#include "inspect/book_walk.h"

#include <cassert>

#include "book/book_file.h"

namespace inspect {

namespace {

class TreeWalk {
 public:
  TreeWalk(const Book& book, chess::Position& pos, int max_depth, TreeVisitor& visitor)
      : book_(book), pos_(pos), max_depth_(max_depth), root_ply_(pos.ply), visitor_(visitor) {}

  // Visits the book moves of the current position, depth plies below the root.
  int32_t walk(int depth) {
    chess::Move list[chess::MAX_MOVES];
    const int32_t count = pos_.generate_moves(list, chess::MAX_MOVES, pos_.in_check());
    const std::vector<BookMove> moves = list_book_moves(book_, pos_.key(), list, count);
    for (const BookMove& bm : moves) {
      TreeStep step{depth, bm.move_code, nullptr, list, count, TreeCut::NOT_LEGAL};
      if (bm.legal_index < 0) {
        visitor_.visit(pos_, step);
        continue;
      }
      const chess::Move& m = list[bm.legal_index];
      step.move = &m;
      pos_.make_move(m);
      const bool repeated = on_path(pos_.key());
      pos_.unmake_move(m);
      step.cut = repeated                  ? TreeCut::REPETITION
                 : depth + 1 >= max_depth_ ? TreeCut::DEPTH
                                           : TreeCut::NONE;
      visitor_.visit(pos_, step);
      if (step.cut != TreeCut::NONE) continue;
      pos_.make_move(m);
      walk(depth + 1);
      pos_.unmake_move(m);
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

  const Book& book_;
  chess::Position& pos_;
  const int max_depth_;
  const int root_ply_;
  TreeVisitor& visitor_;
};

}  // namespace

std::vector<BookMove> list_book_moves(const Book& book, uint32_t key, const chess::Move* list,
                                      int32_t count) {
  std::vector<BookMove> moves;
  const BookRange range = book.find(key);
  for (uint64_t i = range.first; i < range.first + range.count; ++i) {
    const uint16_t code = book.records()[i].move_code;
    int32_t index = -1;
    for (int32_t j = 0; j < count && index < 0; ++j) {
      if (book::encode_move(list[j]) == code) index = j;
    }
    moves.push_back(BookMove{code, index});
  }
  return moves;
}

int32_t walk_book_tree(const Book& book, chess::Position& pos, int max_depth,
                       TreeVisitor& visitor) {
  assert(max_depth >= 1 && max_depth <= MAX_TREE_DEPTH);
  TreeWalk walk(book, pos, max_depth, visitor);
  return walk.walk(0);
}

}  // namespace inspect
