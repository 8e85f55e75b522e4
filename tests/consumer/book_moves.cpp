// SPDX-License-Identifier: MIT
// book_moves: prints the UCI text of each book move of a position, one a line, from a book read
// with the installed header. Usage: book_moves BOOK [FEN] (default: the initial position).
// Exit status: 0 moves printed; 1 no book moves or no readable book; 2 a bad FEN.
#include <kestrum/book.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::printf("Usage: book_moves BOOK [FEN]\n");
    return 2;
  }
  kestrum::Board board;
  const char* fen =
      argc == 3 ? argv[2] : "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
  if (!kestrum::board_from_fen(fen, board)) return 2;
  kestrum::Book book;
  if (book.open(argv[1]) != kestrum::OpenResult::OK) return 1;
  kestrum::BookMove moves[kestrum::MAX_BOOK_MOVES];
  const std::size_t count = book.probe(board, moves, kestrum::MAX_BOOK_MOVES);
  for (std::size_t i = 0; i < count; ++i) std::printf("%s\n", moves[i].uci);
  return count > 0 ? 0 : 1;
}
