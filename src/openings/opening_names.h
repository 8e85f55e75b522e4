// SPDX-License-Identifier: MIT
// Opening names: the ECO code and name of a position, from the bundled data set of named
// openings (data/openings, public domain), which is built into the program.
//
// Each entry of the data set is a line of moves from the initial position; the position it
// reaches is known by its polyglot key (placement, side to move, castling rights, en passant
// chance), so a position reached by any move order has the entry's name. A game's position is
// named as the data set means it to be: play its moves back from the position until a named
// position is found (name_line); the data set lists the common transpositions for that.
//
// Use: one OpeningNames, built once by the program (it plays the 3,807 entries, a few
// milliseconds) and then only read, so threads may share it.
//   openings::OpeningNames names;
//   if (const openings::Opening* o = names.name_line(pos)) printf("%.*s", ...o->name...);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "chess/position.h"

namespace openings {

// One entry of the data set. The views point into the built-in text and stay valid for the
// whole run.
struct Opening {
  std::string_view eco;    // "B90"
  std::string_view name;   // "Sicilian Defense: Najdorf Variation"
  std::string_view moves;  // "1. e4 c5 2. Nf3 d6 3. d4 cxd4 4. Nxd4 Nf6 5. Nc3 a6"
  int plies;               // the number of moves in moves
};

class OpeningNames {
 public:
  // Plays every entry of the built-in data set and keys the position it reaches.
  OpeningNames();

  // The entry whose position has the polyglot key key (chess::Position::polyglot_key), or nullptr
  // when no entry ends there. When two entries end on one position, the first in ECO order.
  const Opening* find(uint64_t key) const;

  // The name of the game that led to pos: the entry of the last named position on its way from
  // ply 0 to the current ply, the current position first; nullptr when none of them is named.
  // pos is left as it was (its moves are taken back and made again).
  const Opening* name_line(chess::Position& pos) const;

  // The entries, in the order of the data set (ECO order).
  const std::vector<Opening>& entries() const { return entries_; }
  // Entries whose moves could not be played, or that end on the position of an earlier entry:
  // none in the bundled data set (a test checks), each left out of find.
  size_t unplayable() const { return unplayable_; }
  size_t repeated() const { return repeated_; }

 private:
  struct Keyed {
    uint64_t key;
    uint32_t entry;  // index in entries_
  };
  std::vector<Opening> entries_;
  std::vector<Keyed> keyed_;  // by key, each key once
  size_t unplayable_ = 0;
  size_t repeated_ = 0;
};

}  // namespace openings
