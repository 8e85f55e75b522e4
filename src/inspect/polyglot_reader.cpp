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

bool looks_like_polyglot(const unsigned char* bytes, uint64_t size) {
  constexpr uint64_t ENTRY = book::POLYGLOT_ENTRY_SIZE;
  if (size == 0 || size % ENTRY != 0) return false;
  for (uint64_t at = ENTRY; at < size; at += ENTRY) {
    if (big_endian_key(bytes + at) < big_endian_key(bytes + at - ENTRY)) return false;
  }
  return true;
}

}  // namespace inspect
