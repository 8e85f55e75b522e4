// SPDX-License-Identifier: MIT
// Polyglot book reader. Keys are read straight from the bytes, so that bisection and the order
// check decode nothing else of an entry.
#include "inspect/polyglot_reader.h"

#include <bitset>

namespace inspect {

namespace {

uint64_t big_endian_key(const unsigned char* in) {
  uint64_t key = 0;
  for (int i = 0; i < 8; ++i) key = key << 8 | in[i];
  return key;
}

}  // namespace

void PolyglotBook::assign(const std::vector<book::PolyglotEntry>& entries) {
  owned_.resize(entries.size() * ENTRY);
  for (uint64_t i = 0; i < entries.size(); ++i) {
    book::encode_polyglot_entry(entries[i], owned_.data() + i * ENTRY);
  }
  view(owned_.data(), owned_.size());
}

uint64_t PolyglotBook::key(uint64_t i) const { return big_endian_key(bytes_ + i * ENTRY); }

BookFaultKind polyglot_move_fault(uint16_t move) {
  const book::PolyglotMove m = book::decode_polyglot_move(move);
  return m.from == m.to || (move >> 12) > 4 ? BookFaultKind::BAD_POLYGLOT_MOVE
                                            : BookFaultKind::NONE;
}

BookRange PolyglotBook::find(uint64_t key) const {
  // The entries of a key may come in any order, but no move twice. A position has a few dozen,
  // but a book may give one every move there is (20,160 well-formed ones): the moves seen are
  // marked in a table of all 16-bit moves, so that the check takes one pass.
  const auto run_fault = [this](const BookRange& run) {
    std::bitset<1 << 16> seen;
    for (uint64_t i = run.first; i < run.first + run.count; ++i) {
      const uint16_t move = entry(i).move;
      if (seen[move]) {
        for (uint64_t j = run.first; j < i; ++j) {
          if (entry(j).move == move) return BookFault{BookFaultKind::DUPLICATE, i, j};
        }
      }
      seen[move] = true;
    }
    return BookFault{BookFaultKind::NONE, 0};
  };
  return find_keeping_fault(
      size(), trailing_bytes() != 0, key, [this](uint64_t i) { return this->key(i); },
      [this](uint64_t i) { return polyglot_move_fault(entry(i).move); }, run_fault, path_fault_);
}

}  // namespace inspect
