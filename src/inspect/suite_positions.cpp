// SPDX-License-Identifier: MIT
// Suite positions. The positions of a ply are kept as nodes that name their parent in the ply
// before and the move from it, so that a ply of a million positions takes some 40 MB; the walk
// visits the parents in order and moves the one board from each to the next through the plies
// the two lines share.
#include "inspect/suite_positions.h"

#include <algorithm>
#include <cassert>
#include <unordered_map>

#include "inspect/book_walk.h"

namespace inspect {

namespace {

// Stops at UINT64_MAX instead of wrapping: with a = UINT64_MAX - 1 and b = 3 the sum would wrap to
// 1 and sort a much-reached position near the end.
uint64_t add_saturated(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Marks the root in ply 0. Walks back along parents end at ply 1, so this value is never used as
// an index.
constexpr uint32_t NO_PARENT = UINT32_MAX;

}  // namespace

bool BookMoveSource::moves(const chess::Position& pos, const chess::Move* list, int32_t count,
                           uint64_t parent_count, std::vector<SuiteMove>& moves) {
  moves.clear();
  const std::vector<BookMove> found =
      polyglot_ ? list_polyglot_moves(*polyglot_, pos.polyglot_key(), list, count, pos.side_to_move)
                : list_book_moves(book_, pos.key(), list, count);
  for (const BookMove& bm : found) {
    // A negative index is a book move that matches no legal move; the walk indexes list with it,
    // so it must not pass. In a kestrum book every move passes on the whole parent count: a parent
    // reached by 3 move orders gives 3 to each child.
    if (bm.legal_index >= 0)
      moves.push_back(SuiteMove{bm.legal_index, polyglot_ ? bm.weight : parent_count});
  }
  return true;
}

SuitePositions::SuitePositions(SuiteMoveSource& source, SuiteCount kind, int first_ply,
                               int last_ply, uint64_t min_count)
    : count_kind_(kind) {
  assert(first_ply >= 1 && first_ply <= last_ply && last_ply < chess::HISTORY_SIZE);
  chess::Position pos;
  pos.set_up_as(chess::Position::initial());
  // Sized once, before the walk, so that the references to parents and children below stay valid
  // while a ply fills.
  nodes_.resize(size_t(last_ply) + 1);
  nodes_[0].push_back(Node{pos.polyglot_key(), 1, 1, NO_PARENT, chess::Move{}, ""});
  std::vector<uint32_t> path;  // the nodes of pos's line, of plies 1 to pos.ply
  std::vector<SuiteMove> moves;
  // A ply is finished before the next one starts, because a position's count is complete only once
  // all its parents have added their shares, and that count is handed on to the source.
  for (int ply = 1; ply <= last_ply && complete_; ++ply) {
    const std::vector<Node>& parents = nodes_[size_t(ply) - 1];
    std::vector<Node>& children = nodes_[size_t(ply)];
    std::unordered_map<uint64_t, uint32_t> child_of_key;
    for (uint32_t p = 0; p < parents.size(); ++p) {
      move_to(ply - 1, p, pos, path);
      chess::Move list[chess::MAX_MOVES];
      const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
      if (!source.moves(pos, list, count, parents[p].count, moves)) {
        // The positions gathered so far still become entries below, so callers must look at
        // complete().
        complete_ = false;
        break;
      }
      for (const SuiteMove& sm : moves) {
        const chess::Move& m = list[sm.legal_index];
        const uint64_t share = sm.count;
        pos.make_move(m);
        const uint64_t key = pos.polyglot_key();
        // Taken back at once: the SAN is written from the position before the move, and the next
        // move starts from the same parent.
        pos.unmake_move(m);
        const auto [at, fresh] = child_of_key.try_emplace(key, uint32_t(children.size()));
        if (fresh) {
          children.push_back(Node{key, share, share, p, m, ""});
          chess::move_to_san(pos, m, list, count, children.back().san);
          continue;
        }
        Node& child = children[at->second];
        child.count = add_saturated(child.count, share);
        // Strictly greater, so the first of equal shares keeps the line. Shares of 5, 5 and 8 give
        // a count of 18 and the third one's line; parent, move and san change together.
        if (share > child.best_share) {
          child.best_share = share;
          child.parent = p;
          child.move = m;
          chess::move_to_san(pos, m, list, count, child.san);
        }
      }
    }
  }

  // The plies of the range, a position met again at a later ply counted at its first.
  std::unordered_map<uint64_t, size_t> entry_of_key;
  for (int ply = first_ply; ply <= last_ply; ++ply) {
    const std::vector<Node>& level = nodes_[size_t(ply)];
    for (uint32_t n = 0; n < level.size(); ++n) {
      const auto [at, fresh] = entry_of_key.try_emplace(level[n].key, entries_.size());
      if (fresh) {
        entries_.push_back(Entry{level[n].key, level[n].count, ply, n});
      } else {
        entries_[at->second].count = add_saturated(entries_[at->second].count, level[n].count);
      }
    }
  }
  // Filtered only after the plies are merged: counts of 10 at ply 4 and 3 at ply 6 make one entry
  // of 13 at ply 4, which a min_count of 12 keeps.
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const Entry& e) { return e.count < min_count; }),
                 entries_.end());
  // Keys are unique among the entries, so the tie-break makes the order fully determined.
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    return a.count != b.count ? a.count > b.count : a.key < b.key;
  });
}

void SuitePositions::move_to(int to_ply, uint32_t to, chess::Position& pos,
                             std::vector<uint32_t>& path) const {
  // Filled from the end through the parents; line[k] is the node at ply k + 1, as in path.
  std::vector<uint32_t> line(size_t(to_ply), 0);
  for (int ply = to_ply; ply >= 1; --ply) {
    line[size_t(ply) - 1] = to;
    to = nodes_[size_t(ply)][to].parent;
  }
  size_t shared = 0;
  while (shared < path.size() && shared < line.size() && path[shared] == line[shared]) ++shared;
  // Taken back newest first, with path shortened in step. From path {0, 2, 5} to line {0, 3, 7},
  // one node is shared, two moves are undone and two played.
  while (path.size() > shared) {
    const chess::Move m = pos.history[pos.ply - 1].move;
    pos.unmake_move(m);
    path.pop_back();
  }
  for (size_t k = shared; k < line.size(); ++k) {
    pos.make_move(nodes_[k + 1][line[k]].move);
    path.push_back(line[k]);
  }
}

std::string SuitePositions::line_text(size_t i) const {
  // Collected from last move to first, hence the reversed index below. An even k is a white move
  // and gets a number: k = 2 writes "2. ".
  std::vector<const char*> sans;
  uint32_t node = entries_[i].node;
  for (int ply = entries_[i].ply; ply >= 1; --ply) {
    sans.push_back(nodes_[size_t(ply)][node].san);
    node = nodes_[size_t(ply)][node].parent;
  }
  std::string text;
  for (size_t k = 0; k < sans.size(); ++k) {
    if (k % 2 == 0) text += std::to_string(k / 2 + 1) + ". ";
    text += sans[sans.size() - 1 - k];
    if (k + 1 < sans.size()) text += ' ';
  }
  return text;
}

void SuitePositions::play_line(size_t i, chess::Position& pos) const {
  pos.set_up_as(chess::Position::initial());
  // An empty path matches the initial position just set up, so move_to plays the whole line.
  std::vector<uint32_t> path;
  move_to(entries_[i].ply, entries_[i].node, pos, path);
}

}  // namespace inspect
