// Polyglot book reader. Keys are read straight from the bytes, so that bisection and the order
// check decode nothing else of an entry.
#include "inspect/polyglot_reader.h"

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
  if (path_fault_.kind != BookFaultKind::NONE) return BookRange{0, 0};
  if (trailing_bytes() != 0) {
    path_fault_ = BookFault{BookFaultKind::PARTIAL_RECORD, size()};
    return BookRange{0, 0};
  }
  CheckedRange found = find_checked_key_run(
      size(), key, [this](uint64_t i) { return this->key(i); },
      [this](uint64_t i) { return polyglot_move_fault(entry(i).move); });
  // The entries of a key may come in any order; a position has a few dozen at most.
  const BookRange& run = found.range;
  for (uint64_t i = run.first + 1; i < run.first + run.count; ++i) {
    for (uint64_t j = run.first; j < i && found.fault.kind == BookFaultKind::NONE; ++j) {
      if (entry(i).move == entry(j).move) found.fault = BookFault{BookFaultKind::DUPLICATE, i, j};
    }
  }
  if (found.fault.kind == BookFaultKind::NONE) return run;
  path_fault_ = found.fault;
  return BookRange{0, 0};
}

}  // namespace inspect
