// SPDX-License-Identifier: MIT
// Book walk: the book moves of a position, matched to its legal moves, and the walk along every
// book move from a position to a depth (the variation tree).
#pragma once

#include <cstdint>
#include <vector>

#include "book/cells/cell.h"
#include "chess/position.h"
#include "inspect/book_reader.h"
#include "inspect/polyglot_reader.h"

namespace inspect {

// Depth limit of the tree walk. A book that kestrum builds holds no position more than PLY_LIMIT
// plies into a game, so no line from any position goes deeper.
constexpr int MAX_TREE_DEPTH = book::PLY_LIMIT;

// One record of a position: its move code (a polyglot move in a polyglot book) and the index in
// the legal list of the move with that code, or -1 when no legal move has it (a key collision,
// or a book of other rules); the weight of a polyglot entry, 0 in a kestrum book.
struct BookMove {
  uint16_t move_code;
  int32_t legal_index;
  uint16_t weight = 0;
};

// The book moves of the position with key, in book order.
// Requires: book is well-formed; list[0..count) are the legal moves of that position.
std::vector<BookMove> list_book_moves(const Book& book, uint32_t key, const chess::Move* list,
                                      int32_t count);

// The entries of the position with polyglot key `key`, highest weight first, then by move.
// Requires: book is well-formed; list[0..count) are the legal moves of that position, whose side
// to move is side.
std::vector<BookMove> list_polyglot_moves(const PolyglotBook& book, uint64_t key,
                                          const chess::Move* list, int32_t count, int side);

// Why the walk goes no further below a move.
enum class TreeCut {
  NONE,        // the walk goes on below (the position may have no book moves)
  DEPTH,       // the depth limit is reached
  REPETITION,  // the position after the move is already on the path from the root
  // The position after the move, which has book moves, was reached before by another move order
  // and its moves were walked there at least as deep as they would be here.
  TRANSPOSITION,
  NOT_LEGAL,  // no legal move has the move code
};

// One book move met by the walk, told to the visitor before it is played.
struct TreeStep {
  int depth;  // plies from the root: 0 for the root's moves
  uint16_t move_code;
  const chess::Move* move;  // nullptr when cut is NOT_LEGAL
  // The legal moves of the position the move is played in (for writing it in SAN).
  const chess::Move* list;
  int32_t count;
  TreeCut cut;
  // Polyglot books: the move's weight and the sum of the weights of the position's moves.
  uint16_t weight;
  uint64_t total_weight;
};

class TreeVisitor {
 public:
  // pos is the position in which step.move is played. Returns whether the walk goes on; false
  // ends it at once.
  virtual bool visit(chess::Position& pos, const TreeStep& step) = 0;

 protected:
  ~TreeVisitor() = default;
};

// Passes every step on to another visitor and keeps the deepest step's depth: a walk deeper than
// one ply whose deepest step is 0 met no book move after the root's, as in a book of one side's
// moves (a player's, built without --repertoire).
class DeepestStep final : public TreeVisitor {
 public:
  explicit DeepestStep(TreeVisitor& inner) : inner_(inner) {}
  bool visit(chess::Position& pos, const TreeStep& step) override {
    if (step.depth > deepest_) deepest_ = step.depth;
    return inner_.visit(pos, step);
  }
  int deepest() const { return deepest_; }

 private:
  TreeVisitor& inner_;
  int deepest_ = -1;
};

// The note for a tree of max_depth plies whose walk went no deeper than the root's moves: the
// book holds no reply to them.
inline const char* ONE_SIDED_BOOK_NOTE =
    "the book has no move after these moves: it holds one side's moves only, as a book of one "
    "player's games does (kestrum --player NAME --repertoire keeps the opponents' replies)\n";

// Visits the book moves of pos in book order, depth first, to max_depth plies. A move back to a
// position on the path is visited but not followed, and so is a move to a position whose moves
// were walked already (a transposition), unless they were walked less deep than they would be
// now: each position's moves are walked about once, so the work grows with the book, not with
// the number of move orders. Returns the number of book moves of pos itself. pos is left as it
// was.
// Requires: book is well-formed; 1 <= max_depth <= MAX_TREE_DEPTH; pos.ply + max_depth <
// chess::HISTORY_SIZE.
int32_t walk_book_tree(const Book& book, chess::Position& pos, int max_depth, TreeVisitor& visitor);

// The same on a polyglot book, whose moves are visited highest weight first. root_key is the
// polyglot key of pos (pos.polyglot_key(), or that of a FEN with an en passant field). A move
// whose weight is less than min_share percent of its position's total is passed over, neither
// visited nor walked.
int32_t walk_polyglot_tree(const PolyglotBook& book, chess::Position& pos, uint64_t root_key,
                           int max_depth, TreeVisitor& visitor, double min_share = 0);

}  // namespace inspect
