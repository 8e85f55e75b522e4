// SPDX-License-Identifier: MIT
// The entries of a polyglot book's bytes, for tests that read the books kestrum writes.
#pragma once

#include <string>
#include <vector>

#include "book/polyglot_book.h"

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

}  // namespace testing_support
