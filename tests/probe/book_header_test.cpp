// SPDX-License-Identifier: MIT
// Tests of the probe header kestrum/book.h against the builder and the toolbox: its keys, move
// decoding and book lookups must agree with theirs on every position of the example games.
#include <gtest/gtest.h>
#include <kestrum/book.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "book/output/book_format.h"
#include "chess/fen.h"
#include "chess/movetext.h"
#include "chess/position.h"
#include "chess/san.h"
#include "inspect/book_reader.h"
#include "inspect/book_walk.h"
#include "inspect/inspect_test_util.h"

namespace {

using inspect::test::book_bytes;
using inspect::test::read_file;
using inspect::test::TempDir;
using inspect::test::write_file;

const char* EXAMPLE_GAMES = KESTRUM_TEST_DATA "/../../examples/engine-300.pgn";

// The header's board description of pos.
kestrum::Board board_of(const chess::Position& pos) {
  kestrum::Board board;
  for (int rank = 0; rank < 8; ++rank) {
    for (int file = 0; file < 8; ++file) {
      const int piece = pos.board[chess::make_square(file, rank)];
      if (piece == chess::EMPTY) continue;
      board.squares[kestrum::square_of(file, rank)] =
          uint8_t(chess::piece_kind(piece) | (chess::piece_colour(piece) == chess::BLACK ? 8 : 0));
    }
  }
  board.black_to_move = pos.side_to_move == chess::BLACK;
  return board;
}

// The FEN of pos, as full-move 1: the number does not change the key.
std::string fen_of(const chess::Position& pos) {
  char fen[chess::FEN_SIZE];
  return chess::write_fen(pos, 1, fen);
}

bool is_move_number(const std::string& token) {
  return !token.empty() && token[0] >= '0' && token[0] <= '9' &&
         token.find('.') != std::string::npos;
}

// Calls visit(pos, list, count) on every position of the example games, from the initial one to
// the one before the last move, with the legal moves of the position; returns how many.
template <class Visit>
int for_each_position_of_the_example_games(Visit visit) {
  std::istringstream games(read_file(EXAMPLE_GAMES));
  chess::Position pos;
  int positions = 0;
  std::string line;
  while (std::getline(games, line)) {
    if (line.rfind("[Event ", 0) == 0) {
      EXPECT_TRUE(pos.load_fen(chess::START_FEN));
    }
    if (line.empty() || line[0] == '[') continue;
    std::istringstream words(line);
    for (std::string token; words >> token;) {
      if (is_move_number(token) || token == "1-0" || token == "0-1" || token == "1/2-1/2" ||
          token == "*") {
        continue;
      }
      chess::Move list[chess::MAX_MOVES];
      const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
      visit(pos, list, count);
      ++positions;
      const chess::Move* m = chess::parse_move(token.c_str(), list, count);
      if (!m) {
        ADD_FAILURE() << token << " is no move in " << fen_of(pos);
        return positions;
      }
      pos.make_move(*m);
    }
  }
  return positions;
}

TEST(BookHeader, KeyTableAndInitialKeyAreTheBuilders) {
  EXPECT_EQ(kestrum::KeyTable[0], 0x8c78407cu);
  EXPECT_EQ(kestrum::KeyTable[8], 0xd90adb71u);
  EXPECT_EQ(kestrum::KeyTable[767], 0x4200fcb7u);
  kestrum::Board board;
  ASSERT_EQ(
      kestrum::board_from_fen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", board),
      1);
  EXPECT_EQ(kestrum::position_key(board), 0x7a6d89edu);
  static_assert(kestrum::KeyTable[767] == 0x4200fcb7u, "the table is a compile-time constant");
}

TEST(BookHeader, FenFieldsThatAreNotWellFormedAreRefused) {
  const char* BAD[] = {
      "",
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR",      // no side to move
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x",    // unknown side
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR wb",   // side field too long
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP w",             // seven ranks
      "rnbqkbnr/pppppppp/8/8/8/8/8/PPPPPPPP/RNBQKBNR w",  // nine ranks
      "rnbqkbnr/ppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w",     // a rank of seven squares
      "rnbqkbnr/ppppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w",   // a rank of nine squares
      "rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w",    // a digit beyond 8
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNX w",    // unknown letter
  };
  for (const char* fen : BAD) {
    SCOPED_TRACE(fen);
    kestrum::Board board;
    EXPECT_EQ(kestrum::board_from_fen(fen, board), 0);
  }
}

// Every legal move of every position of the example games, from the first move to the last:
// the header's key is the builder's, its FEN reading gives the same board, and each move code
// that the builder writes decodes to the move that the toolbox prints.
TEST(BookHeader, KeysAndMoveCodesAgreeWithTheBuilderOnEveryPositionOfTheExampleGames) {
  int promotions = 0;
  int en_passant = 0;
  int castlings = 0;
  const int positions = for_each_position_of_the_example_games(
      [&](const chess::Position& pos, const chess::Move* list, int32_t count) {
        const std::string fen = fen_of(pos);
        SCOPED_TRACE(fen);
        const kestrum::Board board = board_of(pos);
        EXPECT_EQ(kestrum::position_key(board), pos.key());
        kestrum::Board from_fen;
        EXPECT_EQ(kestrum::board_from_fen(fen.c_str(), from_fen), 1);
        EXPECT_EQ(kestrum::position_key(from_fen), pos.key());
        for (int32_t i = 0; i < count; ++i) {
          char expected[chess::COORDINATE_SIZE];
          chess::move_to_coordinates(pos, list[i], expected);
          const uint16_t code = book::encode_move(list[i]);
          kestrum::BookMove decoded;
          EXPECT_EQ(kestrum::decode_move(code, board, decoded), 1);
          EXPECT_STREQ(decoded.uci, expected);
          EXPECT_EQ(decoded.code, code);
          promotions += decoded.promotion != 0;
          en_passant += chess::is_en_passant(list[i]);
          castlings += chess::is_castling(list[i]);
        }
      });
  // Every ply of the games (the sum of their PlyCount tags), and every kind of move code.
  EXPECT_EQ(positions, 28544);
  EXPECT_GT(promotions, 0);
  EXPECT_GT(en_passant, 0);
  EXPECT_GT(castlings, 0);
}

// The book that kestrum builds from the example games, probed by the header and by the toolbox's
// reader on every position of those games, and by kestrum-book probe on each distinct position
// with book moves: the same moves in the same order.
TEST(BookHeader, ProbesOfTheExampleBookAgreeWithTheToolboxOnEveryPositionOfTheGames) {
  TempDir dir;
  const testing_support::RunResult run =
      testing_support::run_program_on_file(KESTRUM_BIN, dir.path().string(), "", EXAMPLE_GAMES);
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string path = dir.file(book::BOOK_FILE_NAME);
  inspect::Book reference;
  ASSERT_EQ(reference.load(path.c_str()), inspect::LoadResult::OK);
  kestrum::Book book;
  ASSERT_EQ(book.open(path.c_str()), kestrum::OpenResult::OK);
  ASSERT_EQ(book.size(), reference.size());
  // The same bytes seen in place.
  const std::string bytes = read_file(path);
  kestrum::Book viewed;
  ASSERT_EQ(viewed.view(bytes.data(), bytes.size()), kestrum::OpenResult::OK);

  // What the header finds, as "uci code" lines, by FEN, for the positions to put to kestrum-book.
  std::map<std::string, std::string> found;
  std::map<std::string, std::string> not_found;
  std::set<uint32_t> keys_found;
  for_each_position_of_the_example_games(
      [&](chess::Position& pos, const chess::Move* list, int32_t count) {
        const std::string fen = fen_of(pos);
        SCOPED_TRACE(fen);
        std::vector<std::string> expected;
        for (const inspect::BookMove& bm :
             inspect::list_book_moves(reference, pos.key(), list, count)) {
          ASSERT_GE(bm.legal_index, 0);
          char text[chess::COORDINATE_SIZE];
          expected.push_back(chess::move_to_coordinates(pos, list[bm.legal_index], text));
        }
        kestrum::Board board;
        ASSERT_EQ(kestrum::board_from_fen(fen.c_str(), board), 1);
        std::string lines;
        for (const kestrum::Book* b : {&book, &viewed}) {
          kestrum::BookMove moves[kestrum::MAX_BOOK_MOVES];
          const size_t n = b->probe(board, moves, kestrum::MAX_BOOK_MOVES);
          std::vector<std::string> got;
          lines.clear();
          for (size_t i = 0; i < n; ++i) {
            got.push_back(moves[i].uci);
            char line[32];
            std::snprintf(line, sizeof line, "%s 0x%04x\n", moves[i].uci, moves[i].code);
            lines += line;
          }
          EXPECT_EQ(got, expected);
          uint16_t codes[kestrum::MAX_BOOK_MOVES];
          EXPECT_EQ(b->probe_key(pos.key(), codes, kestrum::MAX_BOOK_MOVES), n);
        }
        if (!expected.empty()) {
          found[fen] = lines;
          keys_found.insert(pos.key());
        } else if (not_found.size() < 20) {
          not_found[fen] = "";
        }
      });
  // Every key of the book is a position of the games.
  size_t records_found = 0;
  for (const uint32_t key : keys_found) records_found += reference.find(key).count;
  EXPECT_EQ(records_found, reference.size());

  // The tool itself on each distinct position with book moves, and on some without.
  found.insert(not_found.begin(), not_found.end());
  for (const auto& [fen, lines] : found) {
    SCOPED_TRACE(fen);
    const testing_support::RunResult probe = testing_support::run_program(
        KESTRUM_BOOK_BIN, dir.path().string(), "probe '" + fen + "'", "");
    EXPECT_EQ(probe.status, lines.empty() ? 1 : 0);
    // "  c5       c7c5   0x533f" without its SAN column, after the key line.
    std::istringstream out(probe.out);
    std::string line;
    std::getline(out, line);
    std::string tool_lines;
    while (std::getline(out, line)) {
      std::istringstream words(line);
      std::string san, uci, code;
      words >> san >> uci >> code;
      tool_lines += uci + " " + code + "\n";
    }
    EXPECT_EQ(tool_lines, lines);
  }
  EXPECT_GT(found.size(), 100u);
}

TEST(BookHeader, ProbeKeyReportsEveryRecordButWritesAtMostMax) {
  const std::string bytes =
      book_bytes({{5, 0x2337}, {7, 0x2236}, {7, 0x2337}, {7, 0x2b3f}, {9, 0x1501}});
  kestrum::Book book;
  ASSERT_EQ(book.view(bytes.data(), bytes.size()), kestrum::OpenResult::OK);
  uint16_t codes[2] = {0, 0};
  EXPECT_EQ(book.probe_key(7, codes, 2), 3u);
  EXPECT_EQ(codes[0], 0x2236);
  EXPECT_EQ(codes[1], 0x2337);
  for (uint32_t key : {0u, 4u, 6u, 8u, 10u}) EXPECT_EQ(book.probe_key(key, codes, 2), 0u);
  EXPECT_EQ(book.probe_key(5, codes, 2), 1u);
  EXPECT_EQ(book.probe_key(9, codes, 2), 1u);
}

TEST(BookHeader, BooksThatCannotBeUsedAreRefusedAndLeftEmpty) {
  TempDir dir;
  kestrum::Book book;
  errno = 0;
  EXPECT_EQ(book.open(dir.file("missing").c_str()), kestrum::OpenResult::CANNOT_OPEN);
  EXPECT_EQ(errno, ENOENT);
  // Files that are no book are refused before anything is read from them: a FIFO that no one
  // writes to would block a plain open for ever, /dev/zero never ends, and big files (sparse,
  // taking no room on the disk) would not fit into memory.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const auto sparse = [&](const char* name, uint64_t size) {
    const std::string path = dir.file(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(ftruncate(fileno(f), off_t(size)), 0);
    std::fclose(f);
    return path;
  };
  struct Refusal {
    std::string path;
    kestrum::OpenResult result;
  };
  const Refusal REFUSALS[] = {
      {dir.path().string(), kestrum::OpenResult::NOT_A_FILE},
      {dir.file("fifo"), kestrum::OpenResult::NOT_A_FILE},
      {"/dev/zero", kestrum::OpenResult::NOT_A_FILE},
      {sparse("limit+6", kestrum::MAX_OPEN_SIZE + 6), kestrum::OpenResult::TOO_LARGE},
      {sparse("3.9GiB", uint64_t(39) * (uint64_t(1) << 30) / 10), kestrum::OpenResult::TOO_LARGE},
      {sparse("5GiB", uint64_t(5) << 30), kestrum::OpenResult::TOO_LARGE},
  };
  for (const Refusal& r : REFUSALS) {
    SCOPED_TRACE(r.path);
    const std::string good = book_bytes({{1, 0x2337}});
    ASSERT_EQ(book.view(good.data(), good.size()), kestrum::OpenResult::OK);
    EXPECT_EQ(book.open(r.path.c_str()), r.result);
    EXPECT_EQ(book.size(), 0u);
  }

  using kestrum::Malformation;
  struct Case {
    const char* what;
    std::string bytes;
    Malformation fault;
    size_t record;
  };
  const Case CASES[] = {
      {"a partial record", book_bytes({{1, 0x2337}, {0, 0x2337}}) + "abc",
       Malformation::INCOMPLETE_RECORD, 2},
      {"keys out of order", book_bytes({{2, 0x2337}, {1, 0x2337}}), Malformation::OUT_OF_ORDER, 1},
      {"move codes out of order", book_bytes({{1, 0x2337}, {1, 0x2236}}),
       Malformation::OUT_OF_ORDER, 1},
      {"a repeated record", book_bytes({{1, 0x2337}, {1, 0x2337}}), Malformation::OUT_OF_ORDER, 1},
      {"a from square off the board", book_bytes({{1, 0x2337}, {2, 0x6337}}),
       Malformation::BAD_MOVE_CODE, 1},
      {"a to square off the board", book_bytes({{1, 0x63ff}}), Malformation::BAD_MOVE_CODE, 0},
      {"a move to its own square", book_bytes({{1, 0x2337}, {1, 0x2a2a}}),
       Malformation::BAD_MOVE_CODE, 1},
      {"a castling code of a1", book_bytes({{1, 0x1503}}), Malformation::BAD_MOVE_CODE, 0},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("book"), c.bytes);
    EXPECT_EQ(book.open(dir.file("book").c_str()), kestrum::OpenResult::MALFORMED);
    EXPECT_EQ(book.size(), 0u);
    EXPECT_EQ(book.fault().kind, c.fault);
    EXPECT_EQ(book.fault().record, c.record);
    EXPECT_EQ(book.view(c.bytes.data(), c.bytes.size()), kestrum::OpenResult::MALFORMED);
    EXPECT_EQ(book.size(), 0u);
    EXPECT_EQ(book.fault().kind, c.fault);
    EXPECT_EQ(book.fault().record, c.record);
  }
  // A queen's promotion puts the low byte on the from square: e7e8=Q and, for black, e2e1=Q.
  const std::string promotions = book_bytes({{1, 0x2323}, {1, 0x5555}});
  EXPECT_EQ(book.view(promotions.data(), promotions.size()), kestrum::OpenResult::OK);
  EXPECT_EQ(book.fault().kind, Malformation::NONE);
  write_file(dir.file("empty"), "");
  EXPECT_EQ(book.open(dir.file("empty").c_str()), kestrum::OpenResult::OK);
  EXPECT_EQ(book.size(), 0u);
}

// Decoding by the piece on the from square; the example games cover the codes a book holds, these
// the codes no book holds.
TEST(BookHeader, CodesThatNameNoSquaresOnTheBoardDoNotDecode) {
  struct Case {
    uint16_t code;
    const char* uci;  // nullptr: does not decode
  };
  const Case CASES[] = {
      {0x2337, "e2e4"},  {0x5555, "e7e8q"}, {0x5537, "e7e8n"}, {0x1501, "e1g1"},  {0x1502, "e1c1"},
      {0x0000, nullptr}, {0x1425, nullptr}, {0x2313, nullptr}, {0x2350, nullptr}, {0x2363, nullptr},
      {0x1503, nullptr}, {0x555f, nullptr},  // a pawn on the 7th rank that does not promote
      {0x552d, nullptr},                     // a promotion shifted by five ranks
      {0x2a2a, nullptr},                     // b3b3: an empty square, to itself
      {0x1c1c, nullptr},                     // h1h1: the rook to its own square
      {0x3d37, nullptr},                     // a5e4: from an empty square
      {0x5b5c, nullptr},                     // a8b8: the king of the side not to move
  };
  kestrum::Board board;
  ASSERT_EQ(kestrum::board_from_fen("k7/4P3/8/8/8/8/4P3/4K2R w", board), 1);
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.code);
    kestrum::BookMove move;
    ASSERT_EQ(kestrum::decode_move(c.code, board, move), c.uci ? 1 : 0);
    if (c.uci) {
      EXPECT_STREQ(move.uci, c.uci);
    }
  }
  kestrum::BookMove move;
  ASSERT_EQ(kestrum::decode_move(0x5555, board, move), 1);
  EXPECT_EQ(move.from, kestrum::square_of(4, 6));
  EXPECT_EQ(move.to, kestrum::square_of(4, 7));
  EXPECT_EQ(move.promotion, 'q');
}

}  // namespace
