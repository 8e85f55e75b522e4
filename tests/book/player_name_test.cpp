// SPDX-License-Identifier: MIT
// Player names: a name typed on the command line against the names of the tags, as people write
// them, in UTF-8 or Latin-1; and the nearest names when none matches.
#include "book/read/player_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using book::FoldedName;

TEST(PlayerName, FoldingKeepsLettersAndDigitsWithoutCaseOrAccents) {
  struct Case {
    const char* text;
    const char* joined;
    int surname_words;
  };
  // Words are parted by single spaces and surname_words() counts those before the comma, or is 0
  // without one: the apostrophe splits "O'Kelly de Galway, Albéric" into five words, four of them
  // surname. A byte like 0xe4 before "m" cannot be UTF-8, so it is read as Latin-1. One letter may
  // fold to two ("ß" to "ss"), Cyrillic only loses its case, and a name without letters or digits
  // folds to nothing.
  const Case CASES[] = {
      {"Caruana, Fabiano", "caruana fabiano", 1},
      {"Caruana,F", "caruana f", 1},
      {"  CARUANA ,  Fabiano ", "caruana fabiano", 1},
      {"S\xc3\xa4misch, Friedrich", "samisch friedrich", 1},  // UTF-8
      {"S\xe4misch, Friedrich", "samisch friedrich", 1},      // Latin-1
      {"S\xc3\x84MISCH", "samisch", 0},
      {"\xc3\x98stenstad, Berge", "ostenstad berge", 1},
      {"Gro\xc3\x9f", "gross", 0},
      {"Ko\xc5\xa1ice", "kosice", 0},  // š, Latin Extended-A
      {"O'Kelly de Galway, Alb\xc3\xa9ric", "o kelly de galway alberic", 4},
      {"Van Wely, Loek", "van wely loek", 2},
      {"DrNykterstein2000", "drnykterstein2000", 0},
      {"\xd0\x9a\xd0\xb0\xd1\x80\xd0\xbf\xd0\xbe\xd0\xb2",
       "\xd0\xba\xd0\xb0\xd1\x80\xd0\xbf\xd0\xbe\xd0\xb2", 0},
      {"?", "", 0},
      {"", "", 0},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.text);
    const FoldedName name(c.text);
    EXPECT_EQ(name.joined(), c.joined);
    EXPECT_EQ(name.surname_words(), c.surname_words);
  }
}

TEST(PlayerName, NameMatchesAsPeopleTypeIt) {
  struct Case {
    const char* typed;
    const char* tag;
    bool matches;
  };
  // An initial stands for a forename on either side, and spaces may be left out ("vanwely"), but
  // the surname must be whole: "Wely" does not find "Van Wely". In a tag without a comma the last
  // word can be the surname, hence "Carlsen" finds "Magnus Carlsen" while "Magnus" does not find
  // "Magnus C". A tag that folds to nothing matches no typed name here.
  const Case CASES[] = {
      {"Caruana", "Caruana, Fabiano", true},
      {"Caruana", "Caruana,F", true},
      {"caruana", "CARUANA, FABIANO", true},
      {"Fabiano Caruana", "Caruana, Fabiano", true},
      {"Caruana Fabiano", "Caruana,F", true},
      {"Caruana F", "Caruana, Fabiano", true},
      {"Caruana, F.", "Caruana, Fabiano", true},
      {"Carlsen, M", "Carlsen, Henrik", false},
      {"Samisch", "S\xc3\xa4misch, Friedrich", true},
      {"S\xc3\x84MISCH", "S\xc3\xa4misch", true},
      {"S\xc3\xa4misch", "S\xe4misch, F", true},  // a Latin-1 file
      {"Van Wely", "Van Wely, Loek", true},
      {"vanwely", "Van Wely, Loek", true},
      {"Wely", "Van Wely, Loek", false},
      {"Carlsen", "Magnus Carlsen", true},
      {"Magnus", "Magnus C", false},
      {"Magnus", "magnus", true},
      {"Caruana", "Caruana2000", false},
      {"Caruana", "Fabiano", false},
      {"Caruana Fabiano Luigi", "Caruana, Fabiano", false},
      {"x", "?", false},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(std::string(c.typed) + " for " + c.tag);
    // The typed name goes first: it may leave out forenames the tag has, but a word the tag lacks,
    // such as "Luigi", rules the match out.
    EXPECT_EQ(book::player_name_matches(FoldedName(c.typed), FoldedName(c.tag)), c.matches);
  }
}

TEST(PlayerName, NearestNamesAreThoseWithinAFewEditsMostGamesFirst) {
  book::NearestNames nearest("Carauna");
  for (const char* name : {"Caruana, Fabiano", "Caruana, Fabiano", "Caruana,F", "Carlsen, Magnus",
                           "Nakamura, Hikaru", "Caruana, Fabiano", "Karauna"}) {
    // Games are counted per spelling as written, so "Caruana, Fabiano" and "Caruana,F" stay two
    // entries although their surnames fold alike.
    nearest.consider(FoldedName(name), name);
  }
  const std::vector<book::NearestNames::Name> names = nearest.nearest();
  // A fatal check, because the lines below index three elements.
  ASSERT_EQ(names.size(), 3u);
  // Each one edit away ("au" for "ua" is one swap), by its surname: the most games first.
  EXPECT_EQ(names[0].written, "Caruana, Fabiano");
  EXPECT_EQ(names[0].games, 3u);
  EXPECT_EQ(names[1].written, "Caruana,F");
  EXPECT_EQ(names[2].written, "Karauna");
  EXPECT_EQ(names[2].distance, 1);
  nearest.matched();
  EXPECT_TRUE(nearest.any_matched());
}

}  // namespace
