// SPDX-License-Identifier: MIT
// tree --pgn: the book's tree as one PGN game. A position's first book move (the heaviest in a
// polyglot book) continues the line and the others follow it as variations, so the tree is
// gathered first, up to the line limit, and then written.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "chess/fen.h"
#include "chess/san.h"
#include "inspect/book_walk.h"
#include "inspect/command_books.h"
#include "inspect/command_position.h"
#include "inspect/commands.h"
#include "inspect/move_text.h"
#include "inspect/serve_api.h"

namespace inspect {

namespace {

// PGN lines stay below 80 characters.
constexpr size_t PGN_LINE_WIDTH = 79;

struct PgnNode {
  std::string san;
  int32_t parent;  // -1 for the root's moves
  int depth;       // plies below the root
  uint16_t weight;
  uint64_t total_weight;
  TreeCut cut;
  int32_t transposed_to = -1;  // TRANSPOSITION: the node whose position's moves are written
  std::vector<int32_t> children;
};

// Gathers the book moves the walk visits into a tree of at most max_moves moves.
class PgnTree : public TreeVisitor {
 public:
  PgnTree(int first_number, int first_side, uint64_t max_moves)
      : first_number_(first_number), first_side_(first_side), max_moves_(max_moves) {}

  bool visit(chess::Position& pos, const TreeStep& step) override {
    if (fault_ && fault_->kind != BookFaultKind::NONE) return false;
    if (nodes_.size() == max_moves_) {
      stopped_ = true;
      return false;
    }
    path_.resize(size_t(step.depth));  // the moves above this one
    if (!step.move) {
      ++unmatched_;
      path_.push_back(-1);
      return true;
    }
    char san[chess::SAN_SIZE];
    const int32_t parent = path_.empty() ? -1 : path_.back();
    PgnNode node{chess::move_to_san(pos, *step.move, step.list, step.count, san),
                 parent,
                 step.depth,
                 step.weight,
                 step.total_weight,
                 step.cut,
                 -1,
                 {}};
    const int32_t index = int32_t(nodes_.size());
    pos.make_move(*step.move);
    char fen_text[chess::FEN_SIZE];
    const std::string fen =
        chess::write_fen(pos, full_move_number(pos, first_number_, first_side_), fen_text);
    pos.unmake_move(*step.move);
    // The position, without the move counters.
    const std::string position = fen.substr(0, fen.rfind(' ', fen.rfind(' ') - 1));
    if (step.cut == TreeCut::NONE) {
      walked_.emplace(position, index);
    } else if (step.cut == TreeCut::TRANSPOSITION) {
      const auto walked = walked_.find(position);
      if (walked != walked_.end()) node.transposed_to = walked->second;
    }
    nodes_.push_back(std::move(node));
    (parent < 0 ? roots_ : nodes_[size_t(parent)].children).push_back(index);
    path_.push_back(index);
    return true;
  }

  // Writes the game to out, after the moves that led from the initial position to the root.
  void write(std::FILE* out, const std::string& root_fen, const std::vector<PlayedMove>& played,
             bool weights) {
    out_ = out;
    weights_ = weights;
    std::fprintf(out,
                 "[Event \"kestrum-book tree\"]\n[Site \"?\"]\n[Date \"????.??.??\"]\n"
                 "[Round \"?\"]\n[White \"?\"]\n[Black \"?\"]\n[Result \"*\"]\n");
    if (!root_fen.empty()) std::fprintf(out, "[SetUp \"1\"]\n[FEN \"%s\"]\n", root_fen.c_str());
    std::fprintf(out, "\n");
    // Ply 0 of the game, whose side to move is white unless a FEN says otherwise.
    const int black_first = root_fen.empty() ? 0 : first_side_ == chess::BLACK;
    for (size_t i = 0; i < played.size(); ++i) {
      const int half = int(i) + black_first;
      if (half % 2 == 0 || i == 0) put(number_text(half));
      put(played[i].san);
    }
    root_half_ = int(played.size()) + black_first;
    write_line(roots_, played.empty());
    put("*");
    std::fprintf(out, "\n");
  }

  // Ends the walk once fault, the fault that the book's lookups met, is set.
  void stop_at(const BookFault& fault) { fault_ = &fault; }
  bool stopped() const { return stopped_; }
  uint64_t moves() const { return nodes_.size(); }
  // Book moves left out because no legal move has their code.
  uint64_t unmatched() const { return unmatched_; }

 private:
  // "12." before white's move, "12..." before black's; half counts plies from white's first move.
  std::string number_text(int half) const {
    return std::to_string(first_number_ + half / 2) + (half % 2 ? "..." : ".");
  }

  // The move text from the root to node, with its numbers.
  std::string line_text(int32_t node) const {
    std::vector<int32_t> line;
    for (int32_t i = node; i >= 0; i = nodes_[size_t(i)].parent) line.push_back(i);
    std::string text;
    for (size_t k = line.size(); k-- > 0;) {
      const PgnNode& n = nodes_[size_t(line[k])];
      const int half = root_half_ + n.depth;
      if (half % 2 == 0 || k + 1 == line.size()) text += number_text(half) + " ";
      text += n.san + (k ? " " : "");
    }
    return text;
  }

  // One word of the game, wrapped at the line width.
  void put(const std::string& word) {
    if (column_ > 0 && column_ + 1 + word.size() > PGN_LINE_WIDTH) {
      std::fputc('\n', out_);
      column_ = 0;
    } else if (column_ > 0 && word != ")" && !glued_) {
      std::fputc(' ', out_);
      ++column_;
    }
    std::fputs(word.c_str(), out_);
    column_ += word.size();
    glued_ = word == "(";
  }

  // A comment, word by word, so that it may wrap.
  void put_comment(const std::string& text) {
    size_t start = 0;
    std::string word = "{";
    while (start <= text.size()) {
      const size_t end = std::min(text.find(' ', start), text.size());
      word += text.substr(start, end - start);
      if (end == text.size()) word += '}';
      put(word);
      word.clear();
      start = end + 1;
    }
  }

  void put_move(int32_t index, bool numbered) {
    const PgnNode& n = nodes_[size_t(index)];
    const int half = root_half_ + n.depth;
    if (half % 2 == 0 || numbered) put(number_text(half));
    put(n.san);
    std::string comment;
    if (weights_) {
      char text[64];
      std::snprintf(text, sizeof text, "%u, %.1f%%", n.weight,
                    n.total_weight ? 100.0 * n.weight / double(n.total_weight) : 0.0);
      comment = text;
    }
    const std::string joint = comment.empty() ? "" : "; ";
    if (n.cut == TreeCut::REPETITION) comment += joint + "repetition";
    if (n.cut == TreeCut::TRANSPOSITION) {
      comment += joint + "transposition to the position after " +
                 (n.transposed_to >= 0 ? line_text(n.transposed_to) : "another move order");
    }
    if (!comment.empty()) put_comment(comment);
  }

  // The moves from a position on: the first one, the others as variations, then the first
  // one's line.
  void write_line(const std::vector<int32_t>& first_moves, bool numbered) {
    const std::vector<int32_t>* moves = &first_moves;
    while (!moves->empty()) {
      put_move((*moves)[0], numbered);
      numbered = false;
      for (size_t k = 1; k < moves->size(); ++k) {
        put("(");
        put_move((*moves)[k], true);
        write_line(nodes_[size_t((*moves)[k])].children, false);
        put(")");
        numbered = true;
      }
      moves = &nodes_[size_t((*moves)[0])].children;
    }
  }

  const int first_number_;
  const int first_side_;
  const uint64_t max_moves_;
  std::vector<PgnNode> nodes_;
  std::vector<int32_t> roots_;
  std::vector<int32_t> path_;  // the nodes from the root's move to the last one visited
  // Positions whose moves are written below a node, by their FEN without the move counters.
  std::unordered_map<std::string, int32_t> walked_;
  uint64_t unmatched_ = 0;
  bool stopped_ = false;
  const BookFault* fault_ = nullptr;
  // Writing.
  std::FILE* out_ = nullptr;
  bool weights_ = false;
  int root_half_ = 0;
  size_t column_ = 0;
  bool glued_ = false;  // the last word opened a variation
};

}  // namespace

int run_pgn_tree(const Options& options) {
  Book book;
  PolyglotBook polyglot;
  bool is_polyglot = false;
  if (!load_searchable_book(options, book, polyglot, is_polyglot)) {
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  if (!is_polyglot && options.min_share > 0) {
    error("--min-share needs a book with weights (a polyglot book)\n");
    return EXIT_BAD_COMMAND_LINE;
  }
  chess::Position pos;
  int number = 0;
  if (!set_up_searched_position(options, pos, number)) return EXIT_BAD_COMMAND_LINE;
  const int first_number = fen_full_move_number(options.fen);
  // The side to move at ply 0, before the moves of --moves.
  const int first_side = pos.ply % 2 == 0 ? pos.side_to_move : pos.side_to_move ^ 3;
  PgnTree tree(first_number, first_side, options.max_lines);
  tree.stop_at(is_polyglot ? polyglot.path_fault() : book.path_fault());
  const uint64_t key = is_polyglot ? fen_polyglot_key(options, pos) : 0;
  char root_fen_text[chess::FEN_SIZE];
  const std::string root_fen =
      options.fen.empty()
          ? ""
          : chess::write_fen(pos, full_move_number(pos, first_number, first_side), root_fen_text);
  DeepestStep steps(tree);
  const int32_t root_moves =
      is_polyglot ? walk_polyglot_tree(polyglot, pos, key, options.depth, steps, options.min_share)
                  : walk_book_tree(book, pos, options.depth, steps);
  if (is_polyglot ? book_faulted(options.book_path, polyglot)
                  : book_faulted(options.book_path, book)) {
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  if (root_moves == 0) {
    if (is_polyglot) {
      error("no book moves for this position (polyglot key 0x%016llx)\n", ull(key));
    } else {
      error("no book moves for this position (key 0x%08x)\n", pos.key());
    }
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  tree.write(stdout, root_fen, played_moves(pos), is_polyglot);
  if (options.depth > 1 && steps.deepest() == 0) error("%s", ONE_SIDED_BOOK_NOTE);
  if (tree.unmatched() > 0) {
    error("%llu book move%s match%s no legal move: left out\n", ull(tree.unmatched()),
          tree.unmatched() == 1 ? "" : "s", tree.unmatched() == 1 ? "es" : "");
  }
  if (tree.stopped()) {
    error("tree stopped after %llu moves; --max-lines N raises the limit\n", ull(tree.moves()));
  }
  return EXIT_DONE;
}

}  // namespace inspect
