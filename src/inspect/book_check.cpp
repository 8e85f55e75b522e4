// Book checks and figures.
#include "inspect/book_check.h"

#include <algorithm>
#include <map>

#include "chess/position.h"

namespace inspect {

BookFaultKind check_move_code(uint16_t code) {
  const int from = code >> 8;
  const int low = code & 0xff;
  // Castling's low bytes 1 and 2 lie off the board, so no other move can carry them.
  if (low == chess::CASTLE_KING_SIDE || low == chess::CASTLE_QUEEN_SIDE) {
    return from == chess::A1 ? BookFaultKind::NONE : BookFaultKind::BAD_CASTLING_CODE;
  }
  if (!chess::on_board(from)) return BookFaultKind::FROM_OFF_BOARD;
  // An en passant victim and a shifted promotion square are playing squares as well.
  if (!chess::on_board(low)) return BookFaultKind::TO_OFF_BOARD;
  return BookFaultKind::NONE;
}

BookFault check_book(const Book& book) {
  const uint64_t n = book.size();
  if (book.trailing_bytes() != 0) return BookFault{BookFaultKind::PARTIAL_RECORD, n};
  BookRecord before{0, 0};
  for (uint64_t i = 0; i < n; ++i) {
    const BookRecord r = book.record(i);
    const BookFaultKind code_fault = check_move_code(r.move_code);
    if (code_fault != BookFaultKind::NONE) return BookFault{code_fault, i};
    if (i > 0 && r == before) return BookFault{BookFaultKind::DUPLICATE, i};
    if (i > 0 && r < before) return BookFault{BookFaultKind::OUT_OF_ORDER, i};
    before = r;
  }
  return BookFault{BookFaultKind::NONE, 0};
}

namespace {

// Calls count_run(records) for each run of equal keys of keys[0..n), which are in ascending order.
template <class Keys, class CountRun>
void for_each_key_run(uint64_t n, const Keys& keys, const CountRun& count_run) {
  for (uint64_t i = 0; i < n;) {
    uint64_t end = i + 1;
    while (end < n && keys(end) == keys(i)) ++end;
    count_run(end - i);
    i = end;
  }
}

}  // namespace

BookStats book_stats(const Book& book) {
  BookStats stats;
  stats.records = book.size();
  stats.file_size = book.file_size();
  const uint64_t n = book.size();
  if (n == 0) return stats;

  // Keys per number of moves. A book in key order is counted where it lies; only one out of
  // order needs a sorted copy of its keys.
  std::map<uint64_t, uint64_t> keys_by_moves;
  const auto count_run = [&](uint64_t moves) { ++keys_by_moves[moves]; };
  bool sorted = true;
  for (uint64_t i = 1; i < n && sorted; ++i) sorted = book.key(i - 1) <= book.key(i);
  if (sorted) {
    stats.smallest_key = book.key(0);
    stats.largest_key = book.key(n - 1);
    for_each_key_run(
        n, [&](uint64_t i) { return book.key(i); }, count_run);
  } else {
    std::vector<uint32_t> keys(n);
    for (uint64_t i = 0; i < n; ++i) keys[i] = book.key(i);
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

}  // namespace inspect
