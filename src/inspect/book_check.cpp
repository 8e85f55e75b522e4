// Book checks and figures.
#include "inspect/book_check.h"

#include <algorithm>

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
  const std::vector<BookRecord>& records = book.records();
  if (book.trailing_bytes() != 0) return BookFault{BookFaultKind::PARTIAL_RECORD, records.size()};
  for (uint64_t i = 0; i < records.size(); ++i) {
    const BookFaultKind code_fault = check_move_code(records[i].move_code);
    if (code_fault != BookFaultKind::NONE) return BookFault{code_fault, i};
    if (i == 0) continue;
    if (records[i] == records[i - 1]) return BookFault{BookFaultKind::DUPLICATE, i};
    if (records[i] < records[i - 1]) return BookFault{BookFaultKind::OUT_OF_ORDER, i};
  }
  return BookFault{BookFaultKind::NONE, 0};
}

BookStats book_stats(const Book& book) {
  BookStats stats;
  stats.records = book.size();
  stats.file_size = book.file_size();
  if (book.size() == 0) return stats;

  std::vector<uint32_t> keys;
  keys.reserve(book.size());
  for (const BookRecord& r : book.records()) keys.push_back(r.key);
  std::sort(keys.begin(), keys.end());
  stats.smallest_key = keys.front();
  stats.largest_key = keys.back();

  std::vector<uint64_t> moves_per_key;
  for (uint64_t i = 0; i < keys.size();) {
    uint64_t end = i + 1;
    while (end < keys.size() && keys[end] == keys[i]) ++end;
    moves_per_key.push_back(end - i);
    i = end;
  }
  std::sort(moves_per_key.begin(), moves_per_key.end());
  const uint64_t n = moves_per_key.size();
  stats.distinct_keys = n;
  stats.min_moves = moves_per_key.front();
  stats.max_moves = moves_per_key.back();
  stats.twice_median_moves = moves_per_key[(n - 1) / 2] + moves_per_key[n / 2];
  stats.histogram.assign(stats.max_moves + 1, 0);
  for (const uint64_t moves : moves_per_key) ++stats.histogram[moves];
  return stats;
}

}  // namespace inspect
