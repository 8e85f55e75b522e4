// SPDX-License-Identifier: MIT
// tree: the book's moves from a position, one a line, indented by ply (tree --pgn is
// tree_pgn.cpp).
#include <cstdint>
#include <cstdio>

#include "chess/position.h"
#include "chess/san.h"
#include "inspect/book_walk.h"
#include "inspect/command_books.h"
#include "inspect/command_position.h"
#include "inspect/commands.h"

namespace inspect {

namespace {

// Prints the tree one move a line, indented by two spaces a ply, with move numbers, up to
// max_lines lines.
class TreePrinter : public TreeVisitor {
 public:
  TreePrinter(int first_number, bool black_first, uint64_t max_lines)
      : first_number_(first_number), black_first_(black_first), max_lines_(max_lines) {}

  bool visit(chess::Position& pos, const TreeStep& step) override {
    if (fault_ && fault_->kind != BookFaultKind::NONE) return false;
    if (lines_ == max_lines_) {
      stopped_ = true;
      return false;
    }
    ++lines_;
    const int half = step.depth + (black_first_ ? 1 : 0);
    const int number = first_number_ + half / 2;
    std::printf("%*s%d%s ", 2 * step.depth, "", number, half % 2 ? "..." : ".");
    if (!step.move) {
      std::printf("move code 0x%04x matches no legal move\n", step.move_code);
      return true;
    }
    char san[chess::SAN_SIZE];
    std::printf("%s", chess::move_to_san(pos, *step.move, step.list, step.count, san));
    if (weights_) {
      std::printf(" {%u, %.1f%%}", step.weight, share(step.weight, step.total_weight));
    }
    std::printf("%s\n", step.cut == TreeCut::REPETITION      ? " (repetition)"
                        : step.cut == TreeCut::TRANSPOSITION ? " (transposition)"
                                                             : "");
    return true;
  }

  // Shows each move's weight and share, as a comment after it.
  void show_weights() { weights_ = true; }
  // Ends the walk once fault, the fault that the book's lookups met, is set.
  void stop_at(const BookFault& fault) { fault_ = &fault; }

  // Whether a line was left out for the limit.
  bool stopped() const { return stopped_; }

 private:
  int first_number_;
  bool black_first_;
  uint64_t max_lines_;
  uint64_t lines_ = 0;
  bool stopped_ = false;
  bool weights_ = false;
  const BookFault* fault_ = nullptr;
};

}  // namespace

int run_tree(const Options& options) {
  Book book;
  PolyglotBook polyglot;
  bool is_polyglot = false;
  if (!load_searchable_book(options, book, polyglot, is_polyglot)) {
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  chess::Position pos;
  int number = 0;
  if (!set_up_searched_position(options, pos, number)) return EXIT_BAD_COMMAND_LINE;
  if (!is_polyglot && options.min_share > 0) {
    error("--min-share needs a book with weights (a polyglot book)\n");
    return EXIT_BAD_COMMAND_LINE;
  }
  TreePrinter printer(number, pos.side_to_move == chess::BLACK, options.max_lines);
  int deepest = -1;  // the deepest step of the walk, for a book of one side's moves
  if (is_polyglot) {
    printer.show_weights();
    printer.stop_at(polyglot.path_fault());
    const uint64_t key = fen_polyglot_key(options, pos);
    DeepestStep steps(printer);
    const int32_t root_moves =
        walk_polyglot_tree(polyglot, pos, key, options.depth, steps, options.min_share);
    deepest = steps.deepest();
    if (book_faulted(options.book_path, polyglot)) return EXIT_NOT_FOUND_OR_BAD_FILE;
    if (root_moves == 0) {
      std::printf("no book moves for this position (polyglot key 0x%016llx)\n", ull(key));
      return EXIT_NOT_FOUND_OR_BAD_FILE;
    }
  } else {
    printer.stop_at(book.path_fault());
    DeepestStep steps(printer);
    const int32_t root_moves = walk_book_tree(book, pos, options.depth, steps);
    deepest = steps.deepest();
    if (book_faulted(options.book_path, book)) return EXIT_NOT_FOUND_OR_BAD_FILE;
    if (root_moves == 0) {
      std::printf("no book moves for this position (key 0x%08x)\n", pos.key());
      return EXIT_NOT_FOUND_OR_BAD_FILE;
    }
  }
  if (options.depth > 1 && deepest == 0 && !printer.stopped()) error("%s", ONE_SIDED_BOOK_NOTE);
  if (printer.stopped()) {
    error("tree stopped after %llu lines; --max-lines N raises the limit\n",
          ull(options.max_lines));
  }
  return EXIT_DONE;
}

}  // namespace inspect
