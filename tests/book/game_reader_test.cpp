// SPDX-License-Identifier: MIT
// Game reader and move recorder, driven from text in memory through a real position into a cell
// buffer whose reports are kept: result tags, tokens, the ply limit and the cells they give.
#include "book/read/game_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "book/cells/cell_buffer.h"
#include "book/input/input_source.h"
#include "book/memory_report.h"
#include "book/output/book_format.h"
#include "book/read/buffer_sink.h"
#include "book/read/recorder.h"
#include "book/run/book_build.h"
#include "chess/position.h"

namespace {

using namespace std::string_literals;
using book::Cell;
using book::GameReader;
using book::InputSource;
using book_test::MemoryReport;

constexpr uint32_t INITIAL_KEY = 0x7a6d89ed;

std::string fixture(const char* name) {
  std::ifstream in(std::string(KESTRUM_TEST_DATA) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One run over `text`, read game by game through the build that the driver runs, with its
// reports kept.
struct Reading {
  explicit Reading(std::string pgn, uint32_t capacity = 10000,
                   book::MergeListener* listener = nullptr)
      : text(std::move(pgn)),
        input(text.data(), text.size()),
        reader(input),
        build(report.file(), listener),
        pos(build.position()),
        buffer(build.buffer()),
        counters(build.counters()) {
    EXPECT_TRUE(build.allocate(capacity));
  }

  // One game: its result tag and its moves. Returns false when no result tag was left.
  bool read_game() { return build.read_game(reader); }
  void read_all() { build.read_games(input); }
  std::vector<Cell> cells() const {
    return std::vector<Cell>(buffer.cells(), buffer.cells() + buffer.cell_count());
  }
  // What the driver does at the end of the input, giving the book's cells.
  void finish() { build.finish(); }
  // The book's records as hex, one group of key and move code bytes per record.
  std::string book_hex() const {
    std::string hex;
    char digits[3];
    for (const Cell& c : cells()) {
      unsigned char record[book::BOOK_RECORD_SIZE];
      book::encode_book_record(c, record);
      if (!hex.empty()) hex += ' ';
      for (int i = 0; i < book::BOOK_RECORD_SIZE; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", record[i]);
        hex += digits;
        if (i == 3) hex += ' ';
      }
    }
    return hex;
  }

  std::string text;
  InputSource input;
  GameReader reader;
  MemoryReport report;
  book::BookBuild build;
  chess::Position& pos;
  const book::CellBuffer& buffer;
  const book::RunCounters& counters;
};

TEST(GameReader, ResultTagSetsTheWeights) {
  struct Case {
    std::string text;
    int found;
    int32_t white, black;
  };
  const Case CASES[] = {
      {R"([Result "1-0"])", 1, 2, 0},
      {R"([Result "0-1"])", 1, 0, 2},
      {R"([Result "1/2-1/2"])", 1, 1, 1},
      {R"([Result "*"])", 1, 0, 0},
      // Input or line ending within the three characters cuts the result short.
      {R"([Result "1-)", 1, 0, 0},
      {"[Result \"1\n-0\"]", 1, 0, 0},
      {R"([Result     "0-1"])", 1, 0, 2},
      {R"([Result"0-1"])", 1, 0, 2},
      // Whatever follows the spaces is dropped: without quotes the result loses its first
      // character, and a line end is dropped like a quote.
      {R"([Result 1-0])", 1, 0, 0},
      {R"([Result '1-0'])", 1, 2, 0},
      {"[Result\n\"1-0\"]", 1, 0, 0},
      // The word counts wherever it stands, here inside another tag's value.
      {"[Event \"Result\"]\n[Result \"1-0\"]", 1, 0, 0},
      {"\x80\xff\0[Event \"\xff\0\"]\n[Result \"0-1\"]"s, 1, 0, 2},
      {R"([Result ")", 0, 0, 0},
      {"[Result", 0, 0, 0},
      {"[Resul", 0, 0, 0},
      {R"([Resulx "1-0"])", 0, 0, 0},
      {R"([result "1-0"])", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    InputSource input(c.text.data(), c.text.size());
    GameReader reader(input);
    EXPECT_EQ(reader.read_result(), c.found);
    EXPECT_EQ(reader.weights().white_weight, c.white);
    EXPECT_EQ(reader.weights().black_weight, c.black);
  }
}

TEST(GameReader, AnROnTheSameLineShortlyBeforeTheResultTagHidesIt) {
  struct Case {
    std::string text;
    int found;
    int32_t white;
  };
  const Case CASES[] = {
      {R"(R [Result "1-0"])", 0, 0}, {R"([Black "R"][Result "1-0"])", 0, 0},
      {R"(RResult "1-0")", 0, 0},    {"R [Result \"0-1\"]\n[Result \"1-0\"]", 1, 2},
      {"R\n[Result \"1-0\"]", 1, 2}, {R"(R    [Result "1-0"])", 1, 2},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    InputSource input(c.text.data(), c.text.size());
    GameReader reader(input);
    EXPECT_EQ(reader.read_result(), c.found);
    EXPECT_EQ(reader.weights().white_weight, c.white);
  }
}

TEST(GameReader, EachResultScoresItsSides) {
  struct Case {
    const char* result;
    // Plies whose moves are recorded, and their weight.
    std::vector<int> plies;
    uint16_t weight;
  };
  const Case CASES[] = {
      {"1-0", {0, 2}, 2},
      {"0-1", {1, 3}, 2},
      {"1/2-1/2", {0, 1, 2, 3}, 1},
      {"*", {}, 0},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.result);
    Reading run("[Result \""s + c.result + "\"]\n\n1. e4 e5 2. Nf3 Nc6 " + c.result + "\n");
    run.read_all();
    EXPECT_EQ(run.counters.game_count, 1);
    // Every game is played up to its result marker, scored or not.
    EXPECT_EQ(run.pos.ply, 4);
    EXPECT_EQ(run.counters.position_count, int32_t(c.plies.size()));
    const std::vector<Cell> cells = run.cells();
    ASSERT_EQ(cells.size(), c.plies.size());
    const uint16_t codes[] = {0x2337, 0x5541, 0x1b2e, 0x5c49};
    for (size_t i = 0; i < cells.size(); ++i) {
      SCOPED_TRACE(i);
      const int ply = c.plies[i];
      // The key of the position in which the move was chosen.
      EXPECT_EQ(cells[i].key, run.pos.history[ply].key);
      EXPECT_EQ(cells[i].move_code, codes[ply]);
      EXPECT_EQ(cells[i].weight, c.weight);
    }
  }
}

TEST(GameReader, UnscoredGameAfterAWonGameRecordsNothing) {
  Reading run("[Result \"1-0\"]\n\n1. e4 1-0\n\n[Result \"*\"]\n\n1. d4 d5 *\n");
  run.read_all();
  EXPECT_EQ(run.counters.game_count, 2);
  EXPECT_EQ(run.pos.ply, 2);
  EXPECT_EQ(run.counters.position_count, 1);
}

TEST(GameReader, FirstMoveIsRecordedWithTheInitialKey) {
  Reading run("[Result \"1-0\"]\n\n1. e4 1-0\n");
  run.read_all();
  const std::vector<Cell> cells = run.cells();
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0].key, INITIAL_KEY);
  EXPECT_EQ(cells[0].move_code, 0x2337);
  EXPECT_EQ(cells[0].weight, 2);
}

TEST(GameReader, TokensOfTheMoveText) {
  struct Case {
    const char* name;
    std::string moves;
    int plies;
  };
  const std::string e4_127 = "e4" + std::string(125, '!');
  const std::string e4_128 = "e4" + std::string(126, '!');
  const Case CASES[] = {
      {"numbers with or without a space", "1.e4 e5 2. Nf3 Nc6 3.Bb5", 5},
      {"moves without numbers", "e4 e5 Nf3 Nc6", 0},
      {"the '.' search runs on to the next number", "e4 e5 Nf3 2. Nc3 d5", 2},
      {"result marker in black's place", "1. e4 e5 2. Nf3 1/2-1/2 3. d4", 3},
      {"result marker after black's move is passed over", "1. e4 e5 1/2-1/2 2. Nf3", 3},
      {"comment", "1. e4 {best by test} e5", 1},
      {"black numbering after a comment", "1. e4 1... e5", 1},
      {"black numbering in white's place", "1. e4 e5 2... Nc6", 2},
      {"'[' before black's token", "1. e4 [e5 2. d4", 1},
      {"'[' before white's token", "1. [e4 e5", 2},
      {"input ends after '.'", "1. e4 e5 2.", 2},
      {"input ends after '.' and a space", "1. e4 e5 2. ", 2},
      {"input ends inside white's token", "1. e4 e5 2. Nf3", 3},
      {"input ends inside black's token", "1. e4 e5", 2},
      {"illegal move", "1. e4 e4", 1},
      {"ambiguous move", "1. Nf3 a6 2. Nc3 a5 3. Nd4 h6 4. Nb5", 6},
      // Only space and line end separate: a tab or a carriage return stays in its token, where
      // the parser passes over it after the destination, and takes the last rank digit.
      {"tab between two moves", "1. e4\te5 2. d4", 0},
      {"tab before a move number", "1. e4 e5\t2. Nf3", 1},
      {"tab before a move", "1.\te4 e5", 2},
      {"carriage return after moves", "1. e4\r\ne5\r\n2. Nf3\r", 3},
      {"carriage return after a move number", "1.\r\ne4 e5", 0},
      {"127 characters", "1. " + e4_127 + " e5", 2},
      {"128 characters", "1. " + e4_128 + " e5", 0},
      {"128 characters for black", "1. e4 " + e4_128 + " 2. d4", 1},
      {"bytes above 127 in tokens",
       "1. \xff"
       "e4\x80 \xff"
       "e5 2. Nf3",
       3},
      {"bytes above 127 and NUL in passing", "1. e4 e5 \xff\0\x80\x1a junk 2. Nf3"s, 3},
      // A NUL ends a token's move, whether the token is cut by the scan of 16 bytes or byte by
      // byte: the move after it is not taken for the token's.
      {"NUL inside a token", "1. e4\0e5 e5 2. Nf3 Nc6 3. Bb5 a6"s, 6},
      {"NUL inside a token at the end", "1. e4 e5 2. Nf3\0Nc3"s, 3},
      {"NUL beginning a token", "1. \0e4 e5 2. Nf3 Nc6 3. Bb5 a6"s, 0},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    Reading run("[Result \"1/2-1/2\"]\n\n" + c.moves);
    ASSERT_TRUE(run.read_game());
    EXPECT_EQ(run.pos.ply, c.plies);
    // A draw scores every move played, and nothing else.
    EXPECT_EQ(run.counters.position_count, c.plies);
    EXPECT_EQ(run.buffer.cell_count(), uint32_t(c.plies));
    EXPECT_FALSE(run.read_game());
  }
}

TEST(GameReader, OverlongTokenIsConsumedUpToItsSeparator) {
  // Were reading to stop after 127 characters, the rest would show a result tag to the scan.
  const std::string token = "e4" + std::string(200, '!') + "[Result\"1-0\"]";
  Reading run("[Result \"1/2-1/2\"]\n\n1. " + token + "\ne5 2. d4\n");
  ASSERT_TRUE(run.read_game());
  EXPECT_EQ(run.pos.ply, 0);
  EXPECT_FALSE(run.read_game());
}

TEST(GameReader, ResultWordInsideCommentStartsAGame) {
  Reading run(R"([Result "0-1"]

1. e4 e5 2. Nf3 {a Result "1-0" after 1. d4 d5 was likely} Nc6 0-1
)");
  run.read_all();
  EXPECT_EQ(run.counters.game_count, 2);
  // Black's e5 from the game, then white's d4 from the comment, scored by the comment's result.
  const std::vector<Cell> cells = run.cells();
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].move_code, 0x5541);
  EXPECT_EQ(cells[1].key, INITIAL_KEY);
  EXPECT_EQ(cells[1].move_code, 0x2236);
  EXPECT_EQ(cells[1].weight, 2);
  EXPECT_EQ(run.pos.ply, 2);
}

TEST(GameReader, GameEndsAfterSeventyPlies) {
  Reading run(fixture("draw_longer_than_70_plies.pgn"));
  ASSERT_TRUE(run.read_game());
  EXPECT_EQ(run.pos.ply, book::PLY_LIMIT);
  EXPECT_EQ(run.counters.position_count, 70);
  EXPECT_EQ(run.buffer.cell_count(), 70u);

  // The rest of the long game is passed over; the next game is read from its start.
  ASSERT_TRUE(run.read_game());
  EXPECT_EQ(run.reader.weights().white_weight, 2);
  EXPECT_EQ(run.pos.ply, 65);
  EXPECT_EQ(run.counters.position_count, 70 + 33);
  EXPECT_EQ(run.cells()[70].key, INITIAL_KEY);
  EXPECT_FALSE(run.read_game());
}

TEST(GameReader, CarriageReturnAfterAMoveNumberEndsTheGame) {
  // In both games of the fixture "15." is the first move number that ends a line; with CRLF
  // line ends its token is the lone carriage return.
  std::string text;
  for (const char c : fixture("draw_longer_than_70_plies.pgn")) {
    if (c == '\n') text += '\r';
    text += c;
  }
  Reading run(text);
  ASSERT_TRUE(run.read_game());
  EXPECT_EQ(run.pos.ply, 28);
  EXPECT_EQ(run.reader.weights().black_weight, 1);
  ASSERT_TRUE(run.read_game());
  EXPECT_EQ(run.pos.ply, 28);
  EXPECT_EQ(run.counters.position_count, 28 + 14);
  EXPECT_FALSE(run.read_game());
}

TEST(GameReader, TokenThatNamesNoMoveChangesNothing) {
  const char* const TOKENS[] = {"e5", "Ke2", "O-O", "", "1-0", "{comment}", "Nf"};
  for (const char* token : TOKENS) {
    SCOPED_TRACE(token);
    MemoryReport report;
    book::CellBuffer buffer(report.file());
    ASSERT_TRUE(buffer.allocate(1000));
    book::RunCounters counters;
    chess::Position pos;
    ASSERT_TRUE(pos.load_fen(chess::START_FEN));
    book::BufferSink sink(buffer, counters);
    book::MoveRecorder recorder(pos, sink);
    EXPECT_EQ(recorder.record_move(token, book::GameWeights{1, 1}), 0);
    EXPECT_EQ(pos.ply, 0);
    EXPECT_EQ(pos.key(), INITIAL_KEY);
    EXPECT_EQ(counters.position_count, 0);
    EXPECT_EQ(buffer.cell_count(), 0u);
    // And the position still plays on.
    EXPECT_EQ(recorder.record_move("e4", book::GameWeights{1, 1}), 1);
  }
}

// Notes the ply of the run's position whenever a merge starts or finishes.
struct PlyAtMerge : book::MergeListener {
  void merge_started() override { started_at.push_back(pos->ply); }
  void merge_finished() override { finished_at.push_back(pos->ply); }
  const chess::Position* pos = nullptr;
  std::vector<int> started_at, finished_at;
};

TEST(GameReader, CellThatFillsTheBufferIsMergedBeforeItsMoveIsPlayed) {
  PlyAtMerge plies;
  Reading run("[Result \"1/2-1/2\"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O\n", 5,
              &plies);
  plies.pos = &run.pos;

  run.read_all();
  // The fifth cell, for 3. Bb5 at ply 4, fills the buffer; five distinct cells of weight 1 are
  // all pruned at threshold 1, and reading goes on.
  EXPECT_EQ(plies.started_at, std::vector<int>{4});
  EXPECT_EQ(plies.finished_at, std::vector<int>{4});
  EXPECT_EQ(run.report.text(),
            "\nsorting buffer ............ done\n"
            "compressing buffer ........ done, buffer usage=5 (100%)\n"
            "deleting moves (val<=1) ... done, buffer usage=0 (0%)\n");
  EXPECT_EQ(run.pos.ply, 9);
  EXPECT_EQ(run.counters.position_count, 9);
  const std::vector<Cell> cells = run.cells();
  ASSERT_EQ(cells.size(), 4u);
  for (size_t i = 0; i < cells.size(); ++i) EXPECT_EQ(cells[i].key, run.pos.history[5 + i].key);
}

TEST(GameReader, WonLostAndDrawnGamesOfOneOpeningGiveSixBookMoves) {
  Reading run(fixture("three_games_of_one_opening.pgn"));
  run.read_all();
  EXPECT_EQ(run.counters.game_count, 3);
  EXPECT_EQ(run.counters.position_count, 12);
  run.finish();
  EXPECT_EQ(run.book_hex(),
            "ce961734 4751 dc058a3a 3e1a dfa1ec6e 495c ed896d7a 3723 f453f8dd 4155 e153aef2 2e1b");
}

TEST(GameReader, DotSearchAfterAGameRunsIntoTheNextGameWithoutDateTags) {
  // After 3... a6 of the first game the next '.' is the second game's "1.", beyond its result
  // tag; e4 is no move after 3... a6, so the first game ends and the second is never started.
  Reading run(fixture("no_dot_between_games.pgn"));
  run.read_all();
  EXPECT_EQ(run.counters.game_count, 2);
  EXPECT_EQ(run.counters.position_count, 3 + 6);
  run.finish();
  EXPECT_EQ(run.book_hex(), "dc058a3a 3e1a ed896d7a 3723 e153aef2 2e1b");
}

// Why a game ended: judged from the token that ended it and from the text that the search for
// white's move number passed over, with the word that showed it and its line.
TEST(GameReader, TellsWhyEachGameEnded) {
  using book::GameEnd;
  const std::string next =
      "\n\n[Event \"next\"]\n[Date \"2024.01.01\"]\n[Result \"1-0\"]\n\n1. d4 1-0\n";
  struct Case {
    std::string text;
    GameEnd cause;
    const char* token;  // for a loss: the word shown, and its line
    uint64_t line;
  };
  const Case CASES[] = {
      {"[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 1-0" + next, GameEnd::RESULT_MARKER, "", 0},
      // After black's last move the '.' found lies in the next game's Date tag.
      {"[Result \"0-1\"]\n\n1. e4 e5 0-1" + next, GameEnd::RESULT_MARKER, "", 0},
      {"[Result \"*\"]\n[PlyCount \"0\"]\n\n*" + next, GameEnd::RESULT_MARKER, "", 0},
      {"[Result \"*\"]\r\n\r\n*\r" + next, GameEnd::RESULT_MARKER, "", 0},
      {"[Result \"1-0\"]\n\n1. e4 e5", GameEnd::END_OF_INPUT, "", 0},
      {"[Result \"1-0\"]\n\n1. e4 {best by test} e5 1-0", GameEnd::COMMENT, "{best", 3},
      {"[Result \"1-0\"]\n\n1. e4 e5\n{A comment. Really} 2. Nf3", GameEnd::COMMENT, "{A", 4},
      {"[Result \"1-0\"]\n\n1. e4 (1. d4 d5) 1... e5", GameEnd::VARIATION, "(1.", 3},
      {"[Result \"1-0\"]\n\n1. e4 $1 e5", GameEnd::NAG, "$1", 3},
      {"[Result \"1-0\"]\n\n1. e4 1... e5", GameEnd::BLACK_MOVE_NUMBER, "1...", 3},
      {"[Result \"1-0\"]\n\n1. e4 e5 2... Nc6", GameEnd::BLACK_MOVE_NUMBER, "..", 3},
      {"[Result \"1-0\"]\n[UTCDate \"2022.10.25\"]\n\n1. e4", GameEnd::TAG_TEXT, "10.25\"]", 2},
      {"[Result \"1-0\"]\n[TimeControl \"1 in 0.04 days\"]\n\n1. e4", GameEnd::TAG_TEXT, "04", 2},
      {"[Result \"1-0\"] [Date \"2022.10.25\"]\n\n1. e4", GameEnd::TAG_TEXT, "10.25\"]", 1},
      {"[Result \"1-0\"]\r\n\r\n1. e4 e5 2.\r\nNf3 Nc6 1-0\r\n", GameEnd::LONE_CR, "\r", 3},
      {"[Result \"1-0\"]\n\n1. e4 e5\n2. Ke3 1-0", GameEnd::ILLEGAL_MOVE, "Ke3", 4},
      // Moves without numbers: the first of them shows it.
      {"[Result \"1-0\"]\n\ne4 e5 1-0" + next, GameEnd::ILLEGAL_MOVE, "e4", 3},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    InputSource input(c.text.data(), c.text.size());
    GameReader reader(input);
    chess::Position pos;
    MemoryReport report;
    book::CellBuffer buffer(report.file());
    ASSERT_TRUE(buffer.allocate(1000));
    book::RunCounters counters;
    book::BufferSink sink(buffer, counters);
    book::MoveRecorder recorder(pos, sink);
    ASSERT_EQ(reader.read_result(), 1);
    EXPECT_EQ(reader.read_game_moves(recorder), c.cause);
    if (!book::is_normal_end(c.cause)) {
      EXPECT_STREQ(reader.end_info().token, c.token);
      EXPECT_EQ(input.line_number(reader.end_info().offset), c.line);
    }
  }
}

}  // namespace
