// SPDX-License-Identifier: MIT
// End-to-end tests of kestrum-book: books built by the kestrum binary from fixtures, or written
// byte by byte, in a temporary directory; the tool's standard output, exit status and files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "chess/position.h"
#include "inspect/book_check.h"
#include "inspect/book_reader.h"
#include "inspect/book_walk.h"
#include "inspect/inspect_test_util.h"
#include "inspect/polyglot_reader.h"

namespace inspect {
namespace {

using test::book_bytes;
using test::BookRun;
using test::build_book;
using test::read_file;
using test::records_in;
using test::records_of_lines;
using test::run_book_tool;
using test::TempDir;
using test::write_file;

// Initial position: Nf3, d4 and e4 won twice each; c4 won once (2 points, not above the final
// threshold); b3 lost, and black's e5 after it won once.
const char* THREE_FIRST_MOVES = "three_first_moves.pgn";
// Three draws each of 1. e4 e5 2. Nf3 Nc6 3. Bb5, 1. e4 c5 2. Nf3 and
// 1. Nf3 Nf6 2. Ng1 Ng8 3. Nf3, whose fourth ply returns to the initial position.
const char* LINE_RETURNING_TO_START = "book_line_returning_to_start.pgn";

const char* START_FEN = "'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1'";

TEST(KestrumBook, ProbeOfTheInitialPositionListsExactlyTheBookMoves) {
  TempDir dir;
  build_book(dir, THREE_FIRST_MOVES);
  const std::string expected =
      "key 0x7a6d89ed: 3 book moves\n"
      "  Nf3      g1f3   0x1b2e\n"
      "  d4       d2d4   0x2236\n"
      "  e4       e2e4   0x2337\n";
  for (const std::string& args :
       {std::string("probe"), std::string("probe --moves"), std::string("probe ") + START_FEN}) {
    SCOPED_TRACE(args);
    const BookRun run = run_book_tool(dir, args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, expected);
  }
}

TEST(KestrumBook, MovesAndFenOfOnePositionAgree) {
  TempDir dir;
  build_book(dir, LINE_RETURNING_TO_START);
  struct Case {
    const char* moves;
    const char* fen;  // as the shell passes it: quoted, or split into fields
    const char* out;
  };
  const Case CASES[] = {
      {"e4 e5", "'rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6 0 2'",
       "key 0xf2ae53e1: 1 book move\n  Nf3      g1f3   0x1b2e\n"},
      {"1. e4 c5", "rnbqkbnr/pp1ppppp/8/2p5/4P3/8/PPPP1PPP/RNBQKBNR w KQkq c6 0 2",
       "key 0x78719e64: 1 book move\n  Nf3      g1f3   0x1b2e\n"},
      {"e4", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1",
       "key 0xddf853f4: 2 book moves\n  c5       c7c5   0x533f\n  e5       e7e5   0x5541\n"},
      {"Nf3 Nf6 Ng1 Ng8", START_FEN,
       "key 0x7a6d89ed: 2 book moves\n  Nf3      g1f3   0x1b2e\n  e4       e2e4   0x2337\n"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.moves);
    const BookRun by_moves = run_book_tool(dir, std::string("probe --moves ") + c.moves);
    const BookRun by_fen = run_book_tool(dir, std::string("probe ") + c.fen);
    EXPECT_EQ(by_moves.status, 0);
    EXPECT_EQ(by_moves.out, c.out);
    EXPECT_EQ(by_fen.status, 0);
    EXPECT_EQ(by_fen.out, by_moves.out);
  }
}

// Move numbers on their own or glued to the move, several moves in one argument, and a pasted
// PGN move text with comments, NAGs, variations and a result all reach the same position.
TEST(KestrumBook, MovesAreReadAsPeopleWriteThem) {
  TempDir dir;
  build_book(dir, LINE_RETURNING_TO_START);
  const char* after_nf3 = "key 0x6eeca1df: 1 book move\n  Nc6      b8c6   0x5c49\n";
  for (const char* moves :
       {"e4 e5 Nf3", "e2e4 e7e5 g1f3", "e4 e5 2.Nf3", "1.e4 e5 2.Nf3", "1. e4 e5 2. Nf3",
        "'1. e4 e5 2. Nf3'", "1.e4 1...e5 2.Nf3", "'1. e4 e5' 2.Nf3",
        "'[Event \"club\"] 1. e4 {best by test} e5 $1 (1... c5 2. Nf3 (2. c3)) 2. Nf3!? 1-0'",
        "'1. e4 e5 ; the usual\n2. Nf3 *'", "'{a comment' 'over two words} 1. e4 e5 2. Nf3'"}) {
    SCOPED_TRACE(moves);
    const BookRun run = run_book_tool(dir, std::string("probe --moves ") + moves);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, after_nf3);
    EXPECT_EQ(run.err, "");
  }
}

// A lower-case piece letter names that piece, never a pawn move: "nf6" is Nf6 or an error, not
// f6; "b" with a square is a b-pawn's move where one fits, else the bishop's.
TEST(KestrumBook, LowerCasePieceLettersNameThatPiece) {
  TempDir dir;
  build_book(dir, LINE_RETURNING_TO_START);
  const std::pair<const char*, const char*> SAME[] = {
      {"1.d4 nf6", "1.d4 Nf6"},
      {"e4 e5 nf3 nc6 bb5", "e4 e5 Nf3 Nc6 Bb5"},
      {"e4 d5 exd5 c6 dxc6 bxc6", "e4 d5 exd5 c6 dxc6 b7c6"},
      {"d4 d5 qd3 kd7 qxh7 rxh7", "d4 d5 Qd3 Kd7 Qxh7 Rxh7"},
  };
  for (const auto& [lower, upper] : SAME) {
    SCOPED_TRACE(lower);
    const BookRun run = run_book_tool(dir, std::string("probe --moves ") + lower);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, run_book_tool(dir, std::string("probe --moves ") + upper).out);
  }
  const std::pair<const char*, const char*> REFUSED[] = {
      {"e4 nf5", "\"nf5\" (move 2 of --moves)"},
      {"e4 e5 qh8", "\"qh8\" (move 3 of --moves)"},
      {"d4 e5 dxe5 kd6", "\"kd6\" (move 4 of --moves)"},
  };
  for (const auto& [moves, named] : REFUSED) {
    SCOPED_TRACE(moves);
    const BookRun run = run_book_tool(dir, std::string("probe --moves ") + moves);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(named), std::string::npos) << run.err;
  }
}

TEST(KestrumBook, TreeFromMoves) {
  TempDir dir;
  build_book(dir, LINE_RETURNING_TO_START);
  const BookRun run = run_book_tool(dir, "tree --moves 1.e4 --depth 2");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "1... c5\n  2. Nf3\n1... e5\n  2. Nf3\n");
  // The numbering goes on from the moves played.
  EXPECT_EQ(run_book_tool(dir, "tree --depth 1 --moves e4 e5 Nf3 Nc6").out, "3. Bb5\n");
}

TEST(KestrumBook, ProbeOfAPositionOutsideTheBookExitsOne) {
  TempDir dir;
  build_book(dir, THREE_FIRST_MOVES);
  const BookRun run = run_book_tool(dir, "probe --moves e4 e5 Nf3");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "no book moves for this position (key 0x6eeca1df)\n");
}

TEST(KestrumBook, ProbeShowsAMoveCodeThatMatchesNoLegalMove) {
  TempDir dir;
  std::vector<BookRecord> records = records_of_lines({"e2e4", "e2e3"});
  // e2 to f4, in the initial position's key: what a key collision looks like.
  records.push_back(BookRecord{records[0].key, 0x2338});
  write_file(dir.file("sbook.morvane"), book_bytes(records));
  const BookRun run = run_book_tool(dir, "probe");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "key 0x7a6d89ed: 3 book moves\n"
            "  e3       e2e3   0x232d\n"
            "  e4       e2e4   0x2337\n"
            "  -        -      0x2338  matches no legal move\n");
}

TEST(KestrumBook, ProbeWritesCheckMarksAndDisambiguation) {
  TempDir dir;
  // Queens on a1, c1 and a3 (white to move, black king on e8), and 1. e4 f5 2. Qh5+.
  const char* fen = "4k3/8/8/8/8/Q7/8/Q1Q4K w";
  chess::Position pos;
  ASSERT_TRUE(pos.load_fen(fen));
  std::vector<BookRecord> records = records_of_lines({"e2e4 f7f5 d1h5"});
  for (const uint16_t code : {0x1520, 0x2920, 0x1720, 0x292d}) {
    records.push_back(BookRecord{pos.key(), code});  // a1b2, a3b2, c1b2, a3e3
  }
  std::sort(records.begin(), records.end());
  write_file(dir.file("sbook.morvane"), book_bytes(records));
  BookRun run = run_book_tool(dir, std::string("probe '") + fen + "'");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.substr(run.out.find('\n') + 1),
            "  Qa1b2    a1b2   0x1520\n"
            "  Qcb2     c1b2   0x1720\n"
            "  Q3b2     a3b2   0x2920\n"
            "  Qae3+    a3e3   0x292d\n");
  run = run_book_tool(dir, "probe --moves e4 f5");
  EXPECT_EQ(run.out.substr(run.out.find('\n') + 1), "  Qh5+     d1h5   0x1844\n");
}

TEST(KestrumBook, ProbeRejectsAnIllegalMoveOrABadFen) {
  TempDir dir;
  build_book(dir, THREE_FIRST_MOVES);
  struct Case {
    const char* args;
    const char* err;
  };
  const Case CASES[] = {
      {"probe --moves 1. e4 e5 2. Ke3",
       "kestrum-book: \"Ke3\" (move 3 of --moves) names no legal move, or more than one\n"},
      {"probe --moves Nf3 d5 d4 e6 Nd2",
       "kestrum-book: \"Nd2\" (move 5 of --moves) names no legal move, or more than one\n"},
      {"probe --moves e4 12",
       "kestrum-book: \"12\" (move 2 of --moves) names no legal move, or more than one\n"},
      {"probe 'rnbq1bnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w'",
       "kestrum-book: bad FEN: the placement has 0 black kings, not 1\n"},
      {"tree 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x'",
       "kestrum-book: bad FEN: the side to move \"x\" is neither w nor b\n"},
      // Each fault of a FEN is named with where it is.
      {"probe 'rnbqkbnr/ppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w'",
       "kestrum-book: bad FEN: rank 7 (\"ppppppp\") has 7 squares, not 8\n"},
      {"probe 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR1 w'",
       "kestrum-book: bad FEN: rank 1 (\"RNBQKBNR1\") has 9 squares, not 8\n"},
      {"probe 'rnbqkbnr/pppppppp/8/8/8/PPPPPPPP/RNBQKBNR w'",
       "kestrum-book: bad FEN: the placement \"rnbqkbnr/pppppppp/8/8/8/PPPPPPPP/RNBQKBNR\" has 7 "
       "ranks, not 8\n"},
      {"probe 'rnbqkbnr/pppppppp/8/8/4x3/8/PPPPPPPP/RNBQKBNR w'",
       "kestrum-book: bad FEN: \"x\" in rank 4 (\"4x3\") is no piece letter or digit 1-8\n"},
      {"probe 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 junk'",
       "kestrum-book: bad FEN: \"junk\" follows the full-move number, the last field\n"},
      {"probe rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkqK - 0 1",
       "kestrum-book: bad FEN: the castling field \"KQkqK\" is neither - nor some of KQkq\n"},
      {"probe rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e5 0 1",
       "kestrum-book: bad FEN: the en passant field \"e5\" is neither - nor a square on rank 3 "
       "or 6\n"},
      {"probe rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - x 1",
       "kestrum-book: bad FEN: the half-move clock \"x\" is no number\n"},
      {"probe rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR",
       "kestrum-book: bad FEN: the side to move (w or b) is missing after the placement\n"},
      {"probe e4 e5",
       "kestrum-book: bad FEN: \"e4 e5\" has no placement (ranks separated by '/'); for the "
       "position after moves, give them after --moves: --moves e4 e5\n"},
      {"probe --moves e4 c5 3.Nf3",
       "kestrum-book: move number \"3.\" in --moves: the next move is "
       "white's move 2\n"},
      {"probe --moves 1.e4 1...e5 1...Nf3",
       "kestrum-book: move number \"1...\" in --moves: the next move is white's move 2\n"},
      {"probe --moves '1. e4 {the king' 'pawn'", "kestrum-book: \"{\" in --moves is not closed\n"},
      {"probe --moves '1. e4 (1. d4 d5' e5",
       "kestrum-book: variation \"(\" in --moves is not closed\n"},
      {"probe --moves '1. e4 e5)'", "kestrum-book: \")\" in --moves closes no variation\n"},
      {"probe --moves 1. e4 1-0 e5", "kestrum-book: \"e5\" in --moves follows the result\n"},
      // Full-move numbers that would overflow the tree's numbering.
      {"tree '4k3/8/8/8/8/8/8/4K3 w - - 0 2147483647'",
       "kestrum-book: the full-move number of the FEN must lie in 1..9999\n"},
      {"probe '4k3/8/8/8/8/8/8/4K3 w - - 0 10000'",
       "kestrum-book: the full-move number of the FEN must lie in 1..9999\n"},
      {"tree '4k3/8/8/8/8/8/8/4K3 w - - 0 0'",
       "kestrum-book: the full-move number of the FEN must lie in 1..9999\n"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.args);
    const BookRun run = run_book_tool(dir, c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(KestrumBook, TreeOfAFixture) {
  TempDir dir;
  build_book(dir, LINE_RETURNING_TO_START);
  chess::Position kings;
  ASSERT_TRUE(kings.load_fen("4k3/8/8/8/8/8/8/4K3 w"));
  char no_moves[64];
  std::snprintf(no_moves, sizeof no_moves, "no book moves for this position (key 0x%08x)\n",
                kings.key());
  struct Case {
    const char* args;
    std::string out;
    int status;
  };
  const Case CASES[] = {
      {"tree",
       "1. Nf3\n"
       "  1... Nf6\n"
       "    2. Ng1\n"
       "      2... Ng8 (repetition)\n"
       "1. e4\n"
       "  1... c5\n"
       "    2. Nf3\n"
       "  1... e5\n"
       "    2. Nf3\n"
       "      2... Nc6\n"
       "        3. Bb5\n",
       0},
      {"tree --depth 2", "1. Nf3\n  1... Nf6\n1. e4\n  1... c5\n  1... e5\n", 0},
      // Black to move at the root; the move numbers go on from the FEN's.
      {"tree --depth 3 rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 12",
       "12... c5\n  13. Nf3\n12... e5\n  13. Nf3\n    13... Nc6\n", 0},
      {"tree '4k3/8/8/8/8/8/8/4K3 w - - 0 40'", no_moves, 1},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.args);
    const BookRun run = run_book_tool(dir, c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
  }
}

// 1. Nf3 d5 2. d4 and 1. d4 d5 2. Nf3 reach the same position, whose moves are shown once.
TEST(KestrumBook, TreeShowsEachPositionOnceAndStopsAtItsLineLimit) {
  TempDir dir;
  write_file(dir.file("sbook.morvane"),
             book_bytes(records_of_lines({"g1f3 d7d5 d2d4 g8f6 c2c4", "d2d4 d7d5 g1f3"})));
  const std::string whole =
      "1. Nf3\n"
      "  1... d5\n"
      "    2. d4\n"
      "      2... Nf6\n"
      "        3. c4\n"
      "1. d4\n"
      "  1... d5\n"
      "    2. Nf3 (transposition)\n";
  BookRun run = run_book_tool(dir, "tree");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, whole);
  EXPECT_EQ(run.err, "");
  run = run_book_tool(dir, "tree --max-lines 8");
  EXPECT_EQ(run.out, whole);
  EXPECT_EQ(run.err, "");
  run = run_book_tool(dir, "tree --max-lines 3");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, whole.substr(0, whole.find("      2...")));
  EXPECT_EQ(run.err, "kestrum-book: tree stopped after 3 lines; --max-lines N raises the limit\n");
}

TEST(KestrumBook, DumpDecodesEachRecord) {
  TempDir dir;
  write_file(dir.file("sbook.morvane"),
             book_bytes({{0x00000001, 0x1501},
                         {0x00000001, 0x1502},
                         {0x00000001, 0x2337},
                         {0x0000ff00, 0x5537},     // e7e8=N: the low byte is e4
                         {0xfedcba98, 0x0a02}}));  // neither byte a square
  const BookRun run = run_book_tool(dir, "dump");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "0 0x00000001 0x1501 O-O\n"
            "1 0x00000001 0x1502 O-O-O\n"
            "2 0x00000001 0x2337 e2 e4\n"
            "3 0x0000ff00 0x5537 e7 e4\n"
            "4 0xfedcba98 0x0a02 -- --\n");
  EXPECT_EQ(run.err,
            "kestrum-book: book file sbook.morvane is malformed: record 4: move code 0x0a02: "
            "castling codes are 0x1501 and 0x1502 only\n");
}

TEST(KestrumBook, StatsOfAFixture) {
  TempDir dir;
  build_book(dir, THREE_FIRST_MOVES);
  const BookRun run = run_book_tool(dir, "stats");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "book file:      sbook.morvane\n"
            "records:        6\n"
            "distinct keys:  4\n"
            "moves per key:  min 1, median 1, max 3\n"
            "     1 move         3 keys  ########################################\n"
            "     3 moves        1 key   ##############\n"
            "smallest key:   0x7a6d89ed\n"
            "largest key:    0xfcced42e\n"
            "file size:      36 bytes\n"
            "well-formed:    yes\n");
}

// The message for a fault of record i of the records, for records shown by key and move code.
std::string record_text(const std::vector<BookRecord>& r, size_t i) {
  char text[64];
  std::snprintf(text, sizeof text, "key 0x%08x, move code 0x%04x", r[i].key, r[i].move_code);
  return text;
}

TEST(KestrumBook, VerifyCatchesABrokenBook) {
  TempDir dir;
  const std::string bytes = build_book(dir, LINE_RETURNING_TO_START);
  const std::vector<BookRecord> records = records_in(bytes);
  ASSERT_EQ(records.size(), 11u);
  const std::string malformed = "book file sbook.morvane is malformed: ";
  std::vector<BookRecord> swapped = records;
  std::swap(swapped[3], swapped[4]);
  std::vector<BookRecord> duplicated = records;
  duplicated.insert(duplicated.begin() + 7, records[6]);
  std::vector<BookRecord> bad_castling = records;
  bad_castling[5].move_code = 0x1601;
  std::vector<BookRecord> own_square = records;
  own_square[5].move_code = 0x2a2a;  // b3b3

  struct Case {
    const char* what;
    std::string bytes;
    std::string out;
  };
  const Case CASES[] = {
      {"intact", bytes, "ok\n"},
      {"empty", "", "ok\n"},
      {"truncated", bytes.substr(0, bytes.size() - 1),
       malformed + "record 10 is incomplete: 5 bytes after the last whole record\n"},
      {"swapped", book_bytes(swapped),
       malformed + "record 4 (" + record_text(swapped, 4) + ") is below record 3 (" +
           record_text(swapped, 3) + ")\n"},
      {"duplicated", book_bytes(duplicated),
       malformed + "record 7 repeats record 6 (" + record_text(records, 6) + ")\n"},
      {"bad castling code", book_bytes(bad_castling),
       malformed + "record 5: move code 0x1601: castling codes are 0x1501 and 0x1502 only\n"},
      {"a move to its own square", book_bytes(own_square),
       malformed + "record 5: move code 0x2a2a: a move to its own square\n"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("sbook.morvane"), c.bytes);
    const BookRun run = run_book_tool(dir, "verify");
    EXPECT_EQ(run.status, c.out == "ok\n" ? 0 : 1);
    EXPECT_EQ(run.out, c.out);
  }
}

TEST(KestrumBook, MergeOfABookWithItselfIsTheSameBook) {
  TempDir dir;
  const std::string bytes = build_book(dir, LINE_RETURNING_TO_START);
  const BookRun run = run_book_tool(dir, "merge sbook.morvane sbook.morvane -o same.bin");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "same.bin: 11 records (11 from sbook.morvane, 11 from sbook.morvane, 11 in both)\n");
  EXPECT_EQ(read_file(dir.file("same.bin")), bytes);
}

TEST(KestrumBook, MergeIsCommutativeAndGivesTheUnion) {
  TempDir dir;
  const std::string a = build_book(dir, THREE_FIRST_MOVES);
  std::filesystem::rename(dir.file("sbook.morvane"), dir.file("a.bin"));
  const std::string b = build_book(dir, LINE_RETURNING_TO_START);
  std::filesystem::rename(dir.file("sbook.morvane"), dir.file("b.bin"));

  BookRun run = run_book_tool(dir, "merge a.bin b.bin -o ab.bin");
  EXPECT_EQ(run.status, 0);
  // 1. Nf3, 1. e4 and 1. e4 e5 2. Nf3 are in both.
  EXPECT_EQ(run.out, "ab.bin: 14 records (6 from a.bin, 11 from b.bin, 3 in both)\n");
  run = run_book_tool(dir, "merge b.bin a.bin");  // the default output, the default book name
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_file(dir.file("ab.bin")), read_file(dir.file("sbook.morvane")));

  std::set<BookRecord> expected;
  for (const std::string* bytes : {&a, &b}) {
    const std::vector<BookRecord> records = records_in(*bytes);
    expected.insert(records.begin(), records.end());
  }
  EXPECT_EQ(read_file(dir.file("ab.bin")),
            book_bytes(std::vector<BookRecord>(expected.begin(), expected.end())));
}

TEST(KestrumBook, OnlyMergeWritesAFile) {
  TempDir dir;
  const std::string bytes = build_book(dir, LINE_RETURNING_TO_START);
  for (const char* args : {"probe", "tree", "dump", "stats", "verify", "probe --moves e4 e4",
                           "merge sbook.morvane missing.bin -o out.bin"}) {
    SCOPED_TRACE(args);
    run_book_tool(dir, args);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      files.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(files, std::vector<std::string>{"sbook.morvane"});
    EXPECT_EQ(read_file(dir.file("sbook.morvane")), bytes);
  }
}

TEST(KestrumBook, ReaderThatWentAwayEndsTheCommandWithTheStatusOfLostOutput) {
  // As after `kestrum-book dump | head -1`: a failed write, not death by SIGPIPE, and the status
  // of lost output, not that of a position without book moves.
  TempDir dir, io;
  build_book(dir, THREE_FIRST_MOVES);
  testing_support::write_file(io.file("empty"), "");
  for (const char* args : {"probe", "dump", "stats"}) {
    SCOPED_TRACE(args);
    const int status = testing_support::run_program_with_reader_gone(
        KESTRUM_BOOK_BIN, dir.path().string(), args, io.file("empty"), io.file("err"));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(read_file(io.file("err")),
              "kestrum-book: cannot write standard output: Broken pipe\n");
  }
}

TEST(KestrumBook, UsageErrorsSayWhatIsWrongAndExitTwo) {
  TempDir dir;
  build_book(dir, THREE_FIRST_MOVES);
  struct Case {
    const char* args;
    const char* message;
  };
  const Case CASES[] = {
      {"", "no command given"},
      {"probes", "unknown command probes; did you mean probe?"},
      {"frobnicate", "unknown command frobnicate"},
      {"tree --dpth 3", "unknown option --dpth; did you mean --depth?"},
      {"tree --depht=3", "unknown option --depht; did you mean --depth?"},
      {"--boo x.bin probe", "unknown option --boo; did you mean --book?"},
      {"suite --plys 3", "unknown option --plys; did you mean --ply?"},
      {"tree --pgn=yes", "option --pgn takes no value, not \"yes\""},
      {"tree --depth=0", "--depth \"0\": the depth is a number of plies from 1 to 70"},
      {"serve --port=x", "--port \"x\": the port is a number from 0 (any free one) to 65535"},
      {"--book= probe", "option --book needs a file name, not an empty word"},
      {"--book", "option --book needs a value"},
      {"--book a.bin --book b.bin probe", "option --book given twice"},
      {"probe --depth 3", "option --depth does not go with this command"},
      {"probe e4 --moves e4", "a FEN and --moves together: give one of them"},
      {"tree --moves e4 --moves e5", "option --moves given twice"},
      {"tree --depth", "option --depth needs a value"},
      {"tree --depth 0", "--depth \"0\": the depth is a number of plies from 1 to 70"},
      {"tree --depth 71", "--depth \"71\": the depth is a number of plies from 1 to 70"},
      {"tree --depth 3x", "--depth \"3x\": the depth is a number of plies from 1 to 70"},
      {"tree --depth 2 --depth 3", "option --depth given twice"},
      {"tree --max-lines 0",
       "--max-lines \"0\": the limit is a number of lines from 1 to 1000000000000"},
      {"tree --max-lines 99999999999999999999",
       "--max-lines \"99999999999999999999\": the limit is a number of lines from 1 to "
       "1000000000000"},
      {"--depth 3 tree", "option --depth belongs after its command"},
      {"dump extra", "this command takes no argument, not \"extra\""},
      {"stats --moves", "option --moves does not go with this command"},
      {"verify -o x", "option -o does not go with this command"},
      {"merge a.bin", "merge takes two books, A and B"},
      {"merge a.bin b.bin c.bin", "merge takes two books, A and B"},
      {"merge a.bin b.bin -o", "option -o needs a value"},
      {"merge a.bin b.bin -o x -o y", "option -o given twice"},
      {"--book a.bin merge a.bin b.bin",
       "merge reads the two books it names: --book does not go with it"},
      {"probe -x", "unknown option -x"},
      {"merge a.bin b.bin -o ''", "option -o needs a file name, not an empty word"},
      {"--book '' probe", "option --book needs a file name, not an empty word"},
      {"help probes", "unknown command probes; did you mean probe?"},
      {"help probe tree", "this command takes no argument, not \"tree\""},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.args);
    const BookRun run = run_book_tool(dir, c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1),
              std::string("kestrum-book: ") + c.message + "\n");
    // Then one line, and not the usage, which would push the error off a terminal.
    EXPECT_EQ(run.err.substr(run.err.find('\n') + 1),
              "Try 'kestrum-book --help' for the commands and options.\n");
  }
  // A value after '=' is taken as the next word would be.
  for (const char* args : {"tree --depth=1 --max-lines=10", "--book=sbook.morvane probe"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(run_book_tool(dir, args).status, 0);
  }
  // Each command's --help, and help COMMAND, give that command's usage; --help before any
  // command, and help alone, the whole program's.
  const std::pair<const char*, const char*> HELP[] = {
      {"", "COMMAND [ARGUMENTS]"},
      {"probe", "probe [FEN]"},
      {"tree", "tree [--depth N] [--max-lines L]"},
      {"dump", "dump"},
      {"stats", "stats"},
      {"verify", "verify"},
  };
  for (const auto& [command, synopsis] : HELP) {
    SCOPED_TRACE(command);
    const std::string head =
        std::string("Usage: kestrum-book [--book FILE] [--polyglot] ") + synopsis + "\n";
    for (const std::string& args :
         {std::string(command) + " --help", std::string("help ") + command,
          std::string("--book x.bin ") + command + " -h --depth 3"}) {
      SCOPED_TRACE(args);
      const BookRun help = run_book_tool(dir, args);
      EXPECT_EQ(help.status, 0);
      EXPECT_EQ(help.out.substr(0, head.size()), head);
      EXPECT_NE(help.out.find("\nExit status: 0 done;"), std::string::npos);
      EXPECT_EQ(help.err, "");
    }
  }
  for (const char* args : {"merge a.bin --help", "help merge"}) {
    const BookRun help = run_book_tool(dir, args);
    EXPECT_EQ(help.out.rfind("Usage: kestrum-book [--polyglot] merge A B [-o OUT]\n", 0), 0u);
  }
  for (const char* args : {"--version", "probe --version", "--book missing.bin --version"}) {
    SCOPED_TRACE(args);
    const BookRun version = run_book_tool(dir, args);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "kestrum-book " KESTRUM_VERSION "\n");
  }
}

// Output that cannot be written is a failure with its own status, after a message; for help and
// the version, whose output is all they do, status 1.
TEST(KestrumBook, StandardOutputThatCannotBeWrittenFailsTheRun) {
  TempDir dir;
  build_book(dir, THREE_FIRST_MOVES);
  const std::string message =
      "kestrum-book: cannot write standard output: No space left on device\n";
  struct Case {
    const char* args;
    int status;
  };
  const Case CASES[] = {
      {"--help", 1},
      {"help tree", 1},
      {"--version", 1},
      {"probe", 3},
      {"tree", 3},
      {"dump", 3},
      {"probe --moves e4 e5 Nf3", 3},  // no book moves: 1 were the answer written
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.args);
    const BookRun run = run_book_tool(dir, std::string(c.args) + " > /dev/full");
    EXPECT_EQ(run.status, c.status);
    // A book of first moves only has no reply to them, which the tree says before it fails.
    const std::string note =
        std::string(c.args) == "tree" ? std::string("kestrum-book: ") + ONE_SIDED_BOOK_NOTE : "";
    EXPECT_EQ(run.err, note + message);
  }
}

TEST(KestrumBook, UnreadableOrMalformedBookExitsOneNamingIt) {
  TempDir dir;
  const std::string bytes = build_book(dir, THREE_FIRST_MOVES);
  write_file(dir.file("short.bin"), bytes.substr(0, 9));
  std::filesystem::create_directory(dir.file("folder"));
  // A FIFO that no one writes to: opening it for reading in the usual way waits for ever.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const std::string short_book =
      "kestrum-book: book file short.bin is malformed: record 1 is incomplete: 3 bytes after the "
      "last whole record\n";
  struct Case {
    const char* args;
    std::string err;
  };
  const Case CASES[] = {
      {"--book missing.bin probe",
       "kestrum-book: cannot open book file missing.bin: No such file or directory\n"},
      {"verify --book folder", "kestrum-book: book file folder is not a regular file\n"},
      {"--book /dev/zero stats", "kestrum-book: book file /dev/zero is not a regular file\n"},
      {"--book fifo probe", "kestrum-book: book file fifo is not a regular file\n"},
      {"merge sbook.morvane /dev/null",
       "kestrum-book: book file /dev/null is not a regular file\n"},
      {"merge sbook.morvane missing.bin -o out.bin",
       "kestrum-book: cannot open book file missing.bin: No such file or directory\n"},
      {"merge sbook.morvane sbook.morvane -o folder/",
       "kestrum-book: cannot write book file folder/: Is a directory\n"},
      {"merge sbook.morvane sbook.morvane -o missing/out.bin",
       "kestrum-book: cannot create book file missing/out.bin: No such file or directory\n"},
      // Refused before either book is read, and left as it was.
      {"merge short.bin sbook.morvane -o fifo",
       "kestrum-book: cannot write book file fifo: not a regular file; it is left as it is\n"},
      {"--book short.bin probe", short_book},
      {"--book short.bin tree", short_book},
      {"merge short.bin sbook.morvane", short_book},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.args);
    const BookRun run = run_book_tool(dir, c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_TRUE(std::filesystem::is_fifo(dir.file("fifo")));
}

// probe, tree and merge read no more of a book than they use: a lookup checks the records its
// bisection reads, a merge each record it takes. A fault elsewhere is verify's to find.
TEST(KestrumBook, LookupsCheckTheRecordsTheyReadAndMergeEachOneItTakes) {
  TempDir dir;
  chess::Position start;
  ASSERT_TRUE(start.load_fen(chess::START_FEN));
  // 4096 keys spread over the 32-bit range, the initial position's among them with d4 and e4.
  std::vector<BookRecord> records;
  for (uint32_t i = 0; i < 4096; ++i) records.push_back(BookRecord{i << 20, 0x2337});
  records.push_back(BookRecord{start.key(), 0x2236});
  records.push_back(BookRecord{start.key(), 0x2337});
  std::sort(records.begin(), records.end());
  const size_t d4 = size_t(
      std::find(records.begin(), records.end(), BookRecord{start.key(), 0x2236}) - records.begin());
  std::vector<BookRecord> far = records;  // disorder where no probe of the start reads
  std::swap(far[3000], far[3001]);
  std::vector<BookRecord> on_path = records;  // the first record that bisection reads
  on_path[2049].key = 5;
  std::vector<BookRecord> in_run = records;  // the start's moves in the wrong order
  std::swap(in_run[d4], in_run[d4 + 1]);
  const std::string probe_out =
      "key 0x7a6d89ed: 2 book moves\n  d4       d2d4   0x2236\n  e4       e2e4   0x2337\n";
  const std::string malformed = "kestrum-book: book file sbook.morvane is malformed: ";
  struct Case {
    const char* what;
    std::vector<BookRecord> records;
    int status;
    std::string err;
  };
  const Case CASES[] = {
      {"far from the path", far, 0, ""},
      {"on the path", on_path, 1,
       malformed + "record 2049 (key 0x00000005, move code 0x2337) is below record 2048 (key " +
           "0x7fe00000, move code 0x2337)\n"},
      {"in the run", in_run, 1,
       malformed + "record " + std::to_string(d4 + 1) + " (key 0x7a6d89ed, move code 0x2236) " +
           "is below record " + std::to_string(d4) + " (key 0x7a6d89ed, move code 0x2337)\n"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("sbook.morvane"), book_bytes(c.records));
    BookRun run = run_book_tool(dir, "probe");
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.status == 0 ? probe_out : "");
    EXPECT_EQ(run.err, c.err);
    run = run_book_tool(dir, "tree --depth 1");
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run_book_tool(dir, "verify").status, 1);
    // merge takes every record, and stops at the first fault without writing a book.
    run = run_book_tool(dir, "merge sbook.morvane sbook.morvane -o out.bin");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind(malformed, 0), 0u) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.bin")));
  }
  // A file of zeros is no polyglot book, whatever its size, and its first record says so; a
  // sparse one of 4 GiB is refused without being read.
  write_file(dir.file("zeros.bin"), std::string(4800, '\0'));
  BookRun run = run_book_tool(dir, "--book zeros.bin probe");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
            "kestrum-book: book file zeros.bin is malformed: record 0: move code 0x0000: from "
            "square off the board");
  {
    std::FILE* f = std::fopen(dir.file("big.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), off_t(MAX_BOOK_FILE_SIZE)), 0);
    std::fclose(f);
  }
  for (const char* command : {"probe", "tree", "merge big.bin big.bin -o out.bin"}) {
    SCOPED_TRACE(command);
    run = run_book_tool(dir, std::string(command).rfind("merge", 0) == 0
                                 ? command
                                 : std::string("--book big.bin ") + command);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
              "kestrum-book: book file big.bin is malformed: record 715827882 is incomplete: 4 "
              "bytes after the last whole record");
  }
}

// Entries written with the polyglot encoder; the keys of the initial position and of 1. e4 are
// the published test keys.
std::vector<book::PolyglotEntry> polyglot_fixture() {
  const char* italian = "e2e4 e7e5 g1f3 b8c6 f1c4 f8c5";
  return test::polyglot_entries({{"", "e2e4", 3},
                                 {"", "d2d4", 1},
                                 {"e2e4", "c7c5", 6},
                                 {"e2e4", "e7e5", 2},
                                 {"d2d4", "d7d5", 1},
                                 {italian, "e1g1", 4}});
}

TEST(KestrumBook, ReadsAPolyglotBook) {
  TempDir dir;
  const std::vector<book::PolyglotEntry> entries = polyglot_fixture();
  ASSERT_EQ(entries[1].key, 0x463b96181691fc9cull);
  write_file(dir.file("book.bin"), test::polyglot_bytes(entries));
  // Castling is written king takes rook: e1h1.
  const auto italian = std::find_if(entries.begin(), entries.end(),
                                    [](const book::PolyglotEntry& e) { return e.move == 0x0107; });
  ASSERT_NE(italian, entries.end());
  char italian_text[40];
  std::snprintf(italian_text, sizeof italian_text, "polyglot key 0x%016llx",
                (unsigned long long)italian->key);
  const std::string italian_key = italian_text;
  const std::string after_e4 =
      "polyglot key 0x823c9b50fd114196: 2 book moves, weight 8\n"
      "  c5       c7c5        6  75.0%\n"
      "  e5       e7e5        2  25.0%\n";
  struct Case {
    const char* args;
    std::string out;
    int status;
  };
  const Case CASES[] = {
      {"probe",
       "polyglot key 0x463b96181691fc9c: 2 book moves, weight 4\n"
       "  e4       e2e4        3  75.0%\n"
       "  d4       d2d4        1  25.0%\n",
       0},
      {"--polyglot probe --moves 1.e4", after_e4, 0},
      {"probe 'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1'", after_e4, 0},
      // Castling rights are part of the key: the FEN's field counts (the key of 1. e4 with the
      // four castling values taken out).
      {"probe 'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b - - 0 1'",
       "no book moves for this position (polyglot key 0xf906b6fb2a90ee7f)\n", 1},
      {"probe --moves e4 e5 Nf3 Nc6 Bc4 Bc5",
       italian_key + ": 1 book move, weight 4\n  O-O      e1g1        4 100.0%\n", 0},
      {"tree --depth 2",
       "1. e4 {3, 75.0%}\n"
       "  1... c5 {6, 75.0%}\n"
       "  1... e5 {2, 25.0%}\n"
       "1. d4 {1, 25.0%}\n"
       "  1... d5 {1, 100.0%}\n",
       0},
      {"verify", "ok (polyglot book)\n", 0},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.args);
    const BookRun run = run_book_tool(dir, std::string("--book book.bin ") + c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
  BookRun run = run_book_tool(dir, "--book book.bin dump");
  EXPECT_EQ(run.status, 0);
  // Index, key, move, its squares, weight, learn.
  for (const std::string& line : {std::string(" 0x463b96181691fc9c 0x031c e2 e4 3 0\n"),
                                  std::string(" 0x463b96181691fc9c 0x02db d2 d4 1 0\n"),
                                  std::string(italian_text + 12) + " 0x0107 e1 h1 4 0\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 6);
  run = run_book_tool(dir, "stats --book book.bin");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.substr(0, run.out.find("moves per key")),
            "book file:      book.bin (polyglot)\n"
            "entries:        6\n"
            "distinct keys:  4\n");
  EXPECT_NE(run.out.find("total weight:   17\nfile size:      96 bytes\nwell-formed:    yes\n"),
            std::string::npos);
  // Merged with itself, every weight doubles; with a kestrum book, the formats are refused.
  run = run_book_tool(dir, "merge book.bin book.bin -o out.bin");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "out.bin: 6 entries (6 from book.bin, 6 from book.bin, 6 in both, their "
            "weights added)\n");
  std::vector<book::PolyglotEntry> doubled = entries;
  for (book::PolyglotEntry& e : doubled) e.weight = uint16_t(2 * e.weight);
  EXPECT_EQ(read_file(dir.file("out.bin")), test::polyglot_bytes(doubled));
  build_book(dir, THREE_FIRST_MOVES);
  for (const char* args :
       {"merge book.bin sbook.morvane -o out.bin", "merge sbook.morvane book.bin -o out.bin"}) {
    SCOPED_TRACE(args);
    run = run_book_tool(dir, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "kestrum-book: book file book.bin is a polyglot book and sbook.morvane a kestrum "
              "book: merge takes two books of one format\n");
  }
  // The output replaces only a book of the kind merged: not the user's games, nor a kestrum book.
  write_file(dir.file("games.pgn"), "[Event \"x\"]\n[Result \"1-0\"]\n\n1. e4 1-0\n\n");
  for (const char* out : {"games.pgn", "sbook.morvane"}) {
    SCOPED_TRACE(out);
    const std::string before = read_file(dir.file(out));
    run = run_book_tool(dir, std::string("merge book.bin book.bin -o ") + out);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string("kestrum-book: cannot write book file ") + out +
                           ": the file there is not a polyglot book, and only a book is replaced: "
                           "write the book under another name, or move the file away first\n");
    EXPECT_EQ(read_file(dir.file(out)), before);
  }
  run = run_book_tool(dir, "merge sbook.morvane sbook.morvane -o games.pgn");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("the file there is not a kestrum book"), std::string::npos);
}

TEST(KestrumBook, ReportsAMalformedPolyglotBook) {
  TempDir dir;
  std::vector<book::PolyglotEntry> entries = polyglot_fixture();
  std::swap(entries[0], entries[5]);
  write_file(dir.file("book.bin"), test::polyglot_bytes(entries));
  char below[160];
  std::snprintf(below, sizeof below,
                "polyglot book file book.bin is malformed: entry 1 (key 0x%016llx) is below entry "
                "0 (key 0x%016llx)\n",
                (unsigned long long)entries[1].key, (unsigned long long)entries[0].key);
  BookRun run = run_book_tool(dir, "--book book.bin --polyglot verify");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, below);
  // A probe finds the disorder on its path: the last entry's key is below the first's.
  run = run_book_tool(dir, "--book book.bin --polyglot probe");
  EXPECT_EQ(run.status, 1);
  std::snprintf(below, sizeof below,
                "kestrum-book: polyglot book file book.bin is malformed: entry 5 (key 0x%016llx) "
                "is below entry 0 (key 0x%016llx)\n",
                (unsigned long long)entries[5].key, (unsigned long long)entries[0].key);
  EXPECT_EQ(run.err, below);
  // Out of order, it no longer looks like a polyglot book.
  run = run_book_tool(dir, "--book book.bin probe");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.substr(run.err.find('\n') + 1),
            "kestrum-book: (if it is a polyglot book, --polyglot reads it as one)\n");
}

// A kestrum book is read as one, even where its bytes could pass for a polyglot book.
TEST(KestrumBook, AKestrumBookIsNotTakenForAPolyglotBook) {
  TempDir dir;
  // Eight records, 48 bytes: three entries' worth, with keys in order and moves that name moves
  // (e2e4 twice, from the bytes of the second and fifth keys) when read as polyglot entries.
  std::vector<BookRecord> records;
  for (const uint32_t key : {0x00000001u, 0x1c030000u, 0x20000000u, 0x30000000u, 0x40001c03u,
                             0x50500000u, 0x60000000u, 0x70000000u}) {
    records.push_back(BookRecord{key, 0x2337});
  }
  const std::string bytes = book_bytes(records);
  PolyglotBook as_polyglot;
  as_polyglot.view(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  ASSERT_EQ(check_polyglot_book(as_polyglot).kind, BookFaultKind::NONE);
  write_file(dir.file("sbook.morvane"), bytes);
  EXPECT_EQ(run_book_tool(dir, "verify").out, "ok\n");
  EXPECT_EQ(run_book_tool(dir, "--polyglot verify").out, "ok (polyglot book)\n");
}

// The "$ ..." lines of a transcript and the lines shown after each (command, output).
using Examples = std::vector<std::pair<std::string, std::string>>;

// The transcripts of the fenced blocks in the README's section that begins with heading.
Examples readme_examples(const std::string& readme, const std::string& heading) {
  const size_t begin = readme.find(heading);
  EXPECT_NE(begin, std::string::npos) << heading;
  if (begin == std::string::npos) return {};
  std::istringstream in(readme.substr(begin, readme.find("\n## ", begin + 1) - begin));
  Examples examples;
  bool in_block = false;
  bool in_transcript = false;  // a block that starts with no "$ " line shows commands only
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("```", 0) == 0) {
      in_block = !in_block;
      in_transcript = false;
    } else if (in_block && line.rfind("$ ", 0) == 0) {
      examples.emplace_back(line.substr(2), "");
      in_transcript = true;
    } else if (in_transcript) {
      examples.back().second += line + "\n";
    }
  }
  return examples;
}

// A line of a man page's example block as it reads on screen: the escapes the pages use there.
std::string unescape_roff(const std::string& line) {
  std::string text;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 == line.size()) {
      text += line[i];
    } else if (line.compare(i, 4, "\\(aq") == 0) {
      text += '\'';
      i += 3;
    } else if (line.compare(i, 4, "\\(dq") == 0) {
      text += '"';
      i += 3;
    } else {
      const char escaped = line[++i];
      if (escaped == '-') text += '-';
      if (escaped == 'e') text += '\\';
      EXPECT_TRUE(escaped == '-' || escaped == 'e' || escaped == '&') << line;
    }
  }
  return text;
}

// The transcripts of the .EX blocks of a man page; a block that starts with no "$ " line shows
// commands only.
Examples man_page_examples(const std::string& page) {
  std::istringstream in(page);
  Examples examples;
  bool in_block = false;
  bool in_transcript = false;
  for (std::string line; std::getline(in, line);) {
    if (line == ".EX" || line == ".EE") {
      in_block = line == ".EX";
      in_transcript = false;
    } else if (!in_block) {
      continue;
    } else if (line = unescape_roff(line); line.rfind("$ ", 0) == 0) {
      examples.emplace_back(line.substr(2), "");
      in_transcript = true;
    } else if (in_transcript) {
      examples.back().second += line + "\n";
    }
  }
  return examples;
}

// The examples of kestrum-book(1) and of the README's "Looking inside a book", on the book of
// the quick start: every "$ ..." line run by the shell in one directory that holds the example
// games, in order, and the lines shown after it (both output streams). The merge of two other
// books is left out.
TEST(KestrumBook, ManPageAndReadmeExamplesHold) {
  TempDir dir;
  build_book(dir, "../../examples/engine-300.pgn");
  std::filesystem::create_directory(dir.file("examples"));
  std::filesystem::copy_file(KESTRUM_TEST_DATA "/../../examples/engine-300.pgn",
                             dir.file("examples/engine-300.pgn"));
  Examples examples = man_page_examples(read_file(KESTRUM_TEST_DATA "/../../man/kestrum-book.1"));
  EXPECT_GE(examples.size(), 10u);
  const Examples readme =
      readme_examples(read_file(KESTRUM_TEST_DATA "/../../README.md"), "## Looking inside a book");
  EXPECT_GE(readme.size(), 1u);
  examples.insert(examples.end(), readme.begin(), readme.end());
  std::erase_if(examples,
                [](const auto& e) { return e.first.find("first/") != std::string::npos; });
  const std::string tool_dirs = std::filesystem::path(KESTRUM_BOOK_BIN).parent_path().string() +
                                ":" + std::filesystem::path(KESTRUM_BIN).parent_path().string();
  TempDir io;
  for (const auto& [command, shown] : examples) {
    SCOPED_TRACE(command);
    write_file(io.file("example.sh"), "PATH='" + tool_dirs + "':$PATH\n" + command + " 2>&1\n");
    const test::RunResult run =
        testing_support::run_program("/bin/sh", dir.path().string(), io.file("example.sh"), "");
    EXPECT_EQ(run.out, shown);
  }
}

}  // namespace
}  // namespace inspect
