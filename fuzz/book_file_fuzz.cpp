// SPDX-License-Identifier: MIT
// Fuzz target: arbitrary bytes as a book file, read by kestrum-book's own commands (probe, tree,
// dump, stats, verify, merge) from a file, as the tool reads it, as a kestrum book and as a
// polyglot book; then the same records, put in
// order and keyed by positions near the start, through probe and the tree walk, so that
// truncated, unsorted, duplicate and garbage records all reach the code past the format check.
// Checks that verify, stats and dump agree with check_book, that a book merged with itself is
// the same bytes, and that a merge gives a well-formed book. Run with -close_fd_mask=3: the
// commands print.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chess/position.h"
#include "fuzz_checks.h"
#include "inspect/book_check.h"
#include "inspect/book_reader.h"
#include "inspect/book_walk.h"
#include "inspect/command_line.h"
#include "inspect/commands.h"

namespace {

using fuzz::check;

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A directory of its own for the files of one fuzzing process, removed at its exit.
class WorkDir {
 public:
  WorkDir() {
    char pattern[] = "/tmp/kestrum-book-fuzz-XXXXXX";
    check(mkdtemp(pattern) != nullptr);
    path = pattern;
  }
  ~WorkDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

int run(inspect::Command command, const std::string& path, bool polyglot = false) {
  inspect::Options options;
  options.command = command;
  options.book_path = path.c_str();
  options.polyglot = polyglot;
  if (command == inspect::Command::TREE) {
    options.depth = 5;
    options.max_lines = 2000;
  }
  return inspect::run_command(options);
}

// The keys of the initial position and of every position one and two plies after it.
std::vector<uint32_t> keys_near_the_start() {
  std::vector<uint32_t> keys;
  chess::Position pos;
  check(pos.load_fen(chess::START_FEN));
  keys.push_back(pos.key());
  chess::Move first[chess::MAX_MOVES];
  const int32_t n1 = pos.generate_moves(first, chess::MAX_MOVES, 0);
  for (int32_t i = 0; i < n1; ++i) {
    pos.make_move(first[i]);
    keys.push_back(pos.key());
    chess::Move second[chess::MAX_MOVES];
    const int32_t n2 = pos.generate_moves(second, chess::MAX_MOVES, 0);
    for (int32_t j = 0; j < n2; ++j) {
      pos.make_move(second[j]);
      keys.push_back(pos.key());
      pos.unmake_move(second[j]);
    }
    pos.unmake_move(first[i]);
  }
  return keys;
}

class CountingVisitor : public inspect::TreeVisitor {
 public:
  bool visit(chess::Position&, const inspect::TreeStep& step) override {
    check(step.depth >= 0 && step.depth < 8);
    check((step.move == nullptr) == (step.cut == inspect::TreeCut::NOT_LEGAL));
    return ++visits < 20000;
  }
  int visits = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const WorkDir dir;
  const std::string book_path = dir.path + "/book";
  const std::string merged_path = dir.path + "/merged";
  {
    std::ofstream out(book_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    check(bool(out.flush()));
  }
  inspect::Book book;
  check(book.load(book_path.c_str()) == inspect::LoadResult::OK);
  check(book.file_size() == size);
  const bool well_formed = inspect::check_book(book).kind == inspect::BookFaultKind::NONE;
  inspect::PolyglotBook polyglot;
  polyglot.view(book.bytes(), book.file_size());
  const bool polyglot_well_formed =
      inspect::check_polyglot_book(polyglot).kind == inspect::BookFaultKind::NONE;
  // Read as a polyglot book when its first records read as one and not as a kestrum book.
  const bool detected = inspect::reads_as_polyglot(book);
  const bool good = detected ? polyglot_well_formed : well_formed;

  const auto status_of = [](bool ok) {
    return ok ? inspect::EXIT_DONE : inspect::EXIT_NOT_FOUND_OR_BAD_FILE;
  };
  for (const bool forced : {false, true}) {
    const int expected = status_of(forced ? polyglot_well_formed : good);
    check(run(inspect::Command::VERIFY, book_path, forced) == expected);
    check(run(inspect::Command::STATS, book_path, forced) == expected);
    check(run(inspect::Command::DUMP, book_path, forced) == expected);
    for (const inspect::Command command : {inspect::Command::PROBE, inspect::Command::TREE}) {
      const int status = run(command, book_path, forced);
      check(status == inspect::EXIT_DONE || status == inspect::EXIT_NOT_FOUND_OR_BAD_FILE);
    }
  }
  const int expected = status_of(well_formed);

  inspect::Options merge;
  merge.command = inspect::Command::MERGE;
  merge.merge_inputs[0] = book_path.c_str();
  merge.merge_inputs[1] = book_path.c_str();
  merge.merge_output = merged_path.c_str();
  unlink(merged_path.c_str());
  // merge reads books of either format, as the other commands tell them apart.
  const int merge_expected = status_of(good);
  check(inspect::run_command(merge) == merge_expected);
  if (well_formed && !detected) {
    // The union of a book with itself is the book.
    check(read_bytes(merged_path) == std::string(reinterpret_cast<const char*>(data), size));
  }

  // The records in order, keyed by positions near the start, with their codes as they are.
  static const std::vector<uint32_t> keys = keys_near_the_start();
  std::vector<inspect::BookRecord> records;
  for (uint64_t i = 0; i < book.size(); ++i) {
    const inspect::BookRecord r = book.record(i);
    if (inspect::check_move_code(r.move_code) != inspect::BookFaultKind::NONE) continue;
    records.push_back(inspect::BookRecord{keys[r.key % keys.size()], r.move_code});
  }
  std::sort(records.begin(), records.end());
  records.erase(std::unique(records.begin(), records.end()), records.end());
  inspect::Book keyed;
  keyed.assign(records);
  check(inspect::check_book(keyed).kind == inspect::BookFaultKind::NONE);
  const inspect::BookStats stats = inspect::book_stats(keyed);
  check(stats.records == records.size());
  chess::Position pos;
  check(pos.load_fen(chess::START_FEN));
  CountingVisitor visitor;
  const int32_t root_moves = inspect::walk_book_tree(keyed, pos, 7, visitor);
  check(root_moves == int32_t(keyed.find(pos.key()).count));
  check(pos.ply == 0 && pos.key() == pos.position_key());

  // Merged with the keyed book, the file's records make a well-formed book whenever the file is.
  {
    std::ofstream out(merged_path + ".keyed", std::ios::binary | std::ios::trunc);
    for (const inspect::BookRecord& r : records) {
      unsigned char bytes[book::BOOK_RECORD_SIZE];
      book::encode_book_record(book::Cell{r.key, 0, r.move_code}, bytes);
      out.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
  }
  const std::string keyed_path = merged_path + ".keyed";
  merge.merge_inputs[1] = keyed_path.c_str();
  unlink(merged_path.c_str());
  // Beside the keyed kestrum book a polyglot book is refused, unless nothing was keyed: an
  // empty book is a book of either format.
  const int mixed_expected = !detected         ? expected
                             : records.empty() ? merge_expected
                                               : inspect::EXIT_NOT_FOUND_OR_BAD_FILE;
  check(inspect::run_command(merge) == mixed_expected);
  if (well_formed && !detected) {
    inspect::Book both;
    check(both.load(merged_path.c_str()) == inspect::LoadResult::OK);
    check(inspect::check_book(both).kind == inspect::BookFaultKind::NONE);
    check(both.size() >= std::max(book.size(), keyed.size()));
    check(both.size() <= book.size() + keyed.size());
  }
  return 0;
}
