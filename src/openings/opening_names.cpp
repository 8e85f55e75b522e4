// SPDX-License-Identifier: MIT
// Opening names: the tables are read line by line, each entry's moves played on a position of
// its own, and the keys of the positions reached sorted for bisection.
#include "openings/opening_names.h"

#include <algorithm>
#include <cassert>
#include <string>

#include "openings/opening_tables.h"

namespace openings {

namespace {

// Plays the moves of an entry ("1. e4 e5 2. Nf3") on pos, set up in the initial position.
// Returns the number of moves played, or -1 when a word names no legal move.
int play_entry_moves(std::string_view moves, chess::Position& pos) {
  int plies = 0;
  size_t at = 0;
  while (at < moves.size()) {
    const size_t end = std::min(moves.find(' ', at), moves.size());
    const std::string word(moves.substr(at, end - at));
    at = end + 1;
    // Move numbers ("12.") and empty words between double spaces.
    if (word.empty() || word.back() == '.') continue;
    chess::Move m;
    if (pos.ply + 1 >= chess::HISTORY_SIZE || !pos.find_move(word.c_str(), m)) return -1;
    pos.make_move(m);
    ++plies;
  }
  return plies;
}

}  // namespace

OpeningNames::OpeningNames() {
  chess::Position pos;
  std::vector<Keyed> keyed;
  for (const char* table : OPENING_TABLES) {
    std::string_view text(table);
    bool header = true;
    while (!text.empty()) {
      const size_t end = std::min(text.find('\n'), text.size());
      const std::string_view line = text.substr(0, end);
      text.remove_prefix(std::min(end + 1, text.size()));
      if (header || line.empty()) {
        header = false;
        continue;
      }
      const size_t tab1 = line.find('\t');
      const size_t tab2 = tab1 == line.npos ? line.npos : line.find('\t', tab1 + 1);
      if (tab2 == line.npos) {
        ++unplayable_;
        continue;
      }
      Opening entry{line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1),
                    line.substr(tab2 + 1), 0};
      pos.set_up_as(chess::Position::initial());
      entry.plies = play_entry_moves(entry.moves, pos);
      if (entry.plies < 0) {
        ++unplayable_;
        continue;
      }
      keyed.push_back(Keyed{pos.polyglot_key(), uint32_t(entries_.size())});
      entries_.push_back(entry);
    }
  }
  // By key, and for one key the first entry first, which is the one kept.
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return a.key != b.key ? a.key < b.key : a.entry < b.entry;
  });
  for (const Keyed& k : keyed) {
    if (!keyed_.empty() && keyed_.back().key == k.key) {
      ++repeated_;
      continue;
    }
    keyed_.push_back(k);
  }
}

const Opening* OpeningNames::find(uint64_t key) const {
  const auto at = std::lower_bound(keyed_.begin(), keyed_.end(), key,
                                   [](const Keyed& k, uint64_t value) { return k.key < value; });
  return at != keyed_.end() && at->key == key ? &entries_[at->entry] : nullptr;
}

const Opening* OpeningNames::name_line(chess::Position& pos) const {
  const Opening* found = find(pos.polyglot_key());
  // Taken back one move at a time until a named position shows, then made again; a move taken
  // back stays in its history record, from which it is made again.
  int back = 0;
  for (; !found && pos.ply > 0; ++back) {
    const chess::Move m = pos.history[pos.ply - 1].move;
    pos.unmake_move(m);
    found = find(pos.polyglot_key());
  }
  for (; back > 0; --back) {
    const chess::Move m = pos.history[pos.ply].move;
    pos.make_move(m);
  }
  return found;
}

}  // namespace openings
