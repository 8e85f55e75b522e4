// SPDX-License-Identifier: MIT
// Standard PGN reader, driven from text in memory through a real position: the trap fixtures
// give the moves of the same games in plain form, and small texts show how games are delimited,
// what ends a game, and where it parts from the pgn-extract pipeline on purpose.
#include "book/read/pgn_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "book/cells/cell_buffer.h"
#include "book/input/input_source.h"
#include "book/read/game_reader.h"
#include "book/read/recorder.h"
#include "book/same_cells.h"
#include "chess/position.h"

namespace {

using namespace std::string_literals;
using book::Cell;
using book::GameEnd;
using book::InputSource;
using book::PgnReader;
using book_test::same_cells;

std::string fixture(const char* name) {
  std::ifstream in(std::string(KESTRUM_TEST_DATA) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Collects every cell of a reading.
class CellList final : public book::CellSink {
 public:
  void add_cell(const Cell& cell) override { cells.push_back(cell); }
  std::vector<Cell> cells;
};

// What a reading gave: per game its weights, plies played and end; and all cells in order.
struct GameSeen {
  int32_t white, black;
  int plies;
  GameEnd end;
  bool operator==(const GameSeen&) const = default;
};
struct Seen {
  std::vector<GameSeen> games;
  std::vector<Cell> cells;
};

void PrintTo(const GameSeen& g, std::ostream* out) {
  *out << "{" << g.white << "," << g.black << " plies " << g.plies << " end " << int(g.end) << "}";
}

// Every game of the input, read by a PgnReader.
Seen read_pgn(InputSource& input) {
  PgnReader reader(input);
  chess::Position pos;
  CellList sink;
  book::MoveRecorder recorder(pos, sink);
  Seen seen;
  while (reader.read_result()) {
    const book::GameWeights w = reader.weights();
    const GameEnd end = reader.read_game_moves(recorder);
    seen.games.push_back({w.white_weight, w.black_weight, int(pos.ply), end});
  }
  seen.cells = sink.cells;
  return seen;
}

Seen read_pgn(const std::string& text) {
  InputSource input(text.data(), text.size());
  return read_pgn(input);
}

// Text of runs of one byte, each as long as wanted (2^31 bytes and more), between short texts:
// written into a pipe by a thread while a reader reads its other end, so that no test holds it.
struct Piece {
  std::string text;
  char fill;
  uint64_t count;
};

Seen read_pgn_streamed(const std::vector<Piece>& pieces) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
  std::thread writer([&] {
    std::string block(1 << 20, '\0');
    const auto put = [&](const char* p, size_t n) {
      for (; n > 0;) {
        const ssize_t written = write(ends[1], p, n);
        if (written <= 0) return;
        p += written;
        n -= size_t(written);
      }
    };
    for (const Piece& piece : pieces) {
      put(piece.text.data(), piece.text.size());
      std::fill(block.begin(), block.end(), piece.fill);
      for (uint64_t left = piece.count; left > 0;) {
        const size_t n = size_t(std::min<uint64_t>(left, block.size()));
        put(block.data(), n);
        left -= n;
      }
    }
    close(ends[1]);
  });
  InputSource input(ends[0]);
  const Seen seen = read_pgn(input);
  writer.join();
  close(ends[0]);
  return seen;
}

Seen read_default(const std::string& text) {
  InputSource input(text.data(), text.size());
  book::GameReader reader(input);
  chess::Position pos;
  CellList sink;
  book::MoveRecorder recorder(pos, sink);
  Seen seen;
  while (reader.read_result()) {
    reader.read_game_moves(recorder);
    seen.games.push_back({reader.weights().white_weight, reader.weights().black_weight,
                          int(pos.ply), GameEnd::RESULT_MARKER});
  }
  seen.cells = sink.cells;
  return seen;
}

// Every trap fixture holds the same four games (each result, two of more than 70 plies); read in
// standard mode they give the cells that the default reader gives for their plain export.
TEST(PgnReader, EveryTrapGivesTheMovesOfThePlainExport) {
  const Seen plain = read_default(fixture("pgn_plain_export.pgn"));
  ASSERT_EQ(plain.games.size(), 4u);
  ASSERT_EQ(plain.cells.size(), 137u);
  EXPECT_TRUE(same_cells(read_pgn(fixture("pgn_plain_export.pgn")).cells, plain.cells));
  const char* const FIXTURES[] = {
      "pgn_clock_comments_after_every_move.pgn",
      "pgn_comments_between_moves.pgn",
      "pgn_crlf_line_ends.pgn",
      "pgn_escape_lines.pgn",
      "pgn_lone_cr_line_ends.pgn",
      "pgn_move_numbers_in_every_form.pgn",
      "pgn_nags_and_glyphs.pgn",
      "pgn_nested_variations.pgn",
      "pgn_tag_values_with_dots_and_quotes.pgn",
      "pgn_utf8_bom.pgn",
      "semicolon_comments.pgn",
  };
  for (const char* name : FIXTURES) {
    SCOPED_TRACE(name);
    const Seen seen = read_pgn(fixture(name));
    ASSERT_EQ(seen.games.size(), 4u);
    EXPECT_EQ(seen.games[0].end, GameEnd::LAST_PLY);
    EXPECT_EQ(seen.games[1].end, GameEnd::RESULT_MARKER);
    EXPECT_TRUE(same_cells(seen.cells, plain.cells));
  }
  // The set-up games are passed over; the three others are games 1 to 3 of the plain export.
  const Seen set_up = read_pgn(fixture("pgn_set_up_games.pgn"));
  ASSERT_EQ(set_up.games.size(), 3u);
  EXPECT_EQ(set_up.cells.size(), plain.cells.size());
}

TEST(PgnReader, GamesEndAndAreDelimitedByTheirText) {
  const std::string tags_won = "[Event \"x\"]\n[Result \"1-0\"]\n\n";
  const std::string tags_lost = "[Event \"y\"]\n[Result \"0-1\"]\n\n";
  constexpr GameEnd MARKER = GameEnd::RESULT_MARKER;
  struct Case {
    std::string text;
    std::vector<GameSeen> games;
  };
  const Case CASES[] = {
      // An illegal move ends the game; the moves before it count, and so does the game.
      {tags_won + "1. e4 e5 2. Ke3 Nc6 1-0\n" + tags_lost + "1. d4 0-1",
       {{2, 0, 2, GameEnd::ILLEGAL_MOVE}, {0, 2, 1, MARKER}}},
      // A game without its result marker ends at the next tag section.
      {tags_won + "1. e4 e5 2. Nf3\n\n" + tags_lost + "1. d4 d5 0-1",
       {{2, 0, 3, GameEnd::NEXT_TAGS}, {0, 2, 2, MARKER}}},
      {tags_won + "1. e4 e5", {{2, 0, 2, GameEnd::END_OF_INPUT}}},
      // Text after the result marker, moves included, belongs to no game.
      {tags_won + "1. e4 1-0 2. Nf3 Nc6 {[Event \"z\"]} 1-0\n" + tags_lost + "1. c4 0-1",
       {{2, 0, 1, MARKER}, {0, 2, 1, MARKER}}},
      // A variation left open is cut by the next tag section; a stray ')' is passed over.
      {tags_won + "1. e4 (1. d4 d5 2. c4\n" + tags_lost + "1. c4 ) e5 0-1",
       {{2, 0, 1, GameEnd::NEXT_TAGS}, {0, 2, 2, MARKER}}},
      // The Result tag need not be the last; several tags may share a line.
      {"[Result \"1/2-1/2\"] [Event \"a ] b \\\" c\"]\n[Site \"R. Result 0-1\"]\n1. e4 *",
       {{1, 1, 1, MARKER}}},
      // Results as the default reader takes them from the tag; none without a tag.
      {"[Result \"1/2\"]\n1. e4 1-0\n[Result \"0-1 (time)\"]\n1. e4 1-0\n[Event \"-\"]\n1. e4 *",
       {{1, 1, 1, MARKER}, {0, 2, 1, MARKER}, {0, 0, 1, MARKER}}},
      // SetUp "1" or any FEN tag passes the game over; SetUp "0" does not.
      {"[SetUp \"1\"]\n[Result \"1-0\"]\n1. e4 1-0\n[FEN \"8/8/8/8/8/8/8/8 w - - 0 1\"]\n1. e4 *\n"
       "[SetUp \"0\"]\n[Result \"0-1\"]\n1. d4 0-1",
       {{0, 2, 1, MARKER}}},
      // A token too long for a move ends the game, and reading goes on after it.
      {tags_won + "1. e4 " + std::string(300, 'e') + " 2. d4 1-0\n" + tags_lost + "1. c4 0-1",
       {{2, 0, 1, GameEnd::ILLEGAL_MOVE}, {0, 2, 1, MARKER}}},
      // So does a run of digits longer than a token with a move glued to it.
      {tags_won + "1. e4 " + std::string(200, '4') + "f6 2. d4 1-0\n" + tags_lost + "1. c4 0-1",
       {{2, 0, 1, GameEnd::ILLEGAL_MOVE}, {0, 2, 1, MARKER}}},
      // Input that ends inside a comment, a variation or a tag.
      {tags_won + "1. e4 { e5", {{2, 0, 1, GameEnd::UNCLOSED_COMMENT}}},
      {tags_won + "1. e4 ( e5", {{2, 0, 1, GameEnd::END_OF_INPUT}}},
      {tags_won + "1. e4 1-0 [Result \"0", {{2, 0, 1, MARKER}, {0, 0, 0, GameEnd::END_OF_INPUT}}},
      {"", {}},
      {"1. e4 e5 1-0 { no tags, no game }", {}},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(read_pgn(c.text).games, c.games);
  }
}

// Counts of input length stay sound past 2^31: a move number of that many digits (whose count
// once wrapped negative and wrote before the token) and variations nested that deep (whose depth
// once overflowed).
TEST(PgnReader, RunsLongerThanAnIntAreCountedSoundly) {
#ifndef NDEBUG
  GTEST_SKIP() << "2 GiB through a pipe takes too long unoptimised; optimised builds read it";
#endif
  const std::string tags_won = "[Event \"x\"]\n[Result \"1-0\"]\n\n";
  const std::string tags_lost = "\n[Event \"y\"]\n[Result \"0-1\"]\n\n1. d4 0-1\n";
  constexpr uint64_t LONG = (uint64_t(1) << 31) + 16;
  struct Case {
    const char* what;
    std::vector<Piece> pieces;
    std::vector<GameSeen> games;
  };
  const Case CASES[] = {
      {"move number",
       {{tags_won + "1. e4 ", '1', LONG}, {". e5 1-0" + tags_lost, 0, 0}},
       {{2, 0, 2, GameEnd::RESULT_MARKER}, {0, 2, 1, GameEnd::RESULT_MARKER}}},
      // One ')' closes only the innermost of the variations: the game's text runs to the end.
      {"nested variations",
       {{tags_won + "1. e4 ", '(', LONG}, {") e5 1-0", 0, 0}},
       {{2, 0, 1, GameEnd::END_OF_INPUT}}},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_pgn_streamed(c.pieces).games, c.games);
  }
}

// A comment never closed runs to the end of the input, tag sections after blank lines included,
// as pgn-extract reads it; the game in whose text (or after whose end) it opens ends by it, and
// the line of its '{' and the tag sections it swallowed are told. Read from memory and through a
// pipe, where the comment runs over several blocks.
TEST(PgnReader, UnclosedCommentIsToldWithTheGamesItSwallowed) {
  const std::string tags = "[Event \"x\"]\n[Result \"1-0\"]\n\n";
  std::string swallowed;
  for (int i = 0; i < 3; ++i) swallowed += "\n\n" + tags + "1. d4 d5 1-0";
  std::string long_swallowed;
  while (long_swallowed.size() < 3 * InputSource::BLOCK_SIZE) long_swallowed += swallowed;
  const std::string set_up = "[SetUp \"1\"]\n[FEN \"8/8/8/8/8/8/8/K6k w - - 0 1\"]\n\n";
  struct Case {
    const char* what;
    std::string text;
    size_t games;       // read
    bool in_game;       // the comment ends a game, else the search for one
    uint64_t line;      // of the '{'
    uint64_t sections;  // swallowed
  };
  const Case CASES[] = {
      {"in the moves", tags + "1. e4 {a note\ne5 1-0" + swallowed, 1, true, 4, 3},
      {"after the result", tags + "1. e4 e5 1-0 {" + swallowed, 1, true, 4, 3},
      {"in a variation", tags + "1. e4 (1. d4 {x) 1-0" + swallowed, 1, true, 4, 3},
      {"CR LF, no section", "[Result \"1-0\"]\r\n\r\n1. e4 {\r\n1. d4 1-0\r\n", 1, true, 3, 0},
      {"before the first game", "{ a header\n" + swallowed, 0, false, 1, 3},
      {"in a set-up game", tags + "1. e4 1-0\n\n" + set_up + "1. Kb1 {" + swallowed, 1, false, 9,
       3},
      // Two tags a section.
      {"over several blocks", tags + "1. e4 e5 1-0\n{" + long_swallowed, 1, true, 5,
       uint64_t(std::count(long_swallowed.begin(), long_swallowed.end(), '[')) / 2},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    const uint64_t open_at = c.text.find('{');
    for (const bool piped : {false, true}) {
      SCOPED_TRACE(piped ? "through a pipe" : "from memory");
      int ends[2] = {-1, -1};
      std::thread writer;
      std::unique_ptr<InputSource> input;
      if (piped) {
        ASSERT_EQ(pipe(ends), 0);
        writer = std::thread([&] {
          for (size_t at = 0; at < c.text.size();) {
            const ssize_t n = write(ends[1], c.text.data() + at, c.text.size() - at);
            if (n <= 0) break;
            at += size_t(n);
          }
          close(ends[1]);
        });
        input = std::make_unique<InputSource>(ends[0]);
      } else {
        input = std::make_unique<InputSource>(c.text.data(), c.text.size());
      }
      PgnReader reader(*input);
      chess::Position pos;
      CellList sink;
      book::MoveRecorder recorder(pos, sink);
      size_t games = 0;
      book::GameEndInfo told;
      while (reader.read_result()) {
        ++games;
        told = reader.end_info();
        reader.read_game_moves(recorder);
        told = reader.end_info();
      }
      if (!c.in_game) {
        ASSERT_EQ(reader.passed_over().count[2], 1u);
        told = reader.passed_over().first[2];
      }
      if (piped) {
        writer.join();
        close(ends[0]);
      }
      EXPECT_EQ(games, c.games);
      EXPECT_EQ(told.cause, GameEnd::UNCLOSED_COMMENT);
      EXPECT_STREQ(told.token, "{");
      EXPECT_EQ(told.offset, open_at);
      EXPECT_EQ(told.line != 0 ? told.line : input->line_number(told.offset), c.line);
      EXPECT_EQ(told.swallowed, c.sections);
    }
  }
}

// A game of another variant than standard chess is passed over and counted by cause, with the
// first of each cause: a set-up game is one whatever its variant.
TEST(PgnReader, GamesOfOtherVariantsArePassedOver) {
  const auto tagged = [](const std::string& variant, const std::string& more = "") {
    return "[Event \"e\"]\n[Variant \"" + variant + "\"]\n" + more +
           "[Result \"1-0\"]\n\n1. e4 1-0\n\n";
  };
  const std::string fen = "[SetUp \"1\"]\n[FEN \"8/8/8/8/8/8/8/K6k w - - 0 1\"]\n";
  const std::string text = tagged("Three-check") + tagged("Chess960", fen) + tagged("Atomic") +
                           tagged("Standard") + tagged("Chess960") + tagged("chess") +
                           tagged("NORMAL") + tagged("") + tagged("King of the Hill");
  EXPECT_EQ(read_pgn(text).games.size(), 4u);
  InputSource input(text.data(), text.size());
  PgnReader reader(input);
  ASSERT_EQ(reader.read_result(), 1);
  const book::PassedOver& passed = reader.passed_over();
  EXPECT_EQ(passed.count[0], 1u);
  EXPECT_EQ(passed.first[0].cause, GameEnd::SET_UP);
  EXPECT_STREQ(passed.first[0].token, "SetUp");
  EXPECT_EQ(passed.count[1], 2u);
  EXPECT_EQ(passed.first[1].cause, GameEnd::VARIANT);
  EXPECT_STREQ(passed.first[1].token, "Three-check");
  EXPECT_EQ(passed.first[1].offset, 0u);
  // Chess960 without a FEN is a variant; an empty name is no variant.
  EXPECT_EQ(reader.read_result(), 1);
  EXPECT_EQ(reader.passed_over().count[1], 1u);
  EXPECT_STREQ(reader.passed_over().first[1].token, "Chess960");
  EXPECT_EQ(reader.read_result(), 1);
  EXPECT_FALSE(reader.passed_over().any());
  EXPECT_EQ(reader.read_result(), 1);
  EXPECT_FALSE(reader.passed_over().any());
  EXPECT_EQ(reader.read_result(), 0);
  EXPECT_EQ(reader.passed_over().count[1], 1u);
  EXPECT_STREQ(reader.passed_over().first[1].token, "King of the Hill");
}

// A lower-case piece letter names its piece, never a pawn's move: "nf3" is Nf3 (the default reader
// plays f3); a b names the bishop only where no b-pawn move fits.
TEST(PgnReader, LowerCasePieceLettersNameTheirPiece) {
  const std::string tags = "[Result \"1-0\"]\n\n";
  const Seen lower = read_pgn(tags + "1. e4 e5 2. nf3 nc6 3. bb5 a6 4. bxc6 bxc6 5. qe2 *");
  const Seen upper = read_pgn(tags + "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Bxc6 bxc6 5. Qe2 *");
  ASSERT_EQ(upper.games, (std::vector<GameSeen>{{2, 0, 9, GameEnd::RESULT_MARKER}}));
  EXPECT_EQ(lower.games, upper.games);
  EXPECT_TRUE(same_cells(lower.cells, upper.cells));
  EXPECT_FALSE(same_cells(read_default(tags + "1. e4 e5 2. nf3 nc6 *").cells,
                          read_default(tags + "1. e4 e5 2. Nf3 Nc6 *").cells));
  // A piece that cannot make the move: the game ends there, its moves before it counted.
  EXPECT_EQ(read_pgn(tags + "1. e4 e5 2. nf4 Nc6 *").games,
            (std::vector<GameSeen>{{2, 0, 2, GameEnd::ILLEGAL_MOVE}}));
}

TEST(PgnReader, IllegalMoveIsReportedWithItsTokenAndOffset) {
  const std::string text =
      "[Result \"1-0\"]\n\n1. e4 e5\n2. Nf3 Nc6 3. Bb5 Ke7?! 4. Ke2 Ke8 5. O-O 1-0";
  InputSource input(text.data(), text.size());
  PgnReader reader(input);
  chess::Position pos;
  CellList sink;
  book::MoveRecorder recorder(pos, sink);
  ASSERT_EQ(reader.read_result(), 1);
  // Ke7 is legal here; 5. O-O is not, with the king moved.
  EXPECT_EQ(reader.read_game_moves(recorder), GameEnd::ILLEGAL_MOVE);
  EXPECT_STREQ(reader.end_info().token, "O-O");
  EXPECT_EQ(reader.end_info().offset, text.find("O-O"));
  EXPECT_EQ(input.line_number(reader.end_info().offset), 4u);
}

// Where --pgn and the pgn-extract pipeline part, as kestrum(1) lists them; each case is what the
// pipeline does not do.
TEST(PgnReader, PartsFromThePgnExtractPipelineWhereThatLosesMoves) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<GameSeen> games;
  };
  const Case CASES[] = {
      // pgn-extract drops a game with an illegal move (here one cut from its first moves).
      {"illegal move",
       "[Result \"0-1\"]\n\n6.f3 Bf5 7.d3 e5 0-1\n",
       {{0, 2, 1, GameEnd::ILLEGAL_MOVE}}},
      // The default reader in the pipeline plays on into the next game's Event tag.
      {"move text in a tag before the next Result tag",
       "[Event \"a\"]\n[Date \"2010.01.20\"]\n[Result \"0-1\"]\n\n1.e4 e5 0-1\n\n"
       "[Event \"1.d4 e5 Englund Gambit\"]\n[Date \"2010.01.20\"]\n[Result \"1-0\"]\n\n1.d4 e5 "
       "1-0\n",
       {{0, 2, 2, GameEnd::RESULT_MARKER}, {2, 0, 2, GameEnd::RESULT_MARKER}}},
      // pgn-extract reads a value holding bare quotes as the end of the tag section, making
      // an empty game of the tags before it and a game without tags of the rest.
      {"bare quotes in a tag value",
       "[Event \"0001\"]\n[White \"\"Learning with fun\"\"]\n[Result \"1-0\"]\n\n1.e4 e5 1-0\n",
       {{2, 0, 2, GameEnd::RESULT_MARKER}}},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_pgn(c.text).games, c.games);
  }
}

// Read through a pipe, the input crosses blocks of the input source: games read as from memory,
// and line numbers and the bytes kept from the previous block stay right.
TEST(PgnReader, InputAcrossBlocksReadsAsFromMemory) {
  std::string game = fixture("pgn_clock_comments_after_every_move.pgn");
  std::string text;
  while (text.size() < 3 * InputSource::BLOCK_SIZE) text += game;
  const Seen from_memory = read_pgn(text);

  char path[] = "/tmp/kestrum-pgn-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  InputSource input(fd);
  PgnReader reader(input);
  chess::Position pos;
  CellList sink;
  book::MoveRecorder recorder(pos, sink);
  size_t games = 0;
  uint64_t counted_to = 0, lines = 0;
  while (reader.read_result()) {
    reader.read_game_moves(recorder);
    ++games;
    // The '[' that opened this game's tags: its line, counted here and in the text.
    const uint64_t at = reader.tags_offset();
    lines += uint64_t(std::count(text.begin() + long(counted_to), text.begin() + long(at), '\n'));
    counted_to = at;
    ASSERT_GE(at, input.held_from());
    EXPECT_EQ(input.held_byte(at), '[');
    EXPECT_EQ(input.line_number(at), lines + 1);
  }
  close(fd);
  unlink(path);
  EXPECT_EQ(games, from_memory.games.size());
  EXPECT_TRUE(same_cells(sink.cells, from_memory.cells));
}

}  // namespace
