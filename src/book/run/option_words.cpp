// SPDX-License-Identifier: MIT
// Option words: splitting "--name=value", and the nearest known name to a slip.
#include "book/run/option_words.h"

#include <algorithm>
#include <cstring>

#include "book/read/edit_distance.h"

namespace book {

OptionWord split_option_word(const char* word) {
  const char* equals = std::strchr(word, '=');
  if (!equals) return {word, nullptr};
  return {std::string(word, size_t(equals - word)), equals + 1};
}

const char* nearest_name(const std::string& word, const char* const* names, int count) {
  // Dashes do not count as letters of the word: "--p" is no slip of "--pgn".
  const size_t letters = word.size() - std::min(word.find_first_not_of('-'), word.size());
  const int limit = std::min(2, int(letters / 3));
  const char* nearest = nullptr;
  int best = limit + 1;
  bool tie = false;
  for (int i = 0; i < count; ++i) {
    const int d = edit_distance(word, names[i], limit);
    if (d < best) {
      best = d;
      nearest = names[i];
      tie = false;
    } else if (d == best && d <= limit && std::strcmp(names[i], nearest) != 0) {
      tie = true;
    }
  }
  if (nearest && !tie) return nearest;
  // The start of one name only: "--keep" for "--keep-all".
  const char* started = nullptr;
  for (int i = 0; i < count && letters >= 2; ++i) {
    if (std::strncmp(names[i], word.c_str(), word.size()) != 0) continue;
    if (started && std::strcmp(started, names[i]) != 0) return nullptr;
    started = names[i];
  }
  return started;
}

}  // namespace book
