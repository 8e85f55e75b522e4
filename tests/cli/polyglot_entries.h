// SPDX-License-Identifier: MIT
// The entries of a polyglot book's bytes, for tests that read the books kestrum writes, and the
// games on which polyglot's make-book and kestrum score alike.
#pragma once

#include <string>
#include <vector>

#include "book/output/polyglot_book.h"

namespace testing_support {

// Every whole entry of bytes, in file order; a short tail is left out.
inline std::vector<book::PolyglotEntry> polyglot_entries(const std::string& bytes) {
  std::vector<book::PolyglotEntry> entries;
  for (size_t i = 0; i + book::POLYGLOT_ENTRY_SIZE <= bytes.size();
       i += book::POLYGLOT_ENTRY_SIZE) {
    entries.push_back(
        book::decode_polyglot_entry(reinterpret_cast<const unsigned char*>(bytes.data() + i)));
  }
  return entries;
}

// The games of a PGN text with a known result and no set-up position: make-book scores a game of
// result "*" as a draw, where kestrum scores it not at all, and reads set-up games too.
inline std::string games_make_book_scores_alike(const std::string& text) {
  std::string kept;
  for (size_t start = 0; start < text.size();) {
    size_t next = text.find("\n[Event ", start);
    next = next == std::string::npos ? text.size() : next + 1;
    const std::string game = text.substr(start, next - start);
    if (game.find("[Result \"*\"]") == std::string::npos &&
        game.find("[FEN ") == std::string::npos) {
      kept += game;
    }
    start = next;
  }
  return kept;
}

}  // namespace testing_support
