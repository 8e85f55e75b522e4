// SPDX-License-Identifier: MIT
// Book checks and figures.
#include "inspect/book_check.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>

#include "chess/position.h"

namespace inspect {

BookFault check_book(const Book& book, uint64_t records) {
  const uint64_t n = book.size();
  if (book.trailing_bytes() != 0) return BookFault{BookFaultKind::PARTIAL_RECORD, n};
  BookRecord before{0, 0};
  for (uint64_t i = 0; i < std::min(n, records); ++i) {
    if (i % Book::LET_GO_STRIDE == 0) book.let_go_before(i);
    const BookRecord r = book.record(i);
    const BookFaultKind code_fault = check_move_code(r.move_code);
    if (code_fault != BookFaultKind::NONE) return BookFault{code_fault, i};
    if (i > 0 && r == before) return BookFault{BookFaultKind::DUPLICATE, i, i - 1};
    if (i > 0 && r < before) return BookFault{BookFaultKind::OUT_OF_ORDER, i, i - 1};
    before = r;
  }
  return BookFault{BookFaultKind::NONE, 0};
}

bool reads_as_polyglot(const Book& book) {
  if (book.file_size() == 0 || book.file_size() % book::POLYGLOT_ENTRY_SIZE != 0) return false;
  PolyglotBook polyglot;
  polyglot.view(book.bytes(), book.file_size());
  return check_polyglot_book(polyglot, FORMAT_SAMPLE).kind == BookFaultKind::NONE &&
         check_book(book, FORMAT_SAMPLE).kind != BookFaultKind::NONE;
}

BookFault check_polyglot_book(const PolyglotBook& book, uint64_t entries) {
  const uint64_t n = std::min(book.size(), entries);
  if (book.trailing_bytes() != 0) return BookFault{BookFaultKind::PARTIAL_RECORD, book.size()};
  // The moves of the current key with their indexes, to find a repeated move whatever the order:
  // a list for a run of one key as short as in any real book, a map for a long one.
  constexpr size_t SHORT_RUN = 64;
  std::vector<std::pair<uint16_t, uint64_t>> moves;
  std::unordered_map<uint16_t, uint64_t> long_run;
  for (uint64_t i = 0; i < n; ++i) {
    const book::PolyglotEntry e = book.entry(i);
    if (polyglot_move_fault(e.move) != BookFaultKind::NONE) {
      return BookFault{BookFaultKind::BAD_POLYGLOT_MOVE, i};
    }
    if (i > 0 && e.key < book.key(i - 1)) return BookFault{BookFaultKind::OUT_OF_ORDER, i, i - 1};
    if (i == 0 || e.key != book.key(i - 1)) {
      moves.clear();
      long_run.clear();
    }
    if (moves.size() < SHORT_RUN) {
      for (const auto& [move, index] : moves) {
        if (move == e.move) return BookFault{BookFaultKind::DUPLICATE, i, index};
      }
      moves.emplace_back(e.move, i);
      if (moves.size() == SHORT_RUN) long_run.insert(moves.begin(), moves.end());
    } else {
      const auto [at, inserted] = long_run.emplace(e.move, i);
      if (!inserted) return BookFault{BookFaultKind::DUPLICATE, i, at->second};
    }
  }
  return BookFault{BookFaultKind::NONE, 0};
}

namespace {

// Calls count_run(records) for each run of equal keys of keys[0..n), which are in ascending order.
template <class KeyAt, class CountRun>
void for_each_key_run(uint64_t n, const KeyAt& key_at, const CountRun& count_run) {
  for (uint64_t i = 0; i < n;) {
    uint64_t end = i + 1;
    while (end < n && key_at(end) == key_at(i)) ++end;
    count_run(end - i);
    i = end;
  }
}

// The figures of n records, key_at(i) giving the key of the i-th. Keys in order are counted
// where they lie; only keys out of order need a sorted copy.
template <class Key, class KeyAt>
BookStats key_stats(uint64_t n, uint64_t file_size, const KeyAt& key_at) {
  BookStats stats;
  stats.records = n;
  stats.file_size = file_size;
  if (n == 0) return stats;

  std::map<uint64_t, uint64_t> keys_by_moves;
  const auto count_run = [&](uint64_t moves) { ++keys_by_moves[moves]; };
  bool sorted = true;
  for (uint64_t i = 1; i < n && sorted; ++i) sorted = key_at(i - 1) <= key_at(i);
  if (sorted) {
    stats.smallest_key = key_at(0);
    stats.largest_key = key_at(n - 1);
    for_each_key_run(n, key_at, count_run);
  } else {
    std::vector<Key> keys(n);
    for (uint64_t i = 0; i < n; ++i) keys[i] = key_at(i);
    std::sort(keys.begin(), keys.end());
    stats.smallest_key = keys.front();
    stats.largest_key = keys.back();
    for_each_key_run(
        n, [&](uint64_t i) { return keys[i]; }, count_run);
  }

  for (const auto& [moves, keys] : keys_by_moves) {
    stats.histogram.push_back(KeysWithMoves{moves, keys});
    stats.distinct_keys += keys;
  }
  stats.min_moves = stats.histogram.front().moves;
  stats.max_moves = stats.histogram.back().moves;
  // The moves of the keys at ranks (k - 1) / 2 and k / 2 in ascending order of moves.
  const uint64_t k = stats.distinct_keys;
  const auto moves_at = [&](uint64_t rank) {
    uint64_t below = 0;
    for (const KeysWithMoves& h : stats.histogram) {
      below += h.keys;
      if (rank < below) return h.moves;
    }
    return stats.max_moves;
  };
  stats.twice_median_moves = moves_at((k - 1) / 2) + moves_at(k / 2);
  return stats;
}

}  // namespace

BookStats book_stats(const Book& book) {
  return key_stats<uint32_t>(book.size(), book.file_size(),
                             [&](uint64_t i) { return book.key(i); });
}

BookStats polyglot_stats(const PolyglotBook& book) {
  BookStats stats =
      key_stats<uint64_t>(book.size(), book.file_size(), [&](uint64_t i) { return book.key(i); });
  for (uint64_t i = 0; i < book.size(); ++i) stats.total_weight += book.entry(i).weight;
  return stats;
}

}  // namespace inspect
