// SPDX-License-Identifier: MIT
// kestrum: builds the opening book sbook.morvane, or a polyglot book, from PGN games in files or
// on standard input. Usage: kestrum [options] [buffer size in cells] [FILE ...]
// Built a second time as kestrum-explorer (KESTRUM_EXPLORER_PROGRAM), the program that kestrum
// --explorer runs in its place, with the explorer's database (RocksDB) linked in.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "book/cells/cell_buffer.h"
#include "book/input/input_feed.h"
#include "book/input/input_source.h"
#include "book/input/run_input.h"
#include "book/output/book_format.h"
#include "book/output/run_book.h"
#include "book/read/game_reader.h"
#include "book/read/pgn_reader.h"
#include "book/run/book_build.h"
#include "book/run/buffer_size.h"
#include "book/run/command_line.h"
#ifdef KESTRUM_EXPLORER_PROGRAM
#include "book/run/explorer_run.h"
#else
#include "book/run/explorer_program.h"
#endif
#include "book/run/progress.h"
#include "book/run/run_messages.h"
#include "book/run/run_notes.h"
#include "book/run/terminal_report.h"
#include "book/run/thread_count.h"

namespace {

// The threads of the run: --threads, else KESTRUM_THREADS, else one a CPU, within the CPUs the
// process may run on. Returns 0, having said why on standard error, for a value of the variable
// that is no number from 1 to MAX_THREADS.
int thread_count(int asked) {
  int requested = asked;
  const char* text = std::getenv("KESTRUM_THREADS");
  if (requested == 0 && text && !book::parse_thread_count(text, requested)) {
    std::fprintf(stderr, "kestrum: KESTRUM_THREADS must be a number from 1 to %i, not \"%s\"\n",
                 book::MAX_THREADS, text);
    return 0;
  }
  return book::run_thread_count(requested, book::usable_cpus());
}

// The command line of the run, as it was given.
struct Command {
  int argc;
  const char* const* argv;
  const book::Options* options;
};

// The book file a run writes: sbook.morvane in the current directory, or the polyglot book the
// command line names, split into its directory and its name.
struct OutputFile {
  book::BookPath where{".", book::BOOK_FILE_NAME};
  std::string path = book::BOOK_FILE_NAME;  // as the messages name it
  book::BookKind kind = book::BookKind::OWN;
};

OutputFile output_file(const std::string& path, book::BookKind kind) {
  return {book::split_book_path(path), path, kind};
}

// The message of a book that cannot be created or written, and why on standard error. Returns
// the exit status, 1.
int report_write_failure(book::BookWriteResult result, const OutputFile& output) {
  const int reason = errno;
  std::printf("cannot %s book file %s\n",
              result == book::BookWriteResult::CANNOT_CREATE ? "create" : "write",
              output.path.c_str());
  std::fprintf(stderr, "kestrum: %s: %s\n", output.path.c_str(),
               book::book_write_reason(result, reason, output.kind));
  return 1;
}

// Runs the build into cells of type C and writes their book: C is book::Cell for sbook.morvane,
// book::PolyglotCell for a polyglot book, or for sbook.morvane when its moves need game counts,
// book::FirstMetCell for a polyglot book that keeps every move in make-book's order.
template <typename C>
class Driver : public book::MergeListener, public book::GameListener {
 public:
  // The reports go to out: standard output, or nowhere with --quiet.
  // command: the command line, for a note that gives it with a larger buffer.
  Driver(const book::ReaderKind& reader, OutputFile output, const book::Options& options,
         std::FILE* out, const Command& command)
      : build_(out, this, this, reader),
        command_(command),
        out_(out),
        status_line_(!options.quiet && isatty(STDERR_FILENO)),
        stdout_terminal_(isatty(STDOUT_FILENO)),
        status_(out),
        output_(std::move(output)),
        pgn_(options.pgn),
        explain_(options.explain),
        choice_tests_(options.filter.tested()),
        ply_limit_(options.shape.ply_limit),
        own_keys_(options.shape.own_keys) {
    build_.set_shape(options.shape, options.selection);
  }

  bool allocate(uint32_t capacity) { return build_.allocate(capacity); }

  // Reads the games of input and writes the book.
  int run(book::RunInput& input, int threads) {
    book::print_banner(out_);
    started_ = std::chrono::steady_clock::now();
    input_ = &input;
    build_.report_progress_to(input.mapped_progress());

    book::ProgressTimer::install();
    book::ProgressTimer::start();

    const int read_error = build_.read_games(input.fd(), threads);
    reading_ = false;
    status_.clear();
    if (read_error != 0) {
      book::ProgressTimer::stop();
      std::printf("\ncannot read standard input: %s\n", book::input_error_text(read_error));
      return 1;
    }
    // A file that could not be read whole ends the run without a book.
    std::string message;
    if (!input.finish(message)) {
      book::ProgressTimer::stop();
      std::fflush(stdout);
      std::fprintf(stderr, "kestrum: %s\n", message.c_str());
      std::fprintf(stderr, "kestrum: no book is written\n");
      return 1;
    }

    const book::RunCounters& counters = build_.counters();
    book::print_end_of_input(out_, counters.position_count, counters.game_count);
    // The last merge restarts the timer when it finishes; nothing shows progress after it.
    build_.finish();
    book::ProgressTimer::stop();
    const book::BasicCellBuffer<C>& buffer = build_.buffer();
    book::print_book_size(out_, buffer.cell_count());
    print_notes();
    const bool cut = print_input_notes();

    const char* dir = output_.where.dir.c_str();
    const char* name = output_.where.name.c_str();
    // An empty input (a failed upstream command, a stray Ctrl-D) must not cost a good book, nor
    // must an input cut short inside a game (a pipe whose writer failed).
    if (counters.position_count == 0 && book::book_exists(dir, name)) {
      std::fprintf(stderr, "kestrum: no move was scored, so %s is left as it was\n",
                   output_.path.c_str());
      return 1;
    }
    if (cut && book::book_exists(dir, name)) {
      std::fprintf(stderr, "kestrum: so %s is left as it was\n", output_.path.c_str());
      return 1;
    }
    const book::BookWriteResult written =
        book::write_run_book(dir, name, buffer.cells(), buffer.cell_count(), own_keys_);
    if (written != book::BookWriteResult::OK) return report_write_failure(written, output_);
    if (status_line_) print_summary();
    if (cut) {
      std::fprintf(stderr, "kestrum: %s is written from the text before that end\n",
                   output_.path.c_str());
      return 1;
    }
    return 0;
  }

  void merge_started() override {
    // On a terminal the merge's reports take the status line's place.
    if (status_line_ && stdout_terminal_ && out_ == stdout) {
      status_.clear();
    } else {
      show_progress();
    }
    book::ProgressTimer::stop();
  }
  void merge_finished() override {
    // Drawn again at once after the merge's reports: merges less than a second apart would
    // otherwise keep it off the terminal for the whole run.
    if (status_line_ && stdout_terminal_ && out_ == stdout && reading_) {
      std::fflush(out_);
      show_status_line();
    }
    book::ProgressTimer::start();
  }
  void game_counted() override {
    if (book::ProgressTimer::due()) {
      show_progress();
      book::ProgressTimer::start();
    }
  }

 private:
  void print_notes() const {
    book::RunSummary summary;
    summary.pgn = pgn_;
    summary.games = uint64_t(build_.counters().game_count);
    summary.cells = uint64_t(build_.counters().position_count);
    summary.highest_threshold = build_.merge_threshold();
    summary.capacity = build_.buffer().cell_capacity();
    summary.choice_tests = choice_tests_;
    summary.ply_limit = ply_limit_;
    if (!command_.options->selection.keep_all) {
      summary.make_book_option = command_.options->make_book_option;
      summary.selection_dropped = build_.selection_dropped();
    }
    summary.line_text = [this](uint64_t line) { return input_->line_place(line); };
    const book::NearestNames* nearest = command_.options->filter.nearest_names();
    if (nearest && !nearest->any_matched()) {
      summary.unmatched_player = command_.options->filter.player().c_str();
      for (const book::NearestNames::Name& name : nearest->nearest()) {
        summary.nearest_players.emplace_back(name.written, name.games);
      }
    }
    if (summary.highest_threshold > 0) {
      const uint64_t cells = book::cells_to_keep_all(summary.cells);
      summary.rerun_command =
          book::rerun_command(command_.argc, command_.argv, *command_.options, cells);
      summary.rerun_memory = book::memory_text(book::buffer_memory(cells, sizeof(C)));
    }
    book::print_run_notes(stderr, build_.counters().ends, summary, explain_);
  }

  // The notes on the input's text (text_end.h). Returns whether it ends inside a game.
  bool print_input_notes() const {
    std::vector<std::string> lines;
    const bool cut = input_->text_end_notes(lines);
    for (const std::string& line : lines) std::fprintf(stderr, "kestrum: %s\n", line.c_str());
    return cut;
  }

  void show_progress() {
    if (status_line_ && reading_) show_status_line();
    // The status line shows the same counters and more: on a terminal they would share a line.
    if (status_line_ && stdout_terminal_) return;
    // 26 columns under the 26-character head (more for huge counts), then as many backspaces.
    char line[book::PROGRESS_LINE_SIZE];
    book::format_progress_line(line, build_.counters().game_count, build_.counters().position_count,
                               build_.buffer().usage_percent());
    std::fputs(line, out_);
    std::fflush(out_);
  }

  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  }

  // The status line on standard error, in place of the one before.
  void show_status_line() {
    book::StatusFigures figures;
    figures.bytes_done = input_->bytes_read();
    figures.bytes_total = input_->bytes_total();
    figures.games = build_.counters().game_count;
    figures.seconds = seconds();
    status_.show(figures);
  }
  void print_summary() const {
    book::SummaryFigures figures;
    figures.games = build_.counters().game_count;
    figures.scored_moves = build_.counters().position_count;
    figures.book_records = build_.buffer().cell_count();
    figures.seconds = seconds();
    std::fprintf(stderr, "%s\n", book::format_summary(figures, build_.counters().ends).c_str());
  }

  book::BasicBookBuild<C> build_;
  const Command command_;
  std::FILE* out_;
  const bool status_line_;      // a status line on standard error, which is a terminal
  const bool stdout_terminal_;  // standard output is a terminal
  book::StatusLine status_;
  bool reading_ = true;  // the status line is shown while the games are read
  std::chrono::steady_clock::time_point started_;
  book::RunInput* input_ = nullptr;
  OutputFile output_;
  bool pgn_;
  bool explain_;
  uint32_t choice_tests_;
  int ply_limit_;
  bool own_keys_;  // the cells hold the own format's keys: the book is sbook.morvane
};

// The buffer of a --pgn run that gives no size: sized to the input within the memory cap, and
// said on standard error when it is not the default GENEROUS_CAPACITY.
template <typename C>
uint32_t sized_capacity(const book::Options& options, const std::vector<book::InputFile>& files) {
  bool known = false;
  const uint64_t text = book::estimated_text_bytes(files, known);
  const uint64_t cap = options.memory != 0 ? options.memory : book::default_memory_cap();
  const book::BufferSizing sizing = book::size_buffer(text, known, options.shape, sizeof(C), cap);
  // The default of --pgn runs goes unsaid, so that a pipe and a file give the same notes.
  if (sizing.capacity == book::GENEROUS_CAPACITY) return sizing.capacity;
  const std::string memory = book::memory_text(book::buffer_memory(sizing.capacity, sizeof(C)));
  std::fprintf(stderr, "kestrum: the buffer holds %u cells (%s), ", unsigned(sizing.capacity),
               memory.c_str());
  if (sizing.capped) {
    std::fprintf(stderr, "the most that the memory cap of %s allows (%s), for about %s of PGN\n",
                 book::memory_text(cap).c_str(),
                 options.memory != 0 ? "--memory" : "a quarter of the memory; --memory sets it",
                 book::memory_text(text).c_str());
  } else {
    std::fprintf(stderr, "enough for about %s of PGN; a buffer size sets another\n",
                 book::memory_text(text).c_str());
  }
  return sizing.capacity;
}

// Allocates the buffer and runs the build; the exit status.
template <typename C>
int build_book(const book::ReaderKind& reader, OutputFile output, const book::Options& options,
               int threads, const Command& command) {
  std::vector<book::InputFile> files;
  std::string message;
  std::vector<std::string> notes;
  const bool collected =
      book::collect_inputs(options.files, options.recursive, files, message, &notes);
  for (const std::string& note : notes) std::fprintf(stderr, "kestrum: %s\n", note.c_str());
  if (!collected) {
    std::fprintf(stderr, "kestrum: %s\n", message.c_str());
    return 1;
  }
  // Said before reading, which may take hours, as it would be said after it.
  std::vector<book::FileIdentity> inputs;
  for (const book::InputFile& file : files) {
    if (file.regular) inputs.push_back({file.device, file.inode});
  }
  book::FileIdentity stdin_identity;
  if (book::regular_file_identity(STDIN_FILENO, stdin_identity)) inputs.push_back(stdin_identity);
  const book::BookWriteResult writable = book::check_book_writable(
      output.where.dir.c_str(), output.where.name.c_str(), output.kind, inputs);
  if (writable != book::BookWriteResult::OK) return report_write_failure(writable, output);
  // With --quiet the reports go nowhere; the errors stay on standard output.
  std::FILE* out = options.quiet ? std::fopen("/dev/null", "w") : stdout;
  if (!out) out = stdout;
  const uint32_t capacity =
      options.pgn && !options.capacity_given ? sized_capacity<C>(options, files) : options.capacity;
  static Driver<C> driver(reader, std::move(output), options, out, command);
  if (!driver.allocate(capacity)) {
    std::printf("cannot alloc %llu bytes of memory\n",
                static_cast<unsigned long long>(uint64_t(capacity) * sizeof(C)));
    return 1;
  }
  static char stdout_buffer[1 << 16];
  std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  book::remove_temp_file_on_signals();
  if (options.files.empty() && isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "kestrum: waiting for PGN on standard input (end it with Ctrl-D)\n");
  }
  static book::RunInput input(std::move(files), threads);
  if (!input.open(message)) {
    std::fprintf(stderr, "kestrum: %s\n", message.c_str());
    return 1;
  }
  return driver.run(input, threads);
}

// Whether descriptor fd is open.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Puts /dev/null on descriptor fd, which is closed, so that no file the run opens takes its
// number (and the reports meant for it).
void fill_closed(int fd) {
  const int null_fd = open("/dev/null", O_RDWR);
  if (null_fd < 0 || null_fd == fd) return;
  dup2(null_fd, fd);
  close(null_fd);
}

// Ends the reports: the status of the run, or 1 when they could not all be written to standard
// output (closed, or a write failed at some flush or at this last one).
int end_reports(int status, bool stdout_closed) {
  const bool lost = std::fflush(stdout) != 0 || std::ferror(stdout) || stdout_closed;
  if (!lost) return status;
  std::fprintf(stderr, "kestrum: the reports could not be written to standard output\n");
  return status == 0 ? 1 : status;
}

// The standard streams that were closed when the run began, and are now /dev/null.
struct ClosedStreams {
  bool out = false;
  bool err = false;
};

int run(int argc, char** argv, [[maybe_unused]] ClosedStreams closed) {
  book::Options options;
  const book::UsageResult usage = book::parse_command_line(argc, argv, options);
  if (usage.error != book::UsageError::NONE) {
    // What is wrong, and where the options are, on standard error: nothing that pushes the error
    // off the screen. A buffer size too small keeps its usage message on standard output.
    if (usage.error == book::UsageError::SMALL_SIZE) {
      std::printf("Usage: kestrum <buffer size in cells>\nOne cell is %i bytes\n",
                  int(sizeof(book::Cell)));
    }
    book::print_usage_error(stderr, usage);
    return 2;
  }
  if (options.help) {
    book::print_usage(stdout);
    return 0;
  }
  if (options.version) {
    std::printf("kestrum %s\n", KESTRUM_VERSION);
    return 0;
  }
  const Command command{argc, argv, &options};
#ifndef KESTRUM_EXPLORER_PROGRAM
  if (options.explorer) {
    // The explorer's program gets the streams as this one got them.
    if (closed.out) close(STDOUT_FILENO);
    if (closed.err) close(STDERR_FILENO);
    return book::run_explorer_program(argv);
  }
#endif
  const int threads = thread_count(options.threads);
  if (threads == 0) return 2;
#ifdef KESTRUM_EXPLORER_PROGRAM
  if (options.explorer) return book::run_explorer(options, threads);
#endif
  book::ReaderKind reader = options.pgn ? book::PGN_READER : book::DEFAULT_READER;
  if (options.filter.active()) reader.make.filter = &options.filter;
  if (options.polyglot && options.selection.keep_all) {
    return build_book<book::FirstMetCell>(
        reader, output_file(options.polyglot, book::BookKind::POLYGLOT), options, threads, command);
  }
  if (options.polyglot) {
    return build_book<book::PolyglotCell>(
        reader, output_file(options.polyglot, book::BookKind::POLYGLOT), options, threads, command);
  }
  const OutputFile own =
      output_file(options.book ? options.book : book::BOOK_FILE_NAME, book::BookKind::OWN);
  if (options.shape.own_keys)
    return build_book<book::PolyglotCell>(reader, own, options, threads, command);
  return build_book<book::Cell>(reader, own, options, threads, command);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that went away (kestrum | head -1) fails the writes to standard output, which the
  // end of the run reports, instead of killing the run before its book is written.
  signal(SIGPIPE, SIG_IGN);
  const ClosedStreams closed{!is_open(STDOUT_FILENO), !is_open(STDERR_FILENO)};
  if (closed.out) fill_closed(STDOUT_FILENO);
  if (closed.err) fill_closed(STDERR_FILENO);
  return end_reports(run(argc, argv, closed), closed.out);
}
