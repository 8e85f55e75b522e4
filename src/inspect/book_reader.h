// SPDX-License-Identifier: MIT
// Book reader: a book file mapped into memory and read in place, record by record, and the
// lookup of a position's records by bisection, as an engine reads its book without an index.
#pragma once

#include <cassert>
#include <cstdint>
#include <vector>

#include "book/output/book_format.h"

namespace inspect {

// Records and their decoding are those of the book format.
using book::BookRecord;
using book::decode_book_record;

// The records of one key: indexes [first, first + count) of the book; count 0 when absent.
struct BookRange {
  uint64_t first;
  uint64_t count;
};

enum class BookFaultKind {
  NONE,
  PARTIAL_RECORD,     // the file size is not a multiple of the record size
  FROM_OFF_BOARD,     // the high byte of the move code is no playing square
  TO_OFF_BOARD,       // the low byte is neither a playing square nor a castling side
  BAD_CASTLING_CODE,  // low byte 1 or 2 (castling) with a high byte other than a1 (21)
  // A low byte equal to the high byte, where it is no promotion to a queen (from the 7th rank
  // or the 2nd): a move to its own square.
  TO_OWN_SQUARE,
  DUPLICATE,     // the same (key, move code) as the record `other`
  OUT_OF_ORDER,  // (key, move code) below that of the record `other`, which comes before it
  // Polyglot books: an entry whose move has equal from and to squares, a promotion field above 4
  // or its top bit set.
  BAD_POLYGLOT_MOVE,
};

// index: the record at fault; for PARTIAL_RECORD the incomplete one at the end. other: for
// DUPLICATE and OUT_OF_ORDER, the earlier record it is set against (for a whole check the one
// before it; for a lookup the record it read before it on its path).
struct BookFault {
  BookFaultKind kind;
  uint64_t index;
  uint64_t other = 0;
};

// The records of a lookup, or the fault it met on the way.
struct CheckedRange {
  BookRange range{0, 0};
  BookFault fault{BookFaultKind::NONE, 0};
};

// Finds the run of key among n keys, key_at(i) giving the i-th, by bisection, which lands on the
// first record of the run, and checks what it reads: each record read must pass record_fault(i)
// on its own, each key read must lie between the nearest keys read to its left and right (the
// first and the last key at the start) and between the keys of its neighbours, and the run must
// be followed by a larger key. In a book in order this is a plain bisection; in one out of order
// it finds the disorder that would turn it away from the key or cut the run, at the cost of a few
// compares on the pages it reads anyway.
template <class Key, class KeyAt, class RecordFault>
CheckedRange find_checked_key_run(uint64_t n, Key key, const KeyAt& key_at,
                                  const RecordFault& record_fault) {
  const auto at_fault = [](BookFaultKind kind, uint64_t index, uint64_t other = 0) {
    return CheckedRange{BookRange{0, 0}, BookFault{kind, index, other}};
  };
  if (n == 0) return CheckedRange{};
  for (const uint64_t i : {uint64_t(0), n - 1}) {
    if (const BookFaultKind kind = record_fault(i); kind != BookFaultKind::NONE) {
      return at_fault(kind, i);
    }
  }
  if (key_at(n - 1) < key_at(0)) return at_fault(BookFaultKind::OUT_OF_ORDER, n - 1, 0);
  // The first and last keys are the smallest and largest: two reads rule out a key outside them.
  if (key < key_at(0) || key_at(n - 1) < key) return CheckedRange{};
  uint64_t left = 0;       // the nearest record read left of mid
  uint64_t right = n - 1;  // and right of it
  uint64_t low = 0;
  uint64_t high = n;  // the first record of key, if present, lies in [low, high)
  while (low < high) {
    const uint64_t mid = low + (high - low) / 2;
    if (const BookFaultKind kind = record_fault(mid); kind != BookFaultKind::NONE) {
      return at_fault(kind, mid);
    }
    const Key at = key_at(mid);
    if (at < key_at(left)) return at_fault(BookFaultKind::OUT_OF_ORDER, mid, left);
    if (key_at(right) < at) return at_fault(BookFaultKind::OUT_OF_ORDER, right, mid);
    // Its neighbours, on the same page as a rule: one record out of place would otherwise turn
    // the bisection away from the key unseen.
    if (mid > 0 && at < key_at(mid - 1)) return at_fault(BookFaultKind::OUT_OF_ORDER, mid, mid - 1);
    if (mid + 1 < n && key_at(mid + 1) < at) {
      return at_fault(BookFaultKind::OUT_OF_ORDER, mid + 1, mid);
    }
    if (at < key) {
      low = mid + 1;
      left = mid;
    } else {
      high = mid;
      right = mid;
    }
  }
  uint64_t end = low;
  for (; end < n && key_at(end) == key; ++end) {
    if (const BookFaultKind kind = record_fault(end); kind != BookFaultKind::NONE) {
      return at_fault(kind, end);
    }
  }
  if (end < n && key_at(end) < key) return at_fault(BookFaultKind::OUT_OF_ORDER, end, end - 1);
  return CheckedRange{BookRange{low, end - low}, BookFault{BookFaultKind::NONE, 0}};
}

// A lookup of either format that keeps the first fault it meets in fault: after a fault, or in a
// file with a partial record, it answers nothing; else it is find_checked_key_run, whose run must
// then pass run_fault(run), the check of the run's records among themselves.
template <class Key, class KeyAt, class RecordFault, class RunFault>
BookRange find_keeping_fault(uint64_t n, bool partial, Key key, const KeyAt& key_at,
                             const RecordFault& record_fault, const RunFault& run_fault,
                             BookFault& fault) {
  if (fault.kind != BookFaultKind::NONE) return BookRange{0, 0};
  CheckedRange found =
      partial ? CheckedRange{BookRange{0, 0}, BookFault{BookFaultKind::PARTIAL_RECORD, n}}
              : find_checked_key_run(n, key, key_at, record_fault);
  if (found.fault.kind == BookFaultKind::NONE) found.fault = run_fault(found.range);
  if (found.fault.kind == BookFaultKind::NONE) return found.range;
  fault = found.fault;
  return BookRange{0, 0};
}

// Which rule a move code breaks on its own: NONE, FROM_OFF_BOARD, TO_OFF_BOARD or
// BAD_CASTLING_CODE.
BookFaultKind check_move_code(uint16_t code);

// The largest book file that load takes: 4 GiB, some 715 million records, far beyond any book
// kestrum builds, and still a size that maps comfortably.
constexpr uint64_t MAX_BOOK_FILE_SIZE = uint64_t(1) << 32;

enum class LoadResult {
  OK,
  CANNOT_OPEN,  // errno tells why
  CANNOT_READ,  // errno tells why
  NOT_A_FILE,   // a directory, device, FIFO or socket: not a regular file
  TOO_LARGE,    // more than MAX_BOOK_FILE_SIZE bytes
};

class Book {
 public:
  Book() = default;
  ~Book() { release(); }
  Book(const Book&) = delete;
  Book& operator=(const Book&) = delete;

  // Maps the regular file at path read-only; records are decoded when they are read, so memory
  // holds no copy of the book. A FIFO or device is refused without reading from it (the open
  // does not wait for a writer). Bytes after the last whole record are counted in
  // trailing_bytes(). On any result but OK the book is left empty. Should the file be shortened
  // while it is mapped, reading a page it no longer has ends the process with a message that
  // names path, which must outlive the mapping, and status 1.
  LoadResult load(const char* path);

  // Takes records from memory instead of a file (tests, merges of records at hand).
  void assign(const std::vector<BookRecord>& records);
  // Takes the bytes of a book file from memory; they must outlive the book's use of them.
  void view(const unsigned char* bytes, uint64_t size);

  // Finds the records of key by a bisection that checks what it reads (find_checked_key_run),
  // and that the records of key ascend by move code, so that a probe reads a few pages of a
  // book and yet answers from no disorder that it reads. The first fault met is kept
  // (path_fault()), and from then on every find answers no records. Not safe for threads.
  BookRange find(uint32_t key) const;
  // NONE until a find meets a fault.
  const BookFault& path_fault() const { return path_fault_; }

  // Requires: i < size().
  BookRecord record(uint64_t i) const {
    assert(i < size());
    return decode_book_record(bytes_ + i * RECORD);
  }
  uint32_t key(uint64_t i) const { return record(i).key; }
  uint64_t size() const { return file_size_ / RECORD; }
  // Bytes after the last whole record: 0 in a well-formed book.
  int trailing_bytes() const { return int(file_size_ % RECORD); }
  uint64_t file_size() const { return file_size_; }
  // The bytes of the file, for reading them in another format.
  const unsigned char* bytes() const { return bytes_; }

  // Tells the system that records before `end` will not be read again soon, so that a pass over
  // the whole book holds the pages of about one stretch of it, not of all it has read: a mapped
  // page that was read stays in the process's memory until it is let go. The records stay
  // readable (a page let go is read in again). Does nothing for a book that is not mapped.
  void let_go_before(uint64_t end) const;
  // Records between calls of let_go_before in a pass: 6 MiB of book.
  static constexpr uint64_t LET_GO_STRIDE = uint64_t(1) << 20;

 private:
  static constexpr uint64_t RECORD = book::BOOK_RECORD_SIZE;
  void release();

  const unsigned char* bytes_ = nullptr;
  uint64_t file_size_ = 0;
  void* mapping_ = nullptr;           // the mapped file, unmapped on release
  mutable uint64_t let_go_ = 0;       // bytes of the mapping let go by let_go_before
  int mapped_slot_ = -1;              // its place among the mappings a bus error is told of
  std::vector<unsigned char> owned_;  // the bytes of assign
  mutable BookFault path_fault_{BookFaultKind::NONE, 0};
};

}  // namespace inspect
