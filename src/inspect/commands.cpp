// SPDX-License-Identifier: MIT
// The toolbox's commands. probe and tree check the book where their lookups read it, and merge
// each record as it takes it, so that none of them reads a whole book to answer; dump and stats
// show whatever a readable file holds and then report its first fault; verify reports only that.
// Nothing is written except by merge. Reports go to standard output, errors (the command line, the
// FEN, the moves, a book that cannot be used) to standard error.
#include "inspect/commands.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "book/output/polyglot_book.h"
#include "chess/movetext.h"
#include "chess/polyglot_key.h"
#include "chess/position.h"
#include "chess/san.h"
#include "inspect/book_check.h"
#include "inspect/book_merge.h"
#include "inspect/book_reader.h"
#include "inspect/book_walk.h"
#include "inspect/fen_check.h"
#include "inspect/move_text.h"
#include "inspect/polyglot_reader.h"

namespace inspect {

void error(const char* format, ...) {
  std::fputs("kestrum-book: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

namespace {

using ull = unsigned long long;

// Room for the longest fault description.
constexpr int FAULT_TEXT_SIZE = 160;

void describe_fault(const Book& book, const BookFault& fault, char* out) {
  const ull i = fault.index;
  // The record at fault and the one before; only read where the fault has them.
  const auto r = [&](uint64_t index) { return book.record(index); };
  switch (fault.kind) {
    case BookFaultKind::NONE: std::snprintf(out, FAULT_TEXT_SIZE, "no fault"); break;
    case BookFaultKind::PARTIAL_RECORD:
      std::snprintf(out, FAULT_TEXT_SIZE,
                    "record %llu is incomplete: %d bytes after the last whole record", i,
                    book.trailing_bytes());
      break;
    case BookFaultKind::FROM_OFF_BOARD:
      std::snprintf(out, FAULT_TEXT_SIZE,
                    "record %llu: move code 0x%04x: from square off the board", i, r(i).move_code);
      break;
    case BookFaultKind::TO_OFF_BOARD:
      std::snprintf(out, FAULT_TEXT_SIZE, "record %llu: move code 0x%04x: to square off the board",
                    i, r(i).move_code);
      break;
    case BookFaultKind::BAD_CASTLING_CODE:
      std::snprintf(out, FAULT_TEXT_SIZE,
                    "record %llu: move code 0x%04x: castling codes are 0x1501 and 0x1502 only", i,
                    r(i).move_code);
      break;
    case BookFaultKind::DUPLICATE:
      std::snprintf(out, FAULT_TEXT_SIZE,
                    "record %llu repeats record %llu (key 0x%08x, move code 0x%04x)", i,
                    ull(fault.other), r(i).key, r(i).move_code);
      break;
    case BookFaultKind::OUT_OF_ORDER:
      std::snprintf(out, FAULT_TEXT_SIZE,
                    "record %llu (key 0x%08x, move code 0x%04x) is below record %llu (key 0x%08x, "
                    "move code 0x%04x)",
                    i, r(i).key, r(i).move_code, ull(fault.other), r(fault.other).key,
                    r(fault.other).move_code);
      break;
    case BookFaultKind::BAD_POLYGLOT_MOVE: break;  // polyglot books only
  }
}

void describe_polyglot_fault(const PolyglotBook& book, const BookFault& fault, char* out) {
  const ull i = fault.index;
  const auto e = [&](uint64_t index) { return book.entry(index); };
  switch (fault.kind) {
    case BookFaultKind::PARTIAL_RECORD:
      std::snprintf(out, FAULT_TEXT_SIZE,
                    "entry %llu is incomplete: %d bytes after the last whole entry", i,
                    book.trailing_bytes());
      break;
    case BookFaultKind::BAD_POLYGLOT_MOVE:
      std::snprintf(out, FAULT_TEXT_SIZE, "entry %llu: move 0x%04x names no move", i, e(i).move);
      break;
    case BookFaultKind::DUPLICATE:
      std::snprintf(out, FAULT_TEXT_SIZE,
                    "entry %llu repeats entry %llu (key 0x%016llx, move 0x%04x)", i,
                    ull(fault.other), ull(e(i).key), e(i).move);
      break;
    case BookFaultKind::OUT_OF_ORDER:
      std::snprintf(out, FAULT_TEXT_SIZE,
                    "entry %llu (key 0x%016llx) is below entry %llu (key 0x%016llx)", i,
                    ull(e(i).key), ull(fault.other), ull(e(fault.other).key));
      break;
    default: std::snprintf(out, FAULT_TEXT_SIZE, "no fault"); break;
  }
}

// With polyglot_hint, a file of whole 16-byte entries gets a hint: a polyglot book whose keys are
// out of order is not recognised as one.
void print_fault(std::FILE* out, const char* path, const Book& book, const BookFault& fault,
                 bool polyglot_hint = true) {
  char text[FAULT_TEXT_SIZE];
  describe_fault(book, fault, text);
  // Errors carry the program's name; verify's report does not.
  const char* name = out == stderr ? "kestrum-book: " : "";
  std::fprintf(out, "%sbook file %s is malformed: %s\n", name, path, text);
  if (polyglot_hint && book.file_size() > 0 && book.file_size() % book::POLYGLOT_ENTRY_SIZE == 0) {
    std::fprintf(out, "%s(if it is a polyglot book, --polyglot reads it as one)\n", name);
  }
}

// Loads the book at path. Returns 1 when loaded, else 0 after saying why.
int load_book(const char* path, Book& book) {
  switch (book.load(path)) {
    case LoadResult::OK: return 1;
    case LoadResult::CANNOT_OPEN:
      error("cannot open book file %s: %s\n", path, std::strerror(errno));
      return 0;
    case LoadResult::CANNOT_READ:
      error("cannot read book file %s: %s\n", path, std::strerror(errno));
      return 0;
    case LoadResult::NOT_A_FILE: error("book file %s is not a regular file\n", path); return 0;
    case LoadResult::TOO_LARGE:
      error("book file %s is too large: a book has at most %llu bytes\n", path,
            ull(MAX_BOOK_FILE_SIZE));
      return 0;
  }
  return 0;
}

// Whether the book that book has loaded is to be read as a polyglot book: when --polyglot says so,
// or when its first entries read as one and its first records not as a kestrum book. If so,
// polyglot views its bytes.
bool read_as_polyglot(const Options& options, const Book& book, PolyglotBook& polyglot) {
  const bool yes = options.polyglot || reads_as_polyglot(book);
  if (yes) polyglot.view(book.bytes(), book.file_size());
  return yes;
}

void print_polyglot_fault(std::FILE* out, const char* path, const PolyglotBook& book,
                          const BookFault& fault) {
  char text[FAULT_TEXT_SIZE];
  describe_polyglot_fault(book, fault, text);
  std::fprintf(out, "%spolyglot book file %s is malformed: %s\n",
               out == stderr ? "kestrum-book: " : "", path, text);
}

// Whether the lookups in book met a fault; if so, says which.
bool book_faulted(const char* path, const Book& book) {
  if (book.path_fault().kind == BookFaultKind::NONE) return false;
  print_fault(stderr, path, book, book.path_fault());
  return true;
}
bool book_faulted(const char* path, const PolyglotBook& book) {
  if (book.path_fault().kind == BookFaultKind::NONE) return false;
  print_polyglot_fault(stderr, path, book, book.path_fault());
  return true;
}

// Full-move numbers that a FEN may give.
constexpr int MAX_FEN_MOVE_NUMBER = 9999;

// The full-move number of a FEN of six fields: 1 when there is none (a loose FEN that load_fen
// reads may hold fewer fields, or spaces in place of the row slashes), 0 when it lies outside
// 1..MAX_FEN_MOVE_NUMBER.
int fen_move_number(const std::string& fen) {
  const std::vector<std::string> fields = fen_fields(fen);
  if (fields.size() != 6 || fields[5].find_first_not_of("0123456789") != std::string::npos) {
    return 1;
  }
  int number = 0;
  for (const char digit : fields[5]) {
    number = number * 10 + (digit - '0');
    if (number > MAX_FEN_MOVE_NUMBER) return 0;
  }
  return number;
}

const char* side_name(int side) { return side == chess::WHITE ? "white" : "black"; }

// Sets pos up from the FEN or the moves of options, and sets number to the full-move number of
// the position reached. Returns 1 when set up, else 0 after saying why (load_fen prints its own
// message).
int set_up_position(const Options& options, chess::Position& pos, int& number) {
  if (!options.fen.empty()) {
    const std::string fault = fen_fault(options.fen);
    if (!fault.empty()) {
      error("bad FEN: %s\n", fault.c_str());
      return 0;
    }
  }
  const int first_number = fen_move_number(options.fen);
  if (first_number == 0) {
    error("the full-move number of the FEN must lie in 1..%d\n", MAX_FEN_MOVE_NUMBER);
    return 0;
  }
  const char* fen = options.fen.empty() ? chess::START_FEN : options.fen.c_str();
  if (pos.load_fen(fen, stderr) != 0) return 0;
  const int first_side = pos.side_to_move;
  // The SAN writer and the tree walk play moves of their own above the position.
  const MoveTextResult r = play_move_text(options.moves, first_number, pos, MAX_TREE_DEPTH + 2);
  const std::string token = options.moves.substr(r.token_begin, r.token_end - r.token_begin);
  switch (r.error) {
    case MoveTextError::NONE: number = full_move_number(pos, first_number, first_side); return 1;
    case MoveTextError::NO_MOVE:
      error("\"%s\" (move %d of --moves) names no legal move, or more than one\n", token.c_str(),
            r.move_index);
      return 0;
    case MoveTextError::WRONG_MOVE_NUMBER:
      error("move number \"%s\" in --moves: the next move is %s's move %d\n", token.c_str(),
            side_name(r.expected_side), r.expected_number);
      return 0;
    case MoveTextError::UNCLOSED_COMMENT:
      error("\"%s\" in --moves is not closed\n", token.c_str());
      return 0;
    case MoveTextError::UNCLOSED_VARIATION:
      error("variation \"(\" in --moves is not closed\n");
      return 0;
    case MoveTextError::UNOPENED_VARIATION:
      error("\")\" in --moves closes no variation\n");
      return 0;
    case MoveTextError::TEXT_AFTER_RESULT:
      error("\"%s\" in --moves follows the result\n", token.c_str());
      return 0;
    case MoveTextError::TOO_MANY_MOVES:
      error("more moves than kestrum-book can follow\n");
      return 0;
  }
  return 0;
}

// The polyglot key of pos, set up from options. A polyglot key holds the castling rights and the
// en passant chance, which the placement alone does not give: a FEN's castling field takes away
// the rights it does not name, and its en passant field counts when a pawn of the side to move
// stands beside the pawn that has just made its double step.
uint64_t polyglot_root_key(const Options& options, chess::Position& pos) {
  const std::vector<std::string> fields = fen_fields(options.fen);
  if (options.from_moves || fields.size() < 4 || fields[0].find('/') == std::string::npos) {
    return pos.polyglot_key();
  }
  uint8_t lost = pos.history[0].castle_lost;
  const std::string& rights = fields[2];
  if (rights.find('K') == std::string::npos) lost |= chess::LOST_WHITE_KING_SIDE;
  if (rights.find('Q') == std::string::npos) lost |= chess::LOST_WHITE_QUEEN_SIDE;
  if (rights.find('k') == std::string::npos) lost |= chess::LOST_BLACK_KING_SIDE;
  if (rights.find('q') == std::string::npos) lost |= chess::LOST_BLACK_QUEEN_SIDE;
  pos.history[0].castle_lost = lost;
  uint64_t key = pos.polyglot_key();
  const std::string& target = fields[3];
  const int mover = pos.side_to_move;
  if (target.size() == 2 && target[0] >= 'a' && target[0] <= 'h' &&
      target[1] == (mover == chess::WHITE ? '6' : '3')) {
    const int file = target[0] - 'a';
    // The pawn that made the double step stands one rank beyond the target square.
    const int pawn_sq = chess::make_square(file, mover == chess::WHITE ? 4 : 3);
    const int taker = chess::make_piece(chess::PAWN, mover);
    if (pos.board[pawn_sq] == chess::make_piece(chess::PAWN, mover ^ 3) &&
        (pos.board[pawn_sq - 1] == taker || pos.board[pawn_sq + 1] == taker)) {
      key ^= chess::polyglot_en_passant_key(file);
    }
  }
  return key;
}

// A weight's share of the position's total, in percent; 0 when every weight is 0.
double share(uint64_t weight, uint64_t total) {
  return total == 0 ? 0.0 : 100.0 * double(weight) / double(total);
}

// "e4", or "--" for a byte that is no playing square.
void square_text(int sq, char out[3]) {
  if (chess::on_board(sq)) {
    out[0] = char('a' + chess::square_file(sq));
    out[1] = char('1' + chess::square_rank(sq));
  } else {
    out[0] = out[1] = '-';
  }
  out[2] = '\0';
}

int run_polyglot_probe(const Options& options, const PolyglotBook& book) {
  chess::Position pos;
  int number = 0;
  if (!set_up_position(options, pos, number)) return EXIT_BAD_COMMAND_LINE;
  const uint64_t key = polyglot_root_key(options, pos);
  chess::Move list[chess::MAX_MOVES];
  const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
  const std::vector<BookMove> moves = list_polyglot_moves(book, key, list, count, pos.side_to_move);
  if (book_faulted(options.book_path, book)) return EXIT_NOT_FOUND_OR_BAD_FILE;
  if (moves.empty()) {
    std::printf("no book moves for this position (polyglot key 0x%016llx)\n", ull(key));
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  uint64_t total = 0;
  for (const BookMove& bm : moves) total += bm.weight;
  std::printf("polyglot key 0x%016llx: %llu book move%s, weight %llu\n", ull(key),
              ull(moves.size()), moves.size() == 1 ? "" : "s", ull(total));
  for (const BookMove& bm : moves) {
    if (bm.legal_index < 0) {
      std::printf("  %-8s %-6s %6u %5.1f%%  move 0x%04x matches no legal move\n", "-", "-",
                  bm.weight, share(bm.weight, total), bm.move_code);
      continue;
    }
    char san[chess::SAN_SIZE];
    char coordinates[chess::COORDINATE_SIZE];
    const chess::Move& m = list[bm.legal_index];
    std::printf("  %-8s %-6s %6u %5.1f%%\n", chess::move_to_san(pos, m, list, count, san),
                chess::move_to_coordinates(pos, m, coordinates), bm.weight,
                share(bm.weight, total));
  }
  return EXIT_DONE;
}

// Loads the book of options for probe or tree: a kestrum book into book, or a polyglot book into
// both. Returns 1 when it is loaded, else 0 after saying why. The book is not checked here: its
// lookups check what they read (path_fault, which book_faulted reports).
int load_book_to_search(const Options& options, Book& book, PolyglotBook& polyglot,
                        bool& is_polyglot) {
  if (!load_book(options.book_path, book)) return 0;
  is_polyglot = read_as_polyglot(options, book, polyglot);
  return 1;
}

int run_probe(const Options& options) {
  Book book;
  PolyglotBook polyglot;
  bool is_polyglot = false;
  if (!load_book_to_search(options, book, polyglot, is_polyglot)) {
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  if (is_polyglot) return run_polyglot_probe(options, polyglot);
  chess::Position pos;
  int number = 0;
  if (!set_up_position(options, pos, number)) return EXIT_BAD_COMMAND_LINE;

  chess::Move list[chess::MAX_MOVES];
  const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
  const std::vector<BookMove> moves = list_book_moves(book, pos.key(), list, count);
  if (book_faulted(options.book_path, book)) return EXIT_NOT_FOUND_OR_BAD_FILE;
  if (moves.empty()) {
    std::printf("no book moves for this position (key 0x%08x)\n", pos.key());
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  std::printf("key 0x%08x: %llu book move%s\n", pos.key(), ull(moves.size()),
              moves.size() == 1 ? "" : "s");
  for (const BookMove& bm : moves) {
    if (bm.legal_index < 0) {
      std::printf("  %-8s %-6s 0x%04x  matches no legal move\n", "-", "-", bm.move_code);
      continue;
    }
    char san[chess::SAN_SIZE];
    char coordinates[chess::COORDINATE_SIZE];
    const chess::Move& m = list[bm.legal_index];
    std::printf("  %-8s %-6s 0x%04x\n", chess::move_to_san(pos, m, list, count, san),
                chess::move_to_coordinates(pos, m, coordinates), bm.move_code);
  }
  return EXIT_DONE;
}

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

int run_tree(const Options& options) {
  if (options.pgn) return run_pgn_tree(options);
  Book book;
  PolyglotBook polyglot;
  bool is_polyglot = false;
  if (!load_book_to_search(options, book, polyglot, is_polyglot)) {
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  chess::Position pos;
  int number = 0;
  if (!set_up_position(options, pos, number)) return EXIT_BAD_COMMAND_LINE;
  if (!is_polyglot && options.min_share > 0) {
    error("--min-share needs a book with weights (a polyglot book)\n");
    return EXIT_BAD_COMMAND_LINE;
  }
  TreePrinter printer(number, pos.side_to_move == chess::BLACK, options.max_lines);
  if (is_polyglot) {
    printer.show_weights();
    printer.stop_at(polyglot.path_fault());
    const uint64_t key = polyglot_root_key(options, pos);
    const int32_t root_moves =
        walk_polyglot_tree(polyglot, pos, key, options.depth, printer, options.min_share);
    if (book_faulted(options.book_path, polyglot)) return EXIT_NOT_FOUND_OR_BAD_FILE;
    if (root_moves == 0) {
      std::printf("no book moves for this position (polyglot key 0x%016llx)\n", ull(key));
      return EXIT_NOT_FOUND_OR_BAD_FILE;
    }
  } else {
    printer.stop_at(book.path_fault());
    const int32_t root_moves = walk_book_tree(book, pos, options.depth, printer);
    if (book_faulted(options.book_path, book)) return EXIT_NOT_FOUND_OR_BAD_FILE;
    if (root_moves == 0) {
      std::printf("no book moves for this position (key 0x%08x)\n", pos.key());
      return EXIT_NOT_FOUND_OR_BAD_FILE;
    }
  }
  if (printer.stopped()) {
    error("tree stopped after %llu lines; --max-lines N raises the limit\n",
          ull(options.max_lines));
  }
  return EXIT_DONE;
}

int run_polyglot_dump(const Options& options, const PolyglotBook& book) {
  // A reader that went away ends the listing: the rest could only fail too.
  for (uint64_t i = 0; i < book.size() && !std::ferror(stdout); ++i) {
    const book::PolyglotEntry e = book.entry(i);
    const book::PolyglotMove m = book::decode_polyglot_move(e.move);
    char from[3];
    char to[3];
    square_text(m.from, from);
    square_text(m.to, to);
    std::printf("%llu 0x%016llx 0x%04x %s %s%s %u %u\n", ull(i), ull(e.key), e.move, from, to,
                m.promotion ? std::string(1, " pnbrq"[m.promotion]).c_str() : "", e.weight,
                e.learn);
  }
  const BookFault fault = check_polyglot_book(book);
  if (fault.kind == BookFaultKind::NONE) return EXIT_DONE;
  print_polyglot_fault(stderr, options.book_path, book, fault);
  return EXIT_NOT_FOUND_OR_BAD_FILE;
}

int run_dump(const Options& options) {
  Book book;
  if (!load_book(options.book_path, book)) return EXIT_NOT_FOUND_OR_BAD_FILE;
  PolyglotBook polyglot;
  if (read_as_polyglot(options, book, polyglot)) return run_polyglot_dump(options, polyglot);
  for (uint64_t i = 0; i < book.size() && !std::ferror(stdout); ++i) {
    const BookRecord r = book.record(i);
    std::printf("%llu 0x%08x 0x%04x ", ull(i), r.key, r.move_code);
    if (r.move_code == KING_SIDE_CASTLING_CODE || r.move_code == QUEEN_SIDE_CASTLING_CODE) {
      std::printf("%s\n", r.move_code == KING_SIDE_CASTLING_CODE ? "O-O" : "O-O-O");
      continue;
    }
    char from[3];
    char to[3];
    square_text(book::move_code_from(r.move_code), from);
    square_text(book::move_code_low(r.move_code), to);
    std::printf("%s %s\n", from, to);
  }
  const BookFault fault = check_book(book);
  if (fault.kind == BookFaultKind::NONE) return EXIT_DONE;
  print_fault(stderr, options.book_path, book, fault);
  return EXIT_NOT_FOUND_OR_BAD_FILE;
}

int run_stats(const Options& options) {
  Book book;
  if (!load_book(options.book_path, book)) return EXIT_NOT_FOUND_OR_BAD_FILE;
  PolyglotBook polyglot;
  const bool is_polyglot = read_as_polyglot(options, book, polyglot);
  const BookStats stats = is_polyglot ? polyglot_stats(polyglot) : book_stats(book);
  // Keys in as many hexadecimal digits as the format's keys have.
  const int key_digits = is_polyglot ? 16 : 8;
  std::printf("book file:      %s%s\n", options.book_path, is_polyglot ? " (polyglot)" : "");
  std::printf("%s        %llu\n", is_polyglot ? "entries:" : "records:", ull(stats.records));
  std::printf("distinct keys:  %llu\n", ull(stats.distinct_keys));
  if (stats.distinct_keys > 0) {
    std::printf("moves per key:  min %llu, median %llu%s, max %llu\n", ull(stats.min_moves),
                ull(stats.twice_median_moves / 2), stats.twice_median_moves % 2 ? ".5" : "",
                ull(stats.max_moves));
    uint64_t most = 0;
    for (const KeysWithMoves& h : stats.histogram) most = std::max(most, h.keys);
    for (const auto& [moves, keys] : stats.histogram) {
      // A bar of up to 40 characters; a count above zero shows at least one.
      const int bar = int((keys * 40 + most - 1) / most);
      std::printf("  %4llu move%s %8llu key%s  %.*s\n", ull(moves), moves == 1 ? " " : "s",
                  ull(keys), keys == 1 ? " " : "s", bar,
                  "########################################");
    }
    std::printf("smallest key:   0x%0*llx\n", key_digits, ull(stats.smallest_key));
    std::printf("largest key:    0x%0*llx\n", key_digits, ull(stats.largest_key));
  }
  if (is_polyglot) std::printf("total weight:   %llu\n", ull(stats.total_weight));
  std::printf("file size:      %llu bytes\n", ull(stats.file_size));
  const BookFault fault = is_polyglot ? check_polyglot_book(polyglot) : check_book(book);
  if (fault.kind == BookFaultKind::NONE) {
    std::printf("well-formed:    yes\n");
    return EXIT_DONE;
  }
  char text[FAULT_TEXT_SIZE];
  if (is_polyglot) {
    describe_polyglot_fault(polyglot, fault, text);
  } else {
    describe_fault(book, fault, text);
  }
  std::printf("well-formed:    no, %s\n", text);
  return EXIT_NOT_FOUND_OR_BAD_FILE;
}

int run_verify(const Options& options) {
  Book book;
  if (!load_book(options.book_path, book)) return EXIT_NOT_FOUND_OR_BAD_FILE;
  PolyglotBook polyglot;
  if (read_as_polyglot(options, book, polyglot)) {
    const BookFault fault = check_polyglot_book(polyglot);
    if (fault.kind != BookFaultKind::NONE) {
      print_polyglot_fault(stdout, options.book_path, polyglot, fault);
      return EXIT_NOT_FOUND_OR_BAD_FILE;
    }
    std::printf("ok (polyglot book)\n");
    return EXIT_DONE;
  }
  const BookFault fault = check_book(book);
  if (fault.kind != BookFaultKind::NONE) {
    print_fault(stdout, options.book_path, book, fault);
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  std::printf("ok\n");
  return EXIT_DONE;
}

// Loads a book for merge, which takes kestrum books only. Returns 1 when it is a well-formed
// kestrum book, else 0 after saying why.
int load_book_to_merge(const char* path, Book& book) {
  if (!load_book(path, book)) return 0;
  if (reads_as_polyglot(book)) {
    error("book file %s is a polyglot book: merge takes kestrum books only\n", path);
    return 0;
  }
  if (book.trailing_bytes() == 0) return 1;
  print_fault(stderr, path, book, BookFault{BookFaultKind::PARTIAL_RECORD, book.size()}, false);
  return 0;
}

// Says why the merge's output cannot be written. Returns the exit status.
int report_merge_write_failure(book::BookWriteResult result, const char* path) {
  const int reason = errno;
  error("cannot %s book file %s: %s\n",
        result == book::BookWriteResult::CANNOT_CREATE ? "create" : "write", path,
        book::book_write_reason(result, reason));
  return EXIT_NOT_FOUND_OR_BAD_FILE;
}

int run_merge(const Options& options) {
  const book::BookWriteResult writable = check_merged_book_writable(options.merge_output);
  if (writable != book::BookWriteResult::OK) {
    return report_merge_write_failure(writable, options.merge_output);
  }
  Book a;
  Book b;
  if (!load_book_to_merge(options.merge_inputs[0], a) ||
      !load_book_to_merge(options.merge_inputs[1], b)) {
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  uint64_t merged = 0;
  MergeFault fault;
  const book::BookWriteResult written =
      write_merged_book(options.merge_output, a, b, merged, fault);
  if (fault.book >= 0) {
    print_fault(stderr, options.merge_inputs[fault.book], fault.book == 0 ? a : b, fault.fault,
                false);
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  if (written != book::BookWriteResult::OK) {
    return report_merge_write_failure(written, options.merge_output);
  }
  std::printf("%s: %llu records (%llu from %s, %llu from %s, %llu in both)\n", options.merge_output,
              ull(merged), ull(a.size()), options.merge_inputs[0], ull(b.size()),
              options.merge_inputs[1], ull(a.size() + b.size() - merged));
  return EXIT_DONE;
}

}  // namespace

namespace {

constexpr const char* EXIT_STATUS_TEXT =
    "Exit status: 0 done; 1 no book moves, a fault, or a book file that cannot be\n"
    "read, written or is malformed; 2 a bad command line, FEN or move; 3 standard\n"
    "output could not be written.\n";

// The usage of one command: its synopsis and what it does.
struct CommandUsage {
  Command command;
  const char* text;
};
constexpr CommandUsage COMMAND_USAGES[] = {
    {Command::PROBE,
     "Usage: kestrum-book [--book FILE] [--polyglot] probe [FEN]\n"
     "       kestrum-book [--book FILE] [--polyglot] probe --moves MOVE...\n"
     "The book moves of a position: the FEN's (default: the initial position), or\n"
     "the one that the moves reach from the initial position (\"e4 c5 Nf3\",\n"
     "\"1.e4 c5 2.Nf3\", or PGN move text; \"nf3\" is the knight's move).\n"},
    {Command::TREE,
     "Usage: kestrum-book [--book FILE] [--polyglot] tree [--depth N] [--max-lines L]\n"
     "                    [--min-share P] [--pgn] [FEN | --moves MOVE...]\n"
     "The tree of book moves from a position (as for probe), N plies deep (default\n"
     "%d, at most %d), at most L lines (default %llu), and in a polyglot book only\n"
     "the moves of at least P percent of their position's weight. --pgn writes it as\n"
     "one PGN game: the heaviest move continues the line, the others are variations.\n"},
    {Command::DUMP,
     "Usage: kestrum-book [--book FILE] [--polyglot] dump\n"
     "Every record: index, key, move code, squares (polyglot: and weight, learn);\n"
     "then the book's first fault, if it has one, on standard error.\n"},
    {Command::STATS,
     "Usage: kestrum-book [--book FILE] [--polyglot] stats\n"
     "Records, keys, moves per key, key range, file size, and whether the book is\n"
     "well-formed.\n"},
    {Command::VERIFY,
     "Usage: kestrum-book [--book FILE] [--polyglot] verify\n"
     "Checks the whole book's format: prints its first fault, or ok.\n"},
    {Command::MERGE,
     "Usage: kestrum-book merge A B [-o OUT]\n"
     "Writes the union of kestrum books A and B to OUT (default %s), through a\n"
     "temporary file renamed over OUT once complete.\n"},
    {Command::SERVE,
     "Usage: kestrum-book [--book FILE] [--polyglot] serve [--port N] [--host ADDR]\n"
     "                    [--open]\n"
     "A web page to browse the book on a board, and its JSON interface, at\n"
     "http://127.0.0.1:%d/ or the next free port (--port 0: any free port); --open\n"
     "starts the desktop's browser. Runs until interrupted.\n"},
};

}  // namespace

int load_searchable_book(const Options& options, Book& book, PolyglotBook& polyglot,
                         bool& is_polyglot) {
  return load_book_to_search(options, book, polyglot, is_polyglot);
}

int load_checked_book(const Options& options, Book& book, PolyglotBook& polyglot,
                      bool& is_polyglot) {
  if (!load_book_to_search(options, book, polyglot, is_polyglot)) return 0;
  const BookFault fault = is_polyglot ? check_polyglot_book(polyglot) : check_book(book);
  if (fault.kind == BookFaultKind::NONE) return 1;
  if (is_polyglot) {
    print_polyglot_fault(stderr, options.book_path, polyglot, fault);
  } else {
    print_fault(stderr, options.book_path, book, fault);
  }
  return 0;
}

bool searched_book_faulted(const Options& options, const Book& book, const PolyglotBook& polyglot,
                           bool is_polyglot) {
  return is_polyglot ? book_faulted(options.book_path, polyglot)
                     : book_faulted(options.book_path, book);
}

int set_up_searched_position(const Options& options, chess::Position& pos, int& number) {
  return set_up_position(options, pos, number);
}

int fen_full_move_number(const std::string& fen) { return fen_move_number(fen); }

uint64_t fen_polyglot_key(const Options& options, chess::Position& pos) {
  return polyglot_root_key(options, pos);
}

void print_usage(std::FILE* out) {
  std::fprintf(
      out,
      "Usage: kestrum-book [--book FILE] [--polyglot] COMMAND [ARGUMENTS]\n"
      "Looks inside an opening book that kestrum built (FILE: default %s)\n"
      "or a polyglot book (--polyglot, or recognised by its form).\n"
      "  probe [FEN]             book moves of a position (default: the initial one)\n"
      "  probe --moves MOVE...   book moves after these moves from the initial position\n"
      "                          (\"e4 c5 Nf3\", \"1.e4 c5 2.Nf3\", or PGN move text)\n"
      "  tree [--depth N] [--max-lines L] [--min-share P] [--pgn]\n"
      "       [FEN | --moves MOVE...]\n"
      "                          tree of book moves from a position, N plies deep\n"
      "                          (default %d, at most %d), at most L lines (default %llu)\n"
      "                          and moves of at least P percent (polyglot books);\n"
      "                          --pgn: as one PGN game, the moves as variations\n"
      "  dump                    every record: index, key, move code, squares\n"
      "                          (polyglot: and weight, learn)\n"
      "  stats                   records, keys, moves per key, key range, file size\n"
      "  verify                  checks the format: the first fault, or ok\n"
      "  merge A B [-o OUT]      writes the union of kestrum books A and B to OUT\n"
      "                          (default %s)\n"
      "  serve [--port N] [--host ADDR] [--open]\n"
      "                          a web page to browse the book on a board, at\n"
      "                          http://127.0.0.1:%d/ or the next free port\n"
      "  help [COMMAND]          prints this text, or the usage of COMMAND\n"
      "                          (as COMMAND --help does)\n"
      "  --version               prints the version\n",
      book::BOOK_FILE_NAME, DEFAULT_TREE_DEPTH, MAX_TREE_DEPTH, ull(DEFAULT_TREE_LINES),
      book::BOOK_FILE_NAME, DEFAULT_SERVE_PORT);
  std::fputs(EXIT_STATUS_TEXT, out);
}

void print_command_usage(Command command, std::FILE* out) {
  for (const CommandUsage& usage : COMMAND_USAGES) {
    if (usage.command != command) continue;
    if (command == Command::TREE) {
      std::fprintf(out, usage.text, DEFAULT_TREE_DEPTH, MAX_TREE_DEPTH, ull(DEFAULT_TREE_LINES));
    } else if (command == Command::MERGE) {
      std::fprintf(out, usage.text, book::BOOK_FILE_NAME);
    } else if (command == Command::SERVE) {
      std::fprintf(out, usage.text, DEFAULT_SERVE_PORT);
    } else {
      std::fputs(usage.text, out);
    }
    std::fputs(EXIT_STATUS_TEXT, out);
    return;
  }
  print_usage(out);
}

int finish_output(int status, int failed) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  error("cannot write standard output: %s\n", std::strerror(errno != 0 ? errno : EIO));
  return failed;
}

void print_usage_error(const UsageResult& usage) {
  const char* w = usage.word;
  std::fputs("kestrum-book: ", stderr);
  switch (usage.error) {
    case UsageError::NONE: std::fprintf(stderr, "no error"); break;
    case UsageError::NO_COMMAND: std::fprintf(stderr, "no command given"); break;
    case UsageError::UNKNOWN_COMMAND: std::fprintf(stderr, "unknown command \"%s\"", w); break;
    case UsageError::UNKNOWN_OPTION: std::fprintf(stderr, "unknown option \"%s\"", w); break;
    case UsageError::MISSING_VALUE: std::fprintf(stderr, "option %s needs a value", w); break;
    case UsageError::REPEATED_OPTION: std::fprintf(stderr, "option %s given twice", w); break;
    case UsageError::OPTION_OF_NO_COMMAND:
      std::fprintf(stderr, "option %s belongs after its command", w);
      break;
    case UsageError::OPTION_NOT_FOR_COMMAND:
      std::fprintf(stderr, "option %s does not go with this command", w);
      break;
    case UsageError::BAD_DEPTH:
      std::fprintf(stderr, "--depth \"%s\": the depth is a number of plies from 1 to %d", w,
                   MAX_TREE_DEPTH);
      break;
    case UsageError::BAD_MAX_LINES:
      std::fprintf(stderr, "--max-lines \"%s\": the limit is a number of lines from 1 to %llu", w,
                   ull(MAX_TREE_LINES));
      break;
    case UsageError::BAD_MIN_SHARE:
      std::fprintf(stderr, "--min-share \"%s\": the share is a percentage from 0 to 100", w);
      break;
    case UsageError::BAD_PORT:
      std::fprintf(stderr, "--port \"%s\": the port is a number from 0 (any free one) to 65535", w);
      break;
    case UsageError::FEN_AND_MOVES:
      std::fprintf(stderr, "a FEN and --moves together: give one of them");
      break;
    case UsageError::EXTRA_ARGUMENT:
      std::fprintf(stderr, "this command takes no argument, not \"%s\"", w);
      break;
    case UsageError::MERGE_BOOK_COUNT:
      std::fprintf(stderr, "merge takes two books, A and B");
      break;
    case UsageError::MERGE_WITH_BOOK:
      std::fprintf(stderr, "merge reads the two books it names: --book does not go with it");
      break;
    case UsageError::EMPTY_FILE_NAME:
      std::fprintf(stderr, "option %s needs a file name, not an empty word", w);
      break;
    case UsageError::EMPTY_HOST:
      std::fprintf(stderr, "--host needs an address, not an empty word");
      break;
  }
  std::fprintf(stderr, "\n");
  print_usage(stderr);
}

int run_command(const Options& options) {
  switch (options.command) {
    case Command::PROBE: return run_probe(options);
    case Command::TREE: return run_tree(options);
    case Command::DUMP: return run_dump(options);
    case Command::STATS: return run_stats(options);
    case Command::VERIFY: return run_verify(options);
    case Command::MERGE: return run_merge(options);
    case Command::HELP:
    case Command::VERSION:
    case Command::SERVE: break;
  }
  assert(false);
  return EXIT_BAD_COMMAND_LINE;
}

}  // namespace inspect
