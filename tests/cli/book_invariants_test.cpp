// SPDX-License-Identifier: MIT
// The book of a real collection: well formed, and every record a legal move of a position that
// the games reached.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "book/input/input_source.h"
#include "book/output/book_format.h"
#include "book/read/game_reader.h"
#include "book/read/recorder.h"
#include "chess/position.h"
#include "cli/run_binary.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;

using Record = std::pair<uint32_t, uint16_t>;

// Every (key, move code) of every legal move in every position at which the reader handed the
// recorder a token, found by replaying the collection with every move scored.
std::set<Record> legal_records_of_reached_positions(const std::string& games) {
  static chess::Position pos;
  struct AllLegalMoves final : book::CellSink {
    void add_cell(const book::Cell&) override {
      chess::Move list[chess::MAX_MOVES];
      const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
      for (int32_t i = 0; i < count; ++i) records.insert({pos.key(), book::encode_move(list[i])});
    }
    std::set<Record> records;
  } sink;
  book::MoveRecorder recorder(pos, sink);
  book::InputSource in(games.data(), games.size());
  book::GameReader reader(in);
  // The weights decide nothing about which games and tokens are read.
  book::EveryMoveScored scored(reader);
  book::RunCounters counters;
  book::read_counted_games(scored, recorder, counters, nullptr);
  return sink.records;
}

void expect_sound_book(const std::string& games) {
  TempDir dir;
  const testing_support::RunResult run =
      testing_support::run_program(KESTRUM_BIN, dir.path().string(), "", games);
  ASSERT_EQ(run.status, 0);
  const std::string book = read_file(dir.file("sbook.morvane"));
  ASSERT_EQ(book.size() % book::BOOK_RECORD_SIZE, 0u);
  const size_t count = book.size() / book::BOOK_RECORD_SIZE;
  ASSERT_GT(count, 0u);
  // The last report line states the record count.
  EXPECT_NE(run.out.find("there is " + std::to_string(count) + " moves in the opening book\n"),
            std::string::npos);

  const std::set<Record> legal = legal_records_of_reached_positions(games);
  Record previous{0, 0};
  for (size_t i = 0; i < count; ++i) {
    const auto* r = reinterpret_cast<const unsigned char*>(book.data() + i * 6);
    const Record record{
        uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16 | uint32_t(r[3]) << 24,
        uint16_t(r[4] | r[5] << 8)};
    if (i > 0) {
      EXPECT_LT(previous, record) << "record " << i << " out of order or repeated";
    }
    EXPECT_TRUE(legal.count(record)) << "record " << i << " is no legal move of a reached position";
    previous = record;
  }
}

TEST(BookInvariants, BundledEngineGames) {
  expect_sound_book(read_file(KESTRUM_TEST_DATA "/../../examples/engine-300.pgn"));
}

TEST(BookInvariants, EngineTwoThousand) {
  const std::string source = testing_support::collection("engine-2k.pgn.zst");
  TempDir dir;
  const std::string pgn = dir.file("games.pgn");
  ASSERT_EQ(std::system(("zstd -dcq '" + source + "' > '" + pgn + "'").c_str()), 0);
  expect_sound_book(read_file(pgn));
}

}  // namespace
