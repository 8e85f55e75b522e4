// SPDX-License-Identifier: MIT
// suite: the popular positions of a book as an opening suite for engine matches, EPD lines or PGN
// games, scored by a UCI engine when asked. The whole suite is made in memory and written at the
// end, to standard output or through a temporary file renamed over -o FILE, so that a run that
// fails (a book fault, an engine that crashes or hangs) leaves no part of a suite behind.
#include "inspect/suite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "book/output/book_output.h"
#include "chess/fen.h"
#include "chess/san.h"
#include "inspect/command_books.h"
#include "inspect/commands.h"
#include "inspect/suite_eval.h"
#include "inspect/suite_positions.h"
#include "openings/opening_names.h"

namespace inspect {

namespace {

// PGN lines stay below 80 characters.
constexpr size_t PGN_LINE_WIDTH = 79;

// What the text of one suite position is made of.
struct SuiteLine {
  std::string fen;    // all six fields
  std::string moves;  // "1. e4 c5 2. Nf3", from the initial position
  const openings::Opening* opening = nullptr;
  uint64_t count = 0;
  int ply = 0;
  int side = 0;  // to move
};

const char* count_word(SuiteCount kind, bool tag) {
  switch (kind) {
    case SuiteCount::WEIGHT: return tag ? "Weight" : "weight";
    case SuiteCount::GAMES: return tag ? "Games" : "games";
    case SuiteCount::LINES: break;
  }
  return tag ? "Lines" : "lines";
}

const char* side_word(int side) { return side == chess::WHITE ? "white" : "black"; }

// The position after the moves of its line: pos is left in it.
SuiteLine describe(const SuitePositions& suite, size_t i, const openings::OpeningNames& names,
                   chess::Position& pos) {
  suite.play_line(i, pos);
  char fen[chess::FEN_SIZE];
  SuiteLine line;
  line.fen = chess::write_fen(pos, pos.ply / 2 + 1, fen);
  line.opening = names.name_line(pos);
  line.count = suite.entries()[i].count;
  line.ply = pos.ply;
  line.side = pos.side_to_move;
  line.moves = suite.line_text(i);
  return line;
}

// The first four fields of a FEN.
std::string epd_position(const std::string& fen) {
  size_t end = 0;
  for (int field = 0; field < 4; ++field) end = fen.find(' ', end + (field > 0));
  return fen.substr(0, end);
}

// The search of a score: "acd 12" or "acn 5000" in EPD, "depth 12" or "nodes 5000" in PGN.
std::string search_text(const SearchLimits& limits, SuiteFormat format) {
  const bool epd = format == SuiteFormat::EPD;
  return limits.nodes > 0 ? (epd ? "acn " : "nodes ") + std::to_string(limits.nodes)
                          : (epd ? "acd " : "depth ") + std::to_string(limits.depth);
}

// One EPD line: the position, then c0 the moves from the initial position, c1 the count, c2 the
// opening's ECO code and name where it has one, and with a score its ce (or dm for a mate) and
// the search's depth (acd) or nodes (acn).
std::string epd_line(const SuiteLine& line, SuiteCount kind, const EngineScore* score,
                     const SearchLimits& limits) {
  std::string text = epd_position(line.fen) + " c0 \"" + line.moves + "\"; c1 \"" +
                     count_word(kind, false) + " " + std::to_string(line.count) + "\";";
  if (line.opening) {
    text +=
        " c2 \"" + std::string(line.opening->eco) + " " + std::string(line.opening->name) + "\";";
  }
  if (score) {
    text += (score->mate ? " dm " : " ce ") + std::to_string(score->value) + "; " +
            search_text(limits, SuiteFormat::EPD) + ";";
  }
  return text + "\n";
}

// One PGN game of the moves that lead to the position, round its place in the suite; the score,
// if any, as a comment after the last move.
std::string pgn_game(const SuiteLine& line, uint64_t round, SuiteCount kind,
                     const EngineScore* score, const SearchLimits& limits) {
  std::string text =
      "[Event \"kestrum-book suite\"]\n[Site \"?\"]\n[Date \"????.??.??\"]\n[Round \"" +
      std::to_string(round) + "\"]\n[White \"?\"]\n[Black \"?\"]\n[Result \"*\"]\n";
  if (line.opening) {
    text += "[ECO \"" + std::string(line.opening->eco) + "\"]\n[Opening \"" +
            std::string(line.opening->name) + "\"]\n";
  }
  text += "[" + std::string(count_word(kind, true)) + " \"" + std::to_string(line.count) +
          "\"]\n[PlyCount \"" + std::to_string(line.ply) + "\"]\n\n";
  std::string movetext = line.moves;
  if (score) {
    const char* side = side_word(line.side);
    std::string comment;
    if (!score->mate) {
      comment = std::string("score ") + (score->value > 0 ? "+" : "") +
                std::to_string(score->value) + " cp for " + side;
    } else if (score->value > 0) {
      comment = std::string(side) + " mates in " + std::to_string(score->value);
    } else {
      comment = std::string(side) + " is mated in " + std::to_string(-score->value);
    }
    comment += ", " + search_text(limits, SuiteFormat::PGN);
    movetext += " {" + comment + "}";
  }
  movetext += " *";
  // Wrapped at spaces, never inside a word.
  size_t column = 0;
  size_t start = 0;
  while (start < movetext.size()) {
    const size_t end = std::min(movetext.find(' ', start), movetext.size());
    const size_t length = end - start;
    if (column > 0 && column + 1 + length > PGN_LINE_WIDTH) {
      text += '\n';
      column = 0;
    } else if (column > 0) {
      text += ' ';
      ++column;
    }
    text.append(movetext, start, length);
    column += length;
    start = end + 1;
  }
  return text + "\n\n";
}

// Whether a score goes into the suite: every score without a window; with one, a score in
// centipawns within low..high or within -high..-low, never a mate.
bool in_window(const SuiteOptions& options, const EngineScore& score) {
  if (!options.window) return true;
  if (score.mate) return false;
  return (score.value >= options.window_low && score.value <= options.window_high) ||
         (-score.value >= options.window_low && -score.value <= options.window_high);
}

std::string describe_end(const EngineFailure& f) {
  if (f.signal_number > 0) {
    return std::string("killed by signal ") + std::to_string(f.signal_number) + " (" +
           strsignal(f.signal_number) + ")";
  }
  if (f.exit_status >= 0) return "exit status " + std::to_string(f.exit_status);
  return "closed its output";
}

void report_engine_failure(const char* engine, const EngineFailure& f,
                           const std::vector<EngineTask>& tasks, int timeout) {
  const std::string where = f.searching ? " on position " + std::to_string(f.position + 1) + " (" +
                                              tasks[f.position].fen + ")"
                                        : " while starting";
  switch (f.fault) {
    case EngineFault::NONE:
    case EngineFault::STOPPED: break;
    case EngineFault::CANNOT_START:
      error("cannot run engine %s: %s\n", engine, std::strerror(f.errno_value));
      break;
    case EngineFault::CRASHED:
      error("engine %s ended%s: %s\n", engine, where.c_str(), describe_end(f).c_str());
      break;
    case EngineFault::HUNG:
      error("engine %s hung%s: no %s within %d s (--timeout)\n", engine, where.c_str(), f.expected,
            timeout);
      break;
    case EngineFault::GARBAGE:
      error("engine %s answered nonsense%s: \"%s\" where UCI wants %s\n", engine, where.c_str(),
            f.text.c_str(), f.expected);
      break;
  }
  error("no suite written\n");
}

// A line on standard error, when it is a terminal, that says once a second how far the engines
// are; the line is ended before any other message.
class ScoringProgress {
 public:
  explicit ScoringProgress(size_t total) : total_(total), shown_(isatty(STDERR_FILENO) != 0) {}

  void show(uint64_t scored, uint64_t kept) {
    const auto now = std::chrono::steady_clock::now();
    if (!shown_ || now - last_ < std::chrono::seconds(1)) return;
    last_ = now;
    std::fprintf(stderr, "\rkestrum-book: %llu of %llu positions scored, %llu kept", ull(scored),
                 ull(total_), ull(kept));
    std::fflush(stderr);
    written_ = true;
  }
  void end() {
    if (written_) std::fputc('\n', stderr);
    written_ = false;
  }

 private:
  const uint64_t total_;
  const bool shown_;
  bool written_ = false;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Writes text whole to path, through a temporary file. Returns 1, or 0 after saying why.
int write_suite_file(const char* path, const std::string& text) {
  const book::BookPath where = book::split_book_path(path);
  const book::BookWriteResult written = book::write_book_with(
      where.dir.c_str(), where.name.c_str(),
      [&](std::FILE* f) { return std::fwrite(text.data(), 1, text.size(), f) == text.size(); });
  if (written == book::BookWriteResult::OK) return 1;
  const int reason = errno;
  error("cannot %s suite file %s: %s\n",
        written == book::BookWriteResult::CANNOT_CREATE ? "create" : "write", path,
        book::book_write_reason(written, reason));
  return 0;
}

// Whether the file at path, if there is one, is a suite of format that kestrum-book wrote (or
// empty), which a new suite may replace: a PGN suite begins with its Event tag, an EPD suite with
// a placement of eight ranks and then its c0 field. The user's games under that name are not.
bool holds_suite(const char* path, SuiteFormat format) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return true;  // nothing there, or what the writer will say
  char start[256] = {};
  const size_t n = std::fread(start, 1, sizeof start - 1, f);
  std::fclose(f);
  if (n == 0) return true;
  if (format == SuiteFormat::PGN) {
    constexpr char EVENT[] = "[Event \"kestrum-book suite\"]";
    return std::strncmp(start, EVENT, sizeof EVENT - 1) == 0;
  }
  const size_t placement = std::strspn(start, "pnbrqkPNBRQK12345678/");
  int slashes = 0;
  for (size_t i = 0; i < placement; ++i) slashes += start[i] == '/';
  const char* line_end = std::strchr(start, '\n');
  const char* c0 = std::strstr(start, " c0 \"");
  return slashes == 7 && start[placement] == ' ' && c0 && (!line_end || c0 < line_end);
}

// Whether -o FILE could be written, asked before the work: not over the book itself (book_path,
// unless null), and not over a file that is no suite of this format.
int check_suite_file(const char* path, const char* book_path, SuiteFormat format) {
  std::vector<book::FileIdentity> inputs;
  struct stat st;
  if (book_path && stat(book_path, &st) == 0) {
    inputs.push_back(book::FileIdentity{st.st_dev, st.st_ino});
  }
  const book::BookPath where = book::split_book_path(path);
  const book::BookWriteResult writable = book::check_book_writable(
      where.dir.c_str(), where.name.c_str(), book::BookKind::NOT_A_BOOK, inputs);
  if (writable == book::BookWriteResult::OK && !holds_suite(path, format)) {
    error(
        "cannot write suite file %s: the file there is not a suite of kestrum-book's, and only "
        "a suite is replaced: write the suite under another name, or move the file away first\n",
        path);
    return 0;
  }
  if (writable == book::BookWriteResult::OK) return 1;
  const int reason = errno;
  error("cannot %s suite file %s: %s\n",
        writable == book::BookWriteResult::CANNOT_CREATE ? "create" : "write", path,
        book::book_write_reason(writable, reason));
  return 0;
}

}  // namespace

int run_suite(const Options& options) {
  const SuiteOptions& o = options.suite;
  if (o.explorer) {
    error("--explorer DIR goes before the command: kestrum-book --explorer DIR suite ...\n");
    return EXIT_BAD_COMMAND_LINE;
  }
  if (o.output && !check_suite_file(o.output, options.book_path, o.format)) {
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  Book book;
  PolyglotBook polyglot;
  bool is_polyglot = false;
  if (!load_checked_book(options, book, polyglot, is_polyglot)) return EXIT_NOT_FOUND_OR_BAD_FILE;
  BookMoveSource source(book, is_polyglot ? &polyglot : nullptr);
  return run_suite_on(o, source, source.count_kind());
}

int check_suite_output(const SuiteOptions& options) {
  return !options.output || check_suite_file(options.output, nullptr, options.format);
}

int run_suite_on(const SuiteOptions& o, SuiteMoveSource& source, SuiteCount kind) {
  const SuitePositions suite(source, kind, o.first_ply, o.last_ply, o.min_count);
  // The source said why it failed.
  if (!suite.complete()) return EXIT_NOT_FOUND_OR_BAD_FILE;
  const openings::OpeningNames names;
  SearchLimits limits;
  limits.depth = o.depth > 0 || o.nodes > 0 ? o.depth : DEFAULT_ENGINE_DEPTH;
  limits.nodes = o.nodes;
  limits.timeout_ms = o.timeout * 1000;

  // The positions that can start a game (a move to make), in the suite's order; without an
  // engine only as many as the suite takes.
  chess::Position pos;
  std::vector<SuiteLine> lines;
  std::vector<EngineTask> tasks;
  for (size_t i = 0; i < suite.entries().size(); ++i) {
    if (!o.engine && o.max_positions > 0 && lines.size() == o.max_positions) break;
    SuiteLine line = describe(suite, i, names, pos);
    chess::Move list[chess::MAX_MOVES];
    const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
    if (count == 0) continue;
    if (o.engine) {
      EngineTask task{line.fen, {}};
      for (int32_t k = 0; k < count; ++k) {
        char coordinates[chess::COORDINATE_SIZE];
        task.moves.push_back(chess::move_to_coordinates(pos, list[k], coordinates));
      }
      tasks.push_back(std::move(task));
    }
    lines.push_back(std::move(line));
  }

  std::vector<EvaluatedPosition> results;
  if (o.engine) {
    const unsigned cores = std::thread::hardware_concurrency();
    const int jobs = o.jobs > 0 ? o.jobs : cores > 0 ? int(cores) : 1;
    EngineFailure failure;
    const auto keep = [&](size_t, const EngineScore& score) { return in_window(o, score); };
    ScoringProgress progress(tasks.size());
    const bool evaluated = evaluate_positions(
        o.engine, tasks, limits, jobs, keep, o.max_positions,
        [&](uint64_t scored, uint64_t kept) { progress.show(scored, kept); }, results, failure);
    progress.end();
    if (!evaluated) {
      report_engine_failure(o.engine, failure, tasks, o.timeout);
      return EXIT_NOT_FOUND_OR_BAD_FILE;
    }
  }

  std::string text;
  uint64_t written = 0;
  for (size_t k = 0; k < lines.size(); ++k) {
    if (o.max_positions > 0 && written == o.max_positions) break;
    const EngineScore* score = nullptr;
    if (o.engine) {
      // The pool hands out no position past the last one the suite needs.
      if (!results[k].done) break;
      if (!in_window(o, results[k].score)) continue;
      score = &results[k].score;
    }
    ++written;
    text += o.format == SuiteFormat::EPD ? epd_line(lines[k], kind, score, limits)
                                         : pgn_game(lines[k], written, kind, score, limits);
  }
  if (written == 0) {
    error("the suite holds no position: no suite written\n");
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  if (o.output) {
    if (!write_suite_file(o.output, text)) return EXIT_NOT_FOUND_OR_BAD_FILE;
    std::printf("%s: %llu position%s\n", o.output, ull(written), written == 1 ? "" : "s");
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  return EXIT_DONE;
}

}  // namespace inspect
