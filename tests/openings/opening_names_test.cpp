// SPDX-License-Identifier: MIT
// Opening names: the bundled data set plays whole, known lines get their names, a transposed
// move order gets the name of the position, and a game is named by its last named position.
#include "openings/opening_names.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "chess/position.h"

namespace openings {
namespace {

// pos set up from the initial position with the moves of text (move numbers passed over).
void play(const char* text, chess::Position& pos) {
  pos.set_up_as(chess::Position::initial());
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    if (word.back() == '.') continue;
    chess::Move m;
    ASSERT_TRUE(pos.find_move(word.c_str(), m)) << word << " in " << text;
    pos.make_move(m);
  }
}

TEST(OpeningNames, EveryEntryPlaysAndEndsOnAPositionOfItsOwn) {
  const OpeningNames names;
  EXPECT_EQ(names.entries().size(), 3807u);
  EXPECT_EQ(names.unplayable(), 0u);
  EXPECT_EQ(names.repeated(), 0u);
  // Each entry is found again by the key of the position its moves reach.
  chess::Position pos;
  for (const Opening& o : names.entries()) {
    play(std::string(o.moves).c_str(), pos);
    ASSERT_EQ(pos.ply, o.plies);
    const Opening* found = names.find(pos.polyglot_key());
    ASSERT_NE(found, nullptr) << o.moves;
    EXPECT_EQ(found, &o) << o.moves;
  }
}

TEST(OpeningNames, NamesALineByItsLastNamedPosition) {
  struct Case {
    const char* moves;
    const char* eco;  // nullptr: no name
    const char* name;
  };
  const Case CASES[] = {
      {"", nullptr, nullptr},
      {"e4 c5", "B20", "Sicilian Defense"},
      {"e4 c5 Nf3 d6 d4 cxd4 Nxd4 Nf6 Nc3 a6", "B90", "Sicilian Defense: Najdorf Variation"},
      // Beyond the named line: the Najdorf is the last named position on the way.
      {"e4 c5 Nf3 d6 d4 cxd4 Nxd4 Nf6 Nc3 a6 Rb1 h6 Ra1", "B90",
       "Sicilian Defense: Najdorf Variation"},
      // The Nimzo-Indian reached from the English: the position is named, whatever the order.
      {"c4 e6 Nc3 Nf6 d4 Bb4", "E20", "Nimzo-Indian Defense"},
      {"d4 e6 c4 Nf6 Nc3 Bb4", "E20", "Nimzo-Indian Defense"},
      {"Nf3 Nf6 c4 e6 Nc3 Bb4 d4", "E21", "Nimzo-Indian Defense: Three Knights Variation"},
      {"a3", "A00", "Anderssen's Opening"},
  };
  const OpeningNames names;
  chess::Position pos;
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.moves);
    play(c.moves, pos);
    const int ply = pos.ply;
    const uint64_t key = pos.polyglot_key();
    const Opening* o = names.name_line(pos);
    EXPECT_EQ(pos.ply, ply);
    EXPECT_EQ(pos.polyglot_key(), key);
    if (!c.eco) {
      EXPECT_EQ(o, nullptr);
      continue;
    }
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->eco, c.eco);
    EXPECT_EQ(o->name, c.name);
  }
}

TEST(OpeningNames, CastlingRightsTellPositionsApart) {
  // 1. e4 e5 2. Ke2 Ke7 3. Ke1 Ke8 has the placement of 1. e4 e5 but no castling rights.
  const OpeningNames names;
  chess::Position pos;
  play("e4 e5 Ke2 Ke7 Ke1 Ke8", pos);
  EXPECT_EQ(names.find(pos.polyglot_key()), nullptr);
  const Opening* o = names.name_line(pos);
  ASSERT_NE(o, nullptr);
  // Played back to the last named position: 2. Ke2 is the Bongcloud.
  EXPECT_NE(o->name.find("Bongcloud"), std::string_view::npos) << o->name;
}

}  // namespace
}  // namespace openings
