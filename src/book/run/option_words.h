// SPDX-License-Identifier: MIT
// Option words, as both tools read them: "--name value" or "--name=value", and for a word that
// names no option (or command) the known one nearest to it, so that a slip gets its fix.
#pragma once

#include <string>

namespace book {

// An option word split at its first '=': the name, and the value after it (nullptr when the word
// has no '='). "--max-ply=20" is {"--max-ply", "20"}; "--pgn" is {"--pgn", nullptr}.
struct OptionWord {
  std::string name;
  const char* value = nullptr;
};
OptionWord split_option_word(const char* word);

// Of names[0, count), the one nearest to word, when word is near enough to be a slip of it: a
// few letters added, dropped, changed or swapped (at most 2, and fewer than a third of word's),
// or the start of only that name (a name given twice counts once). nullptr when none is.
const char* nearest_name(const std::string& word, const char* const* names, int count);

}  // namespace book
