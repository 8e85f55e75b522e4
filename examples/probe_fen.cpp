// SPDX-License-Identifier: MIT
// probe_fen: prints the book moves of a position given as FEN, read with the single header
// kestrum/book.h as an engine would. Usage: probe_fen BOOK FEN
//   $ probe_fen sbook.morvane 'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1'
//   key 0xddf853f4: 2 book moves
//     c7c5   0x533f
//     e7e6   0x554b
// Exit status: 0 book moves found; 1 none, or a book that cannot be read; 2 a bad command line
// or FEN.
#include <kestrum/book.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("Usage: probe_fen BOOK FEN\n");
    return 2;
  }
  // A FEN passed unquoted arrives as several words.
  std::string fen = argv[2];
  for (int i = 3; i < argc; ++i) fen += std::string(" ") + argv[i];
  kestrum::Board board;
  if (!kestrum::board_from_fen(fen.c_str(), board)) {
    std::printf("not a FEN: %s\n", fen.c_str());
    return 2;
  }
  kestrum::Book book;
  switch (book.open(argv[1])) {
    case kestrum::OpenResult::OK: break;
    case kestrum::OpenResult::CANNOT_OPEN:
      std::printf("cannot open book file %s: %s\n", argv[1], std::strerror(errno));
      return 1;
    case kestrum::OpenResult::CANNOT_READ:
      std::printf("cannot read book file %s: %s\n", argv[1], std::strerror(errno));
      return 1;
    case kestrum::OpenResult::MALFORMED: {
      const kestrum::BookFault fault = book.fault();
      const char* what = fault.kind == kestrum::Malformation::INCOMPLETE_RECORD ? "is incomplete"
                         : fault.kind == kestrum::Malformation::OUT_OF_ORDER
                             ? "is not above the record before it"
                             : "has a move code that names no move";
      std::printf("book file %s is malformed: record %zu %s\n", argv[1], fault.record, what);
      return 1;
    }
    case kestrum::OpenResult::NOT_A_FILE:
      std::printf("book file %s is not a regular file\n", argv[1]);
      return 1;
    case kestrum::OpenResult::TOO_LARGE:
      std::printf("book file %s is too large: at most %llu bytes are read\n", argv[1],
                  static_cast<unsigned long long>(kestrum::MAX_OPEN_SIZE));
      return 1;
  }

  kestrum::BookMove moves[kestrum::MAX_BOOK_MOVES];
  const std::size_t count = book.probe(board, moves, kestrum::MAX_BOOK_MOVES);
  const unsigned key = kestrum::position_key(board);
  if (count == 0) {
    std::printf("no book moves for this position (key 0x%08x)\n", key);
    return 1;
  }
  std::printf("key 0x%08x: %zu book move%s\n", key, count, count == 1 ? "" : "s");
  for (std::size_t i = 0; i < count; ++i) {
    std::printf("  %-6s 0x%04x\n", moves[i].uci, unsigned(moves[i].code));
  }
  return 0;
}
