// SPDX-License-Identifier: MIT
// The polyglot reader against a real one: Debian's polyglot builds a book from the example games
// and prints its lines with each white move's share (dump-book); kestrum-book's reading of that
// book must give every such move the same share. The same for black's moves. Skips where polyglot
// is not installed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "chess/movetext.h"
#include "chess/position.h"
#include "inspect/book_check.h"
#include "inspect/book_reader.h"
#include "inspect/book_walk.h"
#include "inspect/inspect_test_util.h"
#include "inspect/polyglot_reader.h"

namespace inspect {
namespace {

using test::read_file;
using test::TempDir;

const char* const POLYGLOT = "/usr/games/polyglot";

TEST(PolyglotCrossCheck, SharesAgreeWithPolyglotsOwnDump) {
  if (!std::filesystem::exists(POLYGLOT)) GTEST_SKIP() << POLYGLOT << " is not installed";
  TempDir dir;
  const std::string games = KESTRUM_TEST_DATA "/../../examples/engine-300.pgn";
  const std::string command =
      "cd '" + dir.path().string() + "' && " + POLYGLOT + " make-book -pgn '" + games +
      "' -bin book.bin -max-ply 70 -min-game 1 > /dev/null 2>&1 && " + POLYGLOT +
      " dump-book -bin book.bin -color white -out white.txt" + " > /dev/null 2>&1 && " + POLYGLOT +
      " dump-book -bin book.bin -color black -out black.txt > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  Book file;
  ASSERT_EQ(file.load(dir.file("book.bin").c_str()), LoadResult::OK);
  ASSERT_TRUE(reads_as_polyglot(file));
  PolyglotBook book;
  book.view(file.bytes(), file.file_size());
  ASSERT_EQ(check_polyglot_book(book).kind, BookFaultKind::NONE);

  // Lines such as "3: 1. e4{32%} c5 2. Nf3{40%} d6 ... {trans: line=3, ply=6}".
  std::istringstream dump(read_file(dir.file("white.txt")) + read_file(dir.file("black.txt")));
  int compared = 0;
  for (std::string line; std::getline(dump, line);) {
    if (line.find(": 1.") == std::string::npos) continue;
    SCOPED_TRACE(line.substr(0, 60));
    chess::Position pos;
    ASSERT_TRUE(pos.load_fen(chess::START_FEN));
    std::istringstream words(line.substr(line.find(':') + 1));
    for (std::string word; words >> word;) {
      if (word[0] == '{') break;  // a cycle or transposition note ends the line
      if (word.back() == '.') continue;
      const size_t brace = word.find('{');
      const std::string san = word.substr(0, brace);
      chess::Move list[chess::MAX_MOVES];
      const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
      const chess::Move* m = chess::parse_move(san.c_str(), list, count);
      ASSERT_NE(m, nullptr) << san;
      if (brace != std::string::npos) {
        const int percent = std::atoi(word.c_str() + brace + 1);
        const std::vector<BookMove> moves =
            list_polyglot_moves(book, pos.polyglot_key(), list, count, pos.side_to_move);
        uint64_t total = 0;
        int64_t weight = -1;
        for (const BookMove& bm : moves) {
          total += bm.weight;
          if (bm.legal_index >= 0 && &list[bm.legal_index] == m) weight = bm.weight;
        }
        ASSERT_GE(weight, 0) << san << " is not a book move here";
        // polyglot rounds the share to a whole percent.
        EXPECT_NEAR(100.0 * double(weight) / double(total), percent, 0.5 + 1e-9) << san;
        ++compared;
      }
      pos.make_move(*m);
    }
  }
  EXPECT_GT(compared, 10000);
}

}  // namespace
}  // namespace inspect
