// SPDX-License-Identifier: MIT
// Polyglot books checked by real readers: Debian's polyglot reads the books that kestrum
// --polyglot writes (info-book, dump-book), its make-book gives the same entries on the same
// games, and polyglot as an xboard adapter in front of stockfish plays from such a book. Each
// test skips when the package it needs is not installed.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "book/output/polyglot_book.h"
#include "chess/movetext.h"
#include "chess/position.h"
#include "cli/polyglot_entries.h"
#include "cli/run_binary.h"

namespace {

using book::PolyglotEntry;
using testing_support::read_file;
using testing_support::RunResult;
using testing_support::TempDir;

const char* const POLYGLOT = "/usr/games/polyglot";
const char* const STOCKFISH = "/usr/games/stockfish";

bool installed(const char* program) { return access(program, X_OK) == 0; }

std::vector<PolyglotEntry> read_book(const std::string& path) {
  return testing_support::polyglot_entries(read_file(path));
}

// Runs kestrum with `options` and then --polyglot OUT and a buffer large enough that no merge
// prunes, on the file input.
RunResult build_polyglot_book(const TempDir& dir, const std::string& options,
                              const std::string& input, const std::string& out) {
  return testing_support::run_program_on_file(KESTRUM_BIN, dir.path().string(),
                                              options + " --polyglot " + out + " 2000000", input);
}

// polyglot make-book on the same games, keeping every move of every game (one game is enough).
bool make_book(const TempDir& dir, const std::string& input, const std::string& out) {
  const std::string command = "cd '" + dir.path().string() + "' && " + POLYGLOT +
                              " make-book -pgn '" + input + "' -bin '" + out +
                              "' -max-ply 70 -min-game 1 > make-book.log 2>&1";
  return std::system(command.c_str()) == 0 && read_file(dir.file(out)).size() > 0;
}

// What kestrum's end of run leaves of a position's moves when no merge had to prune: the
// selection (share of the best move's weight below 50 %, below 60 % under 40 points, below 70 %
// under 20 points, unless 1000 points or more), then every move of 2 points or fewer.
std::vector<PolyglotEntry> selected(const std::vector<PolyglotEntry>& entries) {
  std::map<uint64_t, int32_t> best;
  for (const PolyglotEntry& e : entries) best[e.key] = std::max(best[e.key], int32_t(e.weight));
  std::vector<PolyglotEntry> kept;
  for (const PolyglotEntry& e : entries) {
    const int32_t weight = e.weight;
    const int32_t share = weight * 100 / std::max(best[e.key], 1);
    const bool dropped =
        weight < 1000 && (share < 50 || (share < 60 && weight < 40) || (share < 70 && weight < 20));
    if (!dropped && weight > 2) kept.push_back(e);
  }
  return kept;
}

struct Input {
  std::string name;
  std::string path;     // a file of its games in the temporary directory
  const char* options;  // kestrum's reading mode
};

// Clean inputs: the fixtures three times over (so that their moves score more than the 2 points
// that the last pruning removes) and engine-2k, each without its unfinished games.
std::vector<Input> clean_inputs(const TempDir& dir) {
  struct Source {
    const char* name;
    std::string path;
    const char* options;
    int copies;
  };
  const std::string data = KESTRUM_TEST_DATA;
  std::vector<Source> sources = {
      {"castling, en passant and promotions", data + "/castling_en_passant_and_promotions.pgn", "",
       3},
      {"a game longer than 70 plies", data + "/game_longer_than_70_plies.pgn", "", 3},
      {"a draw longer than 70 plies", data + "/draw_longer_than_70_plies.pgn", "", 3},
      {"comments, NAGs and variations, --pgn", data + "/annotated_games.pgn", "--pgn", 3},
  };
  const std::string plain = dir.file("engine-2k.pgn");
  const std::string unpack =
      "zstdcat '" + testing_support::collection("engine-2k.pgn.zst") + "' > '" + plain + "'";
  EXPECT_EQ(std::system(unpack.c_str()), 0);
  sources.push_back({"engine-2k", plain, "", 1});
  std::vector<Input> inputs;
  for (const Source& source : sources) {
    const std::string games = testing_support::games_make_book_scores_alike(read_file(source.path));
    std::string text;
    for (int i = 0; i < source.copies; ++i) text += games + "\n";
    const std::string path = dir.file("input" + std::to_string(inputs.size()) + ".pgn");
    testing_support::write_file(path, text);
    inputs.push_back({source.name, path, source.options});
  }
  return inputs;
}

// Every entry of our book is make-book's entry of that key and move with the same weight, and
// our book holds exactly those of make-book's entries that the selection keeps.
TEST(PolyglotReaders, MakeBookGivesTheSameEntriesBeforeSelection) {
  if (!installed(POLYGLOT)) GTEST_SKIP() << POLYGLOT << " is not installed";
  TempDir dir;
  for (const Input& input : clean_inputs(dir)) {
    SCOPED_TRACE(input.name);
    const RunResult run = build_polyglot_book(dir, input.options, input.path, "ours.bin");
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_TRUE(make_book(dir, input.path, "theirs.bin")) << read_file(dir.file("make-book.log"));
    const std::vector<PolyglotEntry> ours = read_book(dir.file("ours.bin"));
    const std::vector<PolyglotEntry> theirs = read_book(dir.file("theirs.bin"));

    std::map<std::pair<uint64_t, uint16_t>, uint16_t> their_weight;
    for (const PolyglotEntry& e : theirs) their_weight[{e.key, e.move}] = e.weight;
    size_t equal = 0;
    for (const PolyglotEntry& e : ours) {
      const auto it = their_weight.find({e.key, e.move});
      ASSERT_NE(it, their_weight.end()) << std::hex << e.key << " " << e.move << " is ours only";
      EXPECT_EQ(e.weight, it->second) << std::hex << e.key << " " << e.move;
      equal += e.weight == it->second;
    }
    std::vector<PolyglotEntry> expected = selected(theirs);
    std::sort(expected.begin(), expected.end(), book::polyglot_entry_before);
    EXPECT_EQ(ours, expected);
    EXPECT_FALSE(ours.empty());
    std::printf(
        "%s: %zu entries of ours found in make-book's %zu, %zu of equal weight; %zu of "
        "make-book's entries left out by selection\n",
        input.name.c_str(), ours.size(), theirs.size(), equal, theirs.size() - expected.size());
  }
}

// The token of a move in dump-book's lines, its share when it is a book move ("e4{32%}"), or -1.
struct DumpMove {
  std::string san;
  int percent;
};

// The moves of one line of dump-book's output ("3: 1. e4{32%} c5 2. Nf3{50%} ... {cycle: ...}").
std::vector<DumpMove> dump_line_moves(const std::string& line) {
  std::vector<DumpMove> moves;
  std::istringstream in(line.substr(line.find(':') + 1));
  std::string token;
  while (in >> token) {
    if (token[0] == '{') break;  // a note on why the line ends
    if (token.back() == '.') continue;
    const size_t brace = token.find('{');
    if (brace == std::string::npos) {
      moves.push_back({token, -1});
    } else {
      moves.push_back({token.substr(0, brace), std::atoi(token.c_str() + brace + 1)});
    }
  }
  return moves;
}

// info-book and dump-book accept the book; every move that dump-book shows as a book move, for
// white and for black, is in our book for the position of the line, and its share agrees with
// our weights.
TEST(PolyglotReaders, InfoBookAndDumpBookReadOurBook) {
  if (!installed(POLYGLOT)) GTEST_SKIP() << POLYGLOT << " is not installed";
  TempDir dir;
  const Input input = clean_inputs(dir).back();  // engine-2k when there
  SCOPED_TRACE(input.name);
  ASSERT_EQ(build_polyglot_book(dir, input.options, input.path, "ours.bin").status, 0);
  std::multimap<uint64_t, PolyglotEntry> by_key;
  for (const PolyglotEntry& e : read_book(dir.file("ours.bin"))) by_key.emplace(e.key, e);

  const std::string prefix = "cd '" + dir.path().string() + "' && " + POLYGLOT;
  ASSERT_EQ(std::system((prefix + " info-book -bin ours.bin > info.txt 2>&1").c_str()), 0);
  EXPECT_NE(read_file(dir.file("info.txt")).find("Lines for white"), std::string::npos);

  for (const char* colour : {"white", "black"}) {
    SCOPED_TRACE(colour);
    const std::string out = std::string("dump-") + colour + ".txt";
    ASSERT_EQ(std::system((prefix + " dump-book -bin ours.bin -color " + colour + " -out " + out +
                           " > /dev/null 2>&1")
                              .c_str()),
              0);
    std::istringstream lines(read_file(dir.file(out)));
    std::string line;
    int line_count = 0, book_moves = 0;
    while (std::getline(lines, line)) {
      if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
      ++line_count;
      chess::Position pos;
      ASSERT_TRUE(pos.load_fen(chess::START_FEN));
      for (const DumpMove& move : dump_line_moves(line)) {
        chess::Move list[chess::MAX_MOVES];
        const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
        const chess::Move* m = chess::parse_move(move.san.c_str(), list, count);
        ASSERT_NE(m, nullptr) << move.san << " in " << line;
        if (move.percent >= 0) {
          ++book_moves;
          const uint64_t key = pos.polyglot_key();
          const uint16_t code = book::encode_polyglot_move(*m, pos.side_to_move);
          uint32_t total = 0, weight = 0;
          for (auto [it, end] = by_key.equal_range(key); it != end; ++it) {
            total += it->second.weight;
            if (it->second.move == code) weight = it->second.weight;
          }
          ASSERT_NE(weight, 0u) << move.san << " is not ours, in " << line;
          EXPECT_LT(std::abs(100.0 * weight / total - move.percent), 1.0) << move.san;
        }
        pos.make_move(*m);
      }
    }
    EXPECT_GT(line_count, 0);
    EXPECT_GT(book_moves, line_count);
    std::printf("%s: dump-book for %s: %d lines, %d book moves, each ours with its share\n",
                input.name.c_str(), colour, line_count, book_moves);
  }
}

// A child process with pipes to its standard input and from its standard output.
class Child {
 public:
  Child(const std::string& dir, std::vector<std::string> argv) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      dup2(from_child[1], 2);
      close(to_child[1]);
      close(from_child[0]);
      if (chdir(dir.c_str()) != 0) _exit(127);
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  ~Child() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void send(const std::string& line) {
    transcript_ += "> " + line + "\n";
    const std::string text = line + "\n";
    ASSERT_EQ(write(in_, text.data(), text.size()), ssize_t(text.size()));
  }

  // The next line that starts with `prefix`, waiting at most `seconds` for it; "" on timeout or
  // end of output. Lines before it go to the transcript too.
  std::string expect(const std::string& prefix, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      size_t end;
      while ((end = pending_.find('\n')) != std::string::npos) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (line.rfind("feature option", 0) != 0) transcript_ += "< " + line + "\n";
        if (line.rfind(prefix, 0) == 0) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd fd{out_, POLLIN, 0};
      if (poll(&fd, 1, int(left.count())) <= 0) return "";
      char buffer[4096];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return "";
      pending_.append(buffer, size_t(n));
    }
  }

  bool started() const { return pid_ > 0 && in_ >= 0; }
  const std::string& transcript() const { return transcript_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
  std::string transcript_;
};

// Polyglot as the xboard face of stockfish, with our book: the engine's first moves come from
// the book (moves stockfish would not choose, a4 then h4, logged as book moves), and once the
// book has no move for the position, stockfish answers.
TEST(PolyglotReaders, AdapterInFrontOfStockfishPlaysFromOurBook) {
  if (!installed(POLYGLOT) || !installed(STOCKFISH)) {
    GTEST_SKIP() << POLYGLOT << " or " << STOCKFISH << " is not installed";
  }
  TempDir dir;
  testing_support::write_file(dir.file("games.pgn"), R"(
[Event "Odd openings"]
[Result "1-0"]

1. a4 e5 2. h4 d5 3. Ra3 Nc6 4. e4 1-0

[Event "Odd openings"]
[Result "1-0"]

1. a4 e5 2. h4 d5 3. Ra3 Nf6 4. d3 1-0
)");
  ASSERT_EQ(build_polyglot_book(dir, "", dir.file("games.pgn"), "book.bin").status, 0);
  testing_support::write_file(dir.file("engine.ini"), std::string(R"([PolyGlot]
EngineCommand = )") + STOCKFISH + R"(
EngineDir = .
Book = true
BookFile = book.bin
Log = true
LogFile = adapter.log
[Engine]
)");

  Child adapter(dir.path().string(), {POLYGLOT, "engine.ini"});
  ASSERT_TRUE(adapter.started());
  adapter.send("xboard");
  adapter.send("protover 2");
  ASSERT_NE(adapter.expect("feature done=1", 20), "") << adapter.transcript();
  adapter.send("new");
  adapter.send("st 1");
  adapter.send("go");
  EXPECT_EQ(adapter.expect("move", 10), "move a2a4") << adapter.transcript();
  adapter.send("usermove e7e5");
  EXPECT_EQ(adapter.expect("move", 10), "move h2h4") << adapter.transcript();
  adapter.send("usermove d7d5");
  EXPECT_EQ(adapter.expect("move", 10), "move a1a3") << adapter.transcript();
  // Out of the book after 3... Nc6 and 3... Nf6 alike (only moves of 2 points were left there,
  // which the book does not keep): stockfish thinks for at most a second.
  adapter.send("usermove b8c6");
  const std::string reply = adapter.expect("move", 15);
  EXPECT_EQ(reply.rfind("move ", 0), 0u) << adapter.transcript();
  adapter.send("quit");
  adapter.expect("never printed", 2);

  const std::string log = read_file(dir.file("adapter.log"));
  size_t book_moves = 0;
  for (size_t at = 0; (at = log.find("*BOOK MOVE*", at)) != std::string::npos; ++at) ++book_moves;
  EXPECT_EQ(book_moves, 3u) << log;
  std::printf("%s", adapter.transcript().c_str());
}

}  // namespace
