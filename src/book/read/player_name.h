// SPDX-License-Identifier: MIT
// Player names as people type them: a name folded to its words (letters without case or accents,
// digits), compared so that "caruana" finds "Caruana, Fabiano" and "Caruana,F", and the names of a
// collection nearest to one that finds nobody.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace book {

// A name folded: its words in order, each a run of lower-case ASCII letters and digits (other
// scripts' letters kept as they are written), and where the surname ends. Accented Latin letters
// lose their accents (é to e, ß to ss, Ø to o); everything else (spaces, commas, dots, hyphens,
// quotes) only separates words. Bytes that are not UTF-8 are read as Latin-1, as older PGN files
// are written. Fixed size: folding allocates nothing.
class FoldedName {
 public:
  static constexpr int MAX_BYTES = 512;
  static constexpr int MAX_WORDS = 16;

  // Folds text (up to its first MAX_BYTES / 2 bytes).
  explicit FoldedName(std::string_view text);

  int word_count() const { return words_; }
  std::string_view word(int i) const {
    return std::string_view(text_ + start_[i], size_t(start_[i + 1] - start_[i] - 1));
  }
  // The words before the name's first comma, the surname of "Surname, Given"; with no comma, 0.
  int surname_words() const { return surname_words_; }
  // All words, one space between them: "caruana fabiano".
  std::string_view joined() const {
    return std::string_view(text_, size_t(words_ == 0 ? 0 : start_[words_] - 1));
  }

 private:
  void add_letters(const char* letters);
  void end_word();

  char text_[MAX_BYTES];
  int length_ = 0;
  int start_[MAX_WORDS + 1] = {};
  int words_ = 0;
  int surname_words_ = 0;
  bool in_word_ = false;
};

// Whether a tag's name is the player that `wanted` (typed on the command line) names: the same
// words in any order, a single letter standing for a word it begins ("Caruana F" and "Caruana,F"
// for "Caruana, Fabiano"), or the same letters without the spaces ("vanwely"); or wanted is the
// surname alone, the words before the comma of "Surname, Given", or the last word of a name
// without a comma ("Carlsen" for "Magnus Carlsen").
bool player_name_matches(const FoldedName& wanted, const FoldedName& tag);

// The names of a collection nearest to a player's name that matched none, gathered while the
// games are read, on any thread: the few whose folded words are within a few edits of it, or of
// its surname, with the number of games of each.
class NearestNames {
 public:
  static constexpr int KEPT = 5;

  explicit NearestNames(const std::string& wanted);
  // Weighs the name of a game that did not match; safe on any thread.
  void consider(const FoldedName& name, const char* as_written);
  // A game matched: nobody needs the nearest names any longer.
  void matched() { matched_.store(true, std::memory_order_relaxed); }
  bool any_matched() const { return matched_.load(std::memory_order_relaxed); }

  struct Name {
    std::string written;  // as the first game with it wrote it
    std::string folded;
    int distance;
    uint64_t games;
  };
  // The names kept, nearest first (then most games).
  std::vector<Name> nearest() const;

 private:
  FoldedName wanted_;
  int limit_;
  std::atomic<bool> matched_{false};  // a game matched: no more names are gathered
  mutable std::mutex mutex_;
  std::vector<Name> names_;  // guarded by mutex_
};

}  // namespace book
