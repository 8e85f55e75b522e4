// SPDX-License-Identifier: MIT
// Micro benchmarks of the path every game ply takes: finding the token's move directly, or by
// legal move generation and text match as before; on positions from the bundled engine games.
// Build with -DKESTRUM_BENCH=ON and run build/bench/hot_path_bench from the repository root.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "book/input/input_source.h"
#include "book/read/game_reader.h"
#include "book/read/recorder.h"
#include "chess/movetext.h"
#include "chess/position.h"
#include "chess/san.h"

namespace {

std::string read_example() {
  std::ifstream in(KESTRUM_EXAMPLE, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A position taken from a game and the game's move in it, written in SAN.
struct Ply {
  chess::Position pos;
  char token[chess::SAN_SIZE];
};

// Snapshots every 61st ply of the example games: each cell the recorder is about to append is
// taken with the position it comes from (every move scores, as in a drawn game).
class Snapshots final : public book::CellSink {
 public:
  Snapshots(const chess::Position& pos, std::vector<Ply>& plies) : pos_(pos), plies_(plies) {}
  void add_cell(const book::Cell&) override {
    if (++seen_ % 61 != 0 || plies_.size() == plies_.capacity()) return;
    plies_.emplace_back();
    plies_.back().pos = pos_;
    // The played move is the one made next; its text is written when the next cell comes.
  }

 private:
  const chess::Position& pos_;
  std::vector<Ply>& plies_;
  long seen_ = 0;
};

std::vector<Ply>& sample_plies() {
  static std::vector<Ply> plies = [] {
    std::vector<Ply> result;
    result.reserve(400);  // 16 MB of positions: they stay in the cache
    const std::string text = read_example();
    static chess::Position pos;
    Snapshots sink(pos, result);
    book::MoveRecorder recorder(pos, sink);
    book::InputSource in(text.data(), text.size());
    book::GameReader reader(in);
    book::EveryMoveScored scored(reader);
    book::RunCounters counters;
    book::read_counted_games(scored, recorder, counters, nullptr);
    // Give each snapshot a token: the SAN of one of its legal moves, chosen by index.
    chess::Move list[chess::MAX_MOVES];
    for (size_t i = 0; i < result.size(); ++i) {
      chess::Position& p = result[i].pos;
      const int32_t count = p.generate_moves(list, chess::MAX_MOVES, p.in_check());
      chess::move_to_san(p, list[i % size_t(count)], list, count, result[i].token);
    }
    return result;
  }();
  return plies;
}

void BM_GenerateAndMatch(benchmark::State& state) {
  std::vector<Ply>& plies = sample_plies();
  chess::Move list[chess::MAX_MOVES];
  size_t i = 0;
  for (auto _ : state) {
    chess::Position& pos = plies[i].pos;
    const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
    benchmark::DoNotOptimize(chess::parse_move(plies[i].token, list, count));
    if (++i == plies.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GenerateAndMatch);

// What the recorder does for each ply instead: the direct finder on the same positions and tokens.
void BM_FindMove(benchmark::State& state) {
  std::vector<Ply>& plies = sample_plies();
  chess::Move move;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(plies[i].pos.find_move(plies[i].token, move));
    benchmark::DoNotOptimize(move);
    if (++i == plies.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindMove);

void BM_GenerateOnly(benchmark::State& state) {
  std::vector<Ply>& plies = sample_plies();
  chess::Move list[chess::MAX_MOVES];
  size_t i = 0;
  for (auto _ : state) {
    chess::Position& pos = plies[i].pos;
    benchmark::DoNotOptimize(pos.generate_moves(list, chess::MAX_MOVES, pos.in_check()));
    if (++i == plies.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GenerateOnly);

// The whole reader and recorder over the example games: plies per second.
void BM_ReplayExampleGames(benchmark::State& state) {
  const std::string text = read_example();
  static chess::Position pos;
  struct Discard final : book::CellSink {
    void add_cell(const book::Cell&) override {}
  } sink;
  book::MoveRecorder recorder(pos, sink);
  struct PlyCount final : book::GameListener {
    void game_counted() override { plies += pos.ply; }
    int64_t plies = 0;
  } count;
  book::RunCounters counters;
  for (auto _ : state) {
    book::InputSource in(text.data(), text.size());
    book::GameReader reader(in);
    book::read_counted_games(reader, recorder, counters, &count);
  }
  const int64_t plies = count.plies;
  state.SetItemsProcessed(plies);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ReplayExampleGames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
