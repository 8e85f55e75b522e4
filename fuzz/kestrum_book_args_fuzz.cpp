// SPDX-License-Identifier: MIT
// Fuzz target: arbitrary text as kestrum-book's command line (words split at line ends), run on a
// small book of real openings; then the whole text as --moves, and as a FEN, played and walked.
// The book path and merge's files are always the target's own, and suite runs no engine. Checks
// exit statuses, that the moves played leave a consistent position, and that the tree walk leaves
// it as it was. Run with -close_fd_mask=3: the commands print.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "book/output/book_format.h"
#include "chess/movetext.h"
#include "chess/position.h"
#include "fuzz_checks.h"
#include "inspect/book_reader.h"
#include "inspect/book_walk.h"
#include "inspect/command_line.h"
#include "inspect/commands.h"
#include "inspect/move_text.h"

namespace {

using fuzz::check;

const char* const LINES[] = {"e4 e5 Nf3 Nc6 Bb5 a6 Ba4 Nf6 O-O Be7",
                             "e4 c5 Nf3 d6 d4 cxd4 Nxd4 Nf6 Nc3 a6",
                             "d4 d5 c4 e6 Nc3 Nf6 Bg5 Be7",
                             "Nf3 d5 d4 Nf6 c4 e6",
                             "e4 e6 d4 d5 e5 c5 c3 Nc6",
                             "Nf3 Nf6 Ng1 Ng8 Nf3"};

// Writes the book of LINES into dir, once; returns its path.
std::string write_fixture_book(const std::string& dir) {
  std::vector<book::Cell> cells;
  chess::Position pos;
  for (const char* line : LINES) {
    check(pos.load_fen(chess::START_FEN));
    const std::string text(line);
    for (size_t i = 0; i < text.size();) {
      const size_t end = std::min(text.find(' ', i), text.size());
      const std::string token = text.substr(i, end - i);
      chess::Move list[chess::MAX_MOVES];
      const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
      const chess::Move* m = chess::parse_move(token.c_str(), list, count);
      check(m != nullptr);
      cells.push_back(book::Cell{pos.key(), 0, book::encode_move(*m)});
      pos.make_move(*m);
      i = end + 1;
    }
  }
  std::sort(cells.begin(), cells.end(), [](const book::Cell& a, const book::Cell& b) {
    return a.key != b.key ? a.key < b.key : a.move_code < b.move_code;
  });
  cells.erase(std::unique(cells.begin(), cells.end(),
                          [](const book::Cell& a, const book::Cell& b) {
                            return a.key == b.key && a.move_code == b.move_code;
                          }),
              cells.end());
  check(book::write_book(dir.c_str(), "book", cells.data(), cells.size()) ==
        book::BookWriteResult::OK);
  return dir + "/book";
}

struct Fixture {
  Fixture() {
    char pattern[] = "/tmp/kestrum-book-args-fuzz-XXXXXX";
    check(mkdtemp(pattern) != nullptr);
    dir = pattern;
    book_path = write_fixture_book(dir);
    merged_path = dir + "/merged";
    check(book.load(book_path.c_str()) == inspect::LoadResult::OK);
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string dir;
  std::string book_path;
  std::string merged_path;
  inspect::Book book;
};

class CountingVisitor : public inspect::TreeVisitor {
 public:
  bool visit(chess::Position&, const inspect::TreeStep&) override { return ++visits < 5000; }
  int visits = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture f;
  const std::string text(reinterpret_cast<const char*>(data), size);

  // The command line.
  std::vector<std::string> words = {"kestrum-book"};
  for (size_t i = 0; i <= text.size();) {
    const size_t end = std::min(text.find('\n', i), text.size());
    words.push_back(text.substr(i, end - i));
    i = end + 1;
  }
  std::vector<const char*> argv;
  // Words hold no zero byte past which the parser would not see.
  for (std::string& w : words) {
    w.erase(std::remove(w.begin(), w.end(), '\0'), w.end());
    argv.push_back(w.c_str());
  }
  inspect::Options options;
  const inspect::UsageResult usage =
      inspect::parse_command_line(int(argv.size()), argv.data(), options);
  if (usage.error == inspect::UsageError::NONE && options.command != inspect::Command::HELP &&
      options.command != inspect::Command::VERSION) {
    options.book_path = f.book_path.c_str();
    options.merge_inputs[0] = f.book_path.c_str();
    options.merge_inputs[1] = f.book_path.c_str();
    options.merge_output = f.merged_path.c_str();
    options.max_lines = std::min<uint64_t>(options.max_lines, 3000);
    // suite runs no program and writes no file that the input names.
    options.suite.engine = nullptr;
    options.suite.output = nullptr;
    const int status = inspect::run_command(options);
    check(status >= inspect::EXIT_DONE && status <= inspect::EXIT_BAD_COMMAND_LINE);
  }

  // The whole text as moves from the initial position.
  chess::Position pos;
  check(pos.load_fen(chess::START_FEN));
  const inspect::MoveTextResult moves =
      inspect::play_move_text(text, 1, pos, inspect::MAX_TREE_DEPTH + 2);
  check(pos.ply + inspect::MAX_TREE_DEPTH + 2 <= chess::HISTORY_SIZE);
  check(pos.key() == pos.position_key());
  check(moves.token_begin <= moves.token_end && moves.token_end <= text.size());
  if (moves.error == inspect::MoveTextError::NONE) check(moves.move_index == pos.ply);
  CountingVisitor visitor;
  const int16_t ply = pos.ply;
  const uint32_t key = pos.key();
  inspect::walk_book_tree(f.book, pos, 8, visitor);
  check(pos.ply == ply && pos.key() == key);

  // The whole text as a FEN.
  if (text.find('\0') == std::string::npos && pos.load_fen(text.c_str())) {
    check(pos.key() == pos.position_key());
    CountingVisitor fen_visitor;
    inspect::walk_book_tree(f.book, pos, 6, fen_visitor);
    check(pos.ply == 0);
  }
  return 0;
}
