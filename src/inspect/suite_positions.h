// SPDX-License-Identifier: MIT
// Suite positions: the positions that a book's moves reach from the initial position at chosen
// plies, each once, with a count of how often they are reached, most often first.
//
// The walk goes ply by ply: the positions of one ply are the book moves of the positions of the
// ply before, played, and a position reached by several move orders is one position (by its
// polyglot key, which holds the castling rights and the en passant chance), its counts added.
// What is counted depends on the source of the moves:
// - a polyglot book: the weights of the book moves that lead to the position from the positions
//   of the ply before, summed (the games that reach it, when the weights count games, as in a
//   book of kestrum --polyglot --weight games);
// - a kestrum book, which holds no counts: the number of move orders along book moves that
//   reach it;
// - an explorer database: the games of the moves that lead to it, summed: the games that reach
//   it at that ply.
// Each position keeps one move order, the one that brings the most of its count (the first met
// of those that bring equal counts), so that its line is the usual way to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chess/position.h"
#include "chess/san.h"
#include "inspect/book_reader.h"
#include "inspect/polyglot_reader.h"

namespace inspect {

enum class SuiteCount { LINES, WEIGHT, GAMES };

// A move of a position to walk: its index in the position's legal moves, and what it brings to
// the count of the position it leads to.
struct SuiteMove {
  int32_t legal_index;
  uint64_t count;
};

// Where the walk finds the moves of a position.
class SuiteMoveSource {
 public:
  // Sets moves to the moves of pos to walk; list[0..count) are its legal moves, parent_count its
  // own count. Returns false when the source cannot be read, which ends the walk.
  virtual bool moves(const chess::Position& pos, const chess::Move* list, int32_t count,
                     uint64_t parent_count, std::vector<SuiteMove>& moves) = 0;

 protected:
  ~SuiteMoveSource() = default;
};

// The moves of a kestrum book (each brings its position's count: the move orders), or of a
// polyglot book (each brings its weight).
// Requires: the book is well-formed (its lookups are not checked here) and outlives the source.
class BookMoveSource : public SuiteMoveSource {
 public:
  BookMoveSource(const Book& book, const PolyglotBook* polyglot)
      : book_(book), polyglot_(polyglot) {}
  bool moves(const chess::Position& pos, const chess::Move* list, int32_t count,
             uint64_t parent_count, std::vector<SuiteMove>& moves) override;
  SuiteCount count_kind() const { return polyglot_ ? SuiteCount::WEIGHT : SuiteCount::LINES; }

 private:
  const Book& book_;
  const PolyglotBook* polyglot_;
};

class SuitePositions {
 public:
  // Walks the moves of source to last_ply and keeps the positions of plies first_ply to last_ply
  // whose count is at least min_count: most counted first, then by key. A position met at two
  // plies of the range is kept once, at the first, with the counts added. When the source fails,
  // the walk ends and complete() is false.
  // Requires: 1 <= first_ply <= last_ply < chess::HISTORY_SIZE.
  SuitePositions(SuiteMoveSource& source, SuiteCount kind, int first_ply, int last_ply,
                 uint64_t min_count);

  struct Entry {
    uint64_t key;  // polyglot key
    uint64_t count;
    int ply;
    uint32_t node;  // in nodes_[ply]
  };
  // The positions kept, in order.
  const std::vector<Entry>& entries() const { return entries_; }
  SuiteCount count_kind() const { return count_kind_; }
  bool complete() const { return complete_; }

  // Sets pos up in the position of entry i, its line played from the initial position.
  void play_line(size_t i, chess::Position& pos) const;
  // The moves of entry i's line in SAN with their numbers: "1. e4 c5 2. Nf3".
  std::string line_text(size_t i) const;

 private:
  struct Node {
    uint64_t key;
    uint64_t count;
    uint64_t best_share;  // the most that one move brought to count, for the choice of the line
    uint32_t parent;      // in the ply before
    chess::Move move;     // from the parent
    char san[chess::SAN_SIZE];  // of move, written when it is chosen: the line's text
  };
  // Moves pos from the position of (ply, node) reached by the moves in path to that of the
  // node `to` of ply to_ply, taking back only what the two lines do not share.
  void move_to(int to_ply, uint32_t to, chess::Position& pos, std::vector<uint32_t>& path) const;

  SuiteCount count_kind_;
  bool complete_ = true;
  std::vector<std::vector<Node>> nodes_;  // by ply: 0 holds the initial position alone
  std::vector<Entry> entries_;
};

}  // namespace inspect
