// SPDX-License-Identifier: MIT
// Benchmark of kestrum-book serve's answer to GET /api/book (position set-up from the moves,
// book lookup, SAN and FEN of every move): on a synthetic sorted book of 10 million records in
// either format, for positions of random lines of up to 16 plies, a quarter of them off the book;
// and for a position that a book gives every move code.
// Build with -DKESTRUM_BENCH=ON and run build/bench/serve_bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "book/output/book_format.h"
#include "book/output/polyglot_book.h"
#include "chess/position.h"
#include "chess/san.h"
#include "inspect/book_reader.h"
#include "inspect/polyglot_reader.h"
#include "inspect/serve_api.h"

namespace {

constexpr uint64_t BOOK_RECORDS = 10000000;
constexpr int LINES = 4096;
constexpr int MOST_PLIES = 16;

// A kestrum book and a polyglot book held in memory, each viewed as the server views a file.
struct BookBytes {
  std::vector<unsigned char> kestrum_bytes;
  std::vector<unsigned char> polyglot_bytes;
  inspect::Book kestrum;
  inspect::Book polyglot_file;  // the bytes of the polyglot book, viewed
  inspect::PolyglotBook polyglot;

  // Encodes the records and entries, each list in its book's order, and views them.
  void hold(const std::vector<book::BookRecord>& records,
            const std::vector<book::PolyglotEntry>& entries) {
    kestrum_bytes.resize(records.size() * book::BOOK_RECORD_SIZE);
    for (size_t i = 0; i < records.size(); ++i) {
      book::encode_book_record(records[i], kestrum_bytes.data() + i * book::BOOK_RECORD_SIZE);
    }
    polyglot_bytes.resize(entries.size() * book::POLYGLOT_ENTRY_SIZE);
    for (size_t i = 0; i < entries.size(); ++i) {
      book::encode_polyglot_entry(entries[i],
                                  polyglot_bytes.data() + i * book::POLYGLOT_ENTRY_SIZE);
    }
    kestrum.view(kestrum_bytes.data(), kestrum_bytes.size());
    polyglot_file.view(polyglot_bytes.data(), polyglot_bytes.size());
    polyglot.view(polyglot_bytes.data(), polyglot_bytes.size());
  }
};

// Lines of random legal moves, as the page sends them, and the books holding their positions'
// first moves among random records.
struct Books : BookBytes {
  std::vector<std::string> lines;

  Books() {
    std::mt19937_64 random(20261225);
    std::vector<book::BookRecord> records;
    std::vector<book::PolyglotEntry> entries;
    chess::Position pos;
    for (int line = 0; line < LINES; ++line) {
      pos.load_fen(chess::START_FEN);
      const int plies = int(random() % (MOST_PLIES + 1));
      std::string text;
      chess::Move list[chess::MAX_MOVES];
      for (int ply = 0; ply < plies; ++ply) {
        const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
        if (count == 0) break;
        const chess::Move& m = list[random() % uint64_t(count)];
        char uci[chess::COORDINATE_SIZE];
        if (!text.empty()) text += ',';
        text += chess::move_to_coordinates(pos, m, uci);
        pos.make_move(m);
      }
      lines.push_back(text);
      if (line % 4 == 3) continue;  // off the book
      const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
      for (int32_t i = 0; i < std::min(count, 5); ++i) {
        records.push_back(book::BookRecord{pos.key(), book::encode_move(list[i])});
        entries.push_back(book::PolyglotEntry{pos.polyglot_key(),
                                              book::encode_polyglot_move(list[i], pos.side_to_move),
                                              uint16_t(1 + random() % 1000), 0});
      }
    }
    // The rest: e2e4 under random keys, some more than BOOK_RECORDS, as a few keys come twice.
    pos.load_fen(chess::START_FEN);
    chess::Move list[chess::MAX_MOVES];
    const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, 0);
    const chess::Move* e4 = nullptr;
    for (int32_t i = 0; i < count; ++i) {
      if (list[i].from == 35 && list[i].to == 55) e4 = &list[i];
    }
    while (records.size() < BOOK_RECORDS + BOOK_RECORDS / 200) {
      records.push_back(book::BookRecord{uint32_t(random()), book::encode_move(*e4)});
      entries.push_back(
          book::PolyglotEntry{random(), book::encode_polyglot_move(*e4, chess::WHITE), 1, 0});
    }
    std::sort(records.begin(), records.end());
    records.erase(std::unique(records.begin(), records.end()), records.end());
    std::sort(entries.begin(), entries.end(), book::polyglot_entry_before);
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const book::PolyglotEntry& a, const book::PolyglotEntry& b) {
                                return a.key == b.key && a.move == b.move;
                              }),
                  entries.end());
    hold(records, entries);
  }
};

Books& books() {
  static Books instance;
  return instance;
}

void answer_lines(benchmark::State& state, const inspect::BookService& service) {
  const std::vector<std::string>& lines = books().lines;
  size_t i = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    const inspect::Answer answer = service.answer("/api/book", {{"moves", lines[i]}});
    if (answer.status != 200) state.SkipWithError("the answer is not 200");
    bytes += int64_t(answer.body.size());
    benchmark::DoNotOptimize(answer.body.data());
    i = (i + 1) % lines.size();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetBytesProcessed(bytes);
}

void BM_BookAnswerKestrum(benchmark::State& state) {
  const inspect::BookService service(books().kestrum, nullptr);
  state.counters["records"] = double(books().kestrum.size());
  answer_lines(state, service);
}
BENCHMARK(BM_BookAnswerKestrum)->Unit(benchmark::kMicrosecond);

void BM_BookAnswerPolyglot(benchmark::State& state) {
  const inspect::BookService service(books().polyglot_file, &books().polyglot);
  state.counters["records"] = double(books().polyglot.size());
  answer_lines(state, service);
}
BENCHMARK(BM_BookAnswerPolyglot)->Unit(benchmark::kMicrosecond);

// A position that the book gives every move code there is: 20,160 polyglot entries, and the 4,034
// kestrum codes that name two squares; one request of the initial position a time.
struct WideBooks : BookBytes {
  WideBooks() {
    chess::Position pos;
    pos.load_fen(chess::START_FEN);
    std::vector<book::BookRecord> records;
    for (int from = chess::A1; from <= chess::H8; ++from) {
      for (int to = chess::A1; to <= chess::H8; ++to) {
        if (chess::on_board(from) && chess::on_board(to) && from != to) {
          records.push_back(book::BookRecord{pos.key(), uint16_t(from << 8 | to)});
        }
      }
    }
    records.push_back(book::BookRecord{pos.key(), book::KING_SIDE_CASTLING_CODE});
    records.push_back(book::BookRecord{pos.key(), book::QUEEN_SIDE_CASTLING_CODE});
    std::sort(records.begin(), records.end());
    std::vector<book::PolyglotEntry> entries;
    for (int promotion = 0; promotion <= 4; ++promotion) {
      for (int from = 0; from < 64; ++from) {
        for (int to = 0; to < 64; ++to) {
          if (from == to) continue;
          entries.push_back(book::PolyglotEntry{pos.polyglot_key(),
                                                uint16_t(promotion << 12 | from << 6 | to), 1, 0});
        }
      }
    }
    hold(records, entries);
  }
};

WideBooks& wide_books() {
  static WideBooks instance;
  return instance;
}

void answer_wide(benchmark::State& state, const inspect::BookService& service, size_t records) {
  for (auto _ : state) {
    const inspect::Answer answer = service.answer("/api/book", {});
    if (answer.status != 200) state.SkipWithError("the answer is not 200");
    benchmark::DoNotOptimize(answer.body.data());
  }
  state.counters["records"] = double(records);
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_WidePositionKestrum(benchmark::State& state) {
  const inspect::BookService service(wide_books().kestrum, nullptr);
  answer_wide(state, service, wide_books().kestrum.size());
}
BENCHMARK(BM_WidePositionKestrum)->Unit(benchmark::kMicrosecond);

void BM_WidePositionPolyglot(benchmark::State& state) {
  const inspect::BookService service(wide_books().polyglot_file, &wide_books().polyglot);
  answer_wide(state, service, wide_books().polyglot.size());
}
BENCHMARK(BM_WidePositionPolyglot)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
