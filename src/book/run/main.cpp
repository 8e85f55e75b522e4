// SPDX-License-Identifier: MIT
// kestrum: builds the opening book sbook.morvane, or a polyglot book, from PGN games in files or
// on standard input. Usage: kestrum [options] [buffer size in cells] [FILE ...]
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "book/cells/cell_buffer.h"
#include "book/input/input_feed.h"
#include "book/input/input_source.h"
#include "book/output/book_format.h"
#include "book/output/polyglot_book.h"
#include "book/read/game_reader.h"
#include "book/read/pgn_reader.h"
#include "book/run/book_build.h"
#include "book/run/command_line.h"
#include "book/run/progress.h"
#include "book/run/run_notes.h"
#include "book/run/terminal_report.h"

namespace {

// Set by the one-second timer; the main flow prints the progress line when it sees it.
volatile sig_atomic_t progress_due = 0;

void on_alarm(int) { progress_due = 1; }

// The cores this process may run on: those of its CPU affinity, which a container or taskset
// may have narrowed, else all the machine has.
int usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return int(std::thread::hardware_concurrency());
}

// Worker threads: KESTRUM_THREADS when set, otherwise one per usable core (at most MAX_THREADS).
// Returns 0, having said why on standard error, for a value that is no number from 1 to
// MAX_THREADS.
int thread_count() {
  const char* text = std::getenv("KESTRUM_THREADS");
  if (!text) return std::clamp(usable_cores(), 1, book::MAX_THREADS);
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || n < 1 || n > book::MAX_THREADS) {
    std::fprintf(stderr, "kestrum: KESTRUM_THREADS must be a number from 1 to %i, not \"%s\"\n",
                 book::MAX_THREADS, text);
    return 0;
  }
  return int(n);
}

// The book file a run writes: sbook.morvane in the current directory, or the polyglot book the
// command line names, split into its directory and its name.
struct OutputFile {
  book::BookPath where{".", book::BOOK_FILE_NAME};
  std::string path = book::BOOK_FILE_NAME;  // as the messages name it
};

OutputFile output_file(const std::string& path) { return {book::split_book_path(path), path}; }

// The message of a book that cannot be created or written, and why on standard error. Returns
// the exit status, 1.
int report_write_failure(book::BookWriteResult result, const OutputFile& output) {
  const int reason = errno;
  std::printf("cannot %s book file %s\n",
              result == book::BookWriteResult::CANNOT_CREATE ? "create" : "write",
              output.path.c_str());
  std::fprintf(stderr, "kestrum: %s: %s\n", output.path.c_str(),
               book::book_write_reason(result, reason));
  return 1;
}

// A book of the own format from cells that count games, which then hold its keys and move codes.
book::BookWriteResult write_own_book(const char* dir, const char* name,
                                     const book::PolyglotCell* cells, uint64_t count) {
  return book::write_book_with(dir, name, [cells, count](std::FILE* f) {
    for (uint64_t i = 0; i < count; ++i) {
      unsigned char bytes[book::BOOK_RECORD_SIZE];
      book::encode_book_record(book::BookRecord{book::own_key_of(cells[i]), cells[i].move_code},
                               bytes);
      if (std::fwrite(bytes, 1, sizeof bytes, f) != sizeof bytes) return false;
    }
    return true;
  });
}

// Runs the build into cells of type C and writes their book: C is book::Cell for sbook.morvane,
// book::PolyglotCell for a polyglot book, or for sbook.morvane when its moves need game counts,
// book::FirstMetCell for a polyglot book that keeps every move in make-book's order.
template <typename C>
class Driver : public book::MergeListener, public book::GameListener {
 public:
  // The reports go to out: standard output, or nowhere with --quiet.
  Driver(const book::ReaderKind& reader, OutputFile output, const book::Options& options,
         std::FILE* out)
      : build_(out, this, this, reader),
        out_(out),
        status_line_(!options.quiet && isatty(STDERR_FILENO)),
        stdout_terminal_(isatty(STDOUT_FILENO)),
        output_(std::move(output)),
        pgn_(options.pgn),
        explain_(options.explain),
        choice_tests_(options.filter.tested()),
        own_keys_(options.shape.own_keys) {
    build_.set_shape(options.shape, options.selection);
  }

  bool allocate(uint32_t capacity) { return build_.allocate(capacity); }

  // Reads the games from fd, which feed (or null) fills, and writes the book.
  // total: the bytes the input holds, 0 when unknown.
  int run(int fd, book::InputFeed* feed, uint64_t total, int threads) {
    std::fprintf(out_, "    Morvane ");
    std::fprintf(out_, "IX\n");
    std::fprintf(out_, "    creating opening book\n");
    std::fprintf(out_, "-----------------------------\n");
    std::fprintf(out_, "   games positions buffer%%\n");
    std::fprintf(out_, "-----------------------------\n");
    std::fflush(out_);
    started_ = std::chrono::steady_clock::now();
    fd_ = fd;
    fd_start_ = std::max<off_t>(lseek(fd, 0, SEEK_CUR), 0);
    feed_ = feed;
    bytes_total_ = total;
    build_.report_progress_to(&mapped_done_);

    struct sigaction action {};
    action.sa_handler = on_alarm;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    start_timer();

    const int read_error = build_.read_games(fd, threads);
    reading_ = false;
    clear_status_line();
    if (read_error != 0) {
      stop_timer();
      std::printf("\ncannot read standard input: %s\n", book::input_error_text(read_error));
      return 1;
    }
    // A file that could not be read whole ends the run without a book.
    if (feed && !feed->finish()) {
      stop_timer();
      std::fflush(stdout);
      std::fprintf(stderr, "kestrum: %s\n", feed->message().c_str());
      std::fprintf(stderr, "kestrum: no book is written\n");
      return 1;
    }

    const book::RunCounters& counters = build_.counters();
    std::fprintf(out_, "end of file, parsed %lld positions in %lld games\n",
                 static_cast<long long>(counters.position_count),
                 static_cast<long long>(counters.game_count));
    // The last merge restarts the timer when it finishes; nothing shows progress after it.
    build_.finish();
    stop_timer();
    const book::BasicCellBuffer<C>& buffer = build_.buffer();
    std::fprintf(out_, "there is %u moves in the opening book\n", unsigned(buffer.cell_count()));
    std::fflush(out_);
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
    book::BookWriteResult written;
    if constexpr (std::is_same_v<C, book::FirstMetCell>) {
      written = book::write_polyglot_book(dir, name, buffer.cells(), buffer.cell_count());
    } else if constexpr (std::is_same_v<C, book::PolyglotCell>) {
      written = own_keys_
                    ? write_own_book(dir, name, buffer.cells(), buffer.cell_count())
                    : book::write_polyglot_book(dir, name, buffer.cells(), buffer.cell_count());
    } else {
      written = book::write_book(dir, name, buffer.cells(), buffer.cell_count());
    }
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
      clear_status_line();
    } else {
      show_progress();
    }
    stop_timer();
  }
  void merge_finished() override { start_timer(); }
  void game_counted() override {
    if (progress_due) {
      show_progress();
      start_timer();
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
    book::print_run_notes(stderr, build_.counters().ends, summary, explain_);
  }

  // The notes on the input's text (text_end.h). Returns whether it ends inside a game.
  bool print_input_notes() const {
    if (feed_) {
      for (const std::string& line : feed_->end_messages()) {
        std::fprintf(stderr, "kestrum: %s\n", line.c_str());
      }
      return feed_->cut();
    }
    const book::TextEndNotes notes = book::regular_file_notes(fd_, fd_start_);
    for (const std::string& line : book::text_end_messages(notes, "")) {
      std::fprintf(stderr, "kestrum: %s\n", line.c_str());
    }
    return notes.cut;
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
    if (feed_) {
      figures.bytes_done = feed_->bytes_read();
    } else {
      const off_t at = lseek(fd_, 0, SEEK_CUR);
      const uint64_t read = at > fd_start_ ? uint64_t(at - fd_start_) : 0;
      figures.bytes_done = std::max(read, mapped_done_.load(std::memory_order_relaxed));
    }
    figures.bytes_total = bytes_total_;
    figures.games = build_.counters().game_count;
    figures.seconds = seconds();
    const std::string line = book::format_status_line(figures);
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    status_shown_ = true;
  }
  void clear_status_line() {
    if (!status_shown_) return;
    std::fflush(out_);
    std::fputs("\r\033[K", stderr);
    status_shown_ = false;
  }
  void print_summary() const {
    book::SummaryFigures figures;
    figures.games = build_.counters().game_count;
    figures.scored_moves = build_.counters().position_count;
    figures.book_records = build_.buffer().cell_count();
    figures.seconds = seconds();
    std::fprintf(stderr, "%s\n", book::format_summary(figures, build_.counters().ends).c_str());
  }
  static void start_timer() {
    progress_due = 0;
    alarm(1);
  }
  static void stop_timer() {
    alarm(0);
    progress_due = 0;
  }

  book::BasicBookBuild<C> build_;
  std::FILE* out_;
  const bool status_line_;      // a status line on standard error, which is a terminal
  const bool stdout_terminal_;  // standard output is a terminal
  bool status_shown_ = false;
  bool reading_ = true;  // the status line is shown while the games are read
  std::chrono::steady_clock::time_point started_;
  int fd_ = STDIN_FILENO;
  off_t fd_start_ = 0;
  book::InputFeed* feed_ = nullptr;
  uint64_t bytes_total_ = 0;
  std::atomic<uint64_t> mapped_done_{0};
  OutputFile output_;
  bool pgn_;
  bool explain_;
  uint32_t choice_tests_;
  bool own_keys_;  // the cells hold the own format's keys: the book is sbook.morvane
};

// Whether descriptor fd is a pipe or a socket, whose first bytes cannot be looked at and left.
bool is_stream(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// Where the build reads: standard input or one uncompressed regular file straight from its
// descriptor (mapped), anything else through a feed that decodes and joins the inputs.
struct Input {
  int fd = STDIN_FILENO;
  std::unique_ptr<book::InputFeed> feed;
};

// Opens the input of files. Returns false, having said why, when it cannot be had.
bool open_input(std::vector<book::InputFile> files, Input& input) {
  const bool only_stdin = files.empty() || (files.size() == 1 && files[0].standard_input);
  if (only_stdin) {
    // A regular file or a terminal on standard input is read as it always was.
    if (!is_stream(STDIN_FILENO)) {
      uint8_t start[book::MAGIC_SIZE];
      const ssize_t n = pread(STDIN_FILENO, start, sizeof start,
                              std::max<off_t>(lseek(STDIN_FILENO, 0, SEEK_CUR), 0));
      if (n <= 0 || book::detect_compression(start, size_t(n)) == book::Compression::NONE) {
        return true;
      }
    }
    if (files.empty()) {
      book::InputFile standard_input;
      standard_input.path = std::string(1, '-');
      standard_input.standard_input = true;
      files.push_back(std::move(standard_input));
    }
  } else if (files.size() == 1 && files[0].regular &&
             files[0].compression == book::Compression::NONE) {
    input.fd = open(files[0].path.c_str(), O_RDONLY | O_CLOEXEC);
    if (input.fd >= 0) return true;
    std::fprintf(stderr, "kestrum: %s: %s\n", files[0].path.c_str(), std::strerror(errno));
    return false;
  }
  input.feed = std::make_unique<book::InputFeed>(std::move(files));
  input.fd = input.feed->start();
  if (input.fd >= 0) return true;
  std::fprintf(stderr, "kestrum: cannot start reading the files: %s\n", std::strerror(errno));
  return false;
}

// The bytes the input holds: the sum of the files' sizes, or standard input's when it is a
// regular file; 0 when some input has no size.
uint64_t input_size(const std::vector<book::InputFile>& files) {
  if (files.empty()) {
    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const off_t at = std::max<off_t>(lseek(STDIN_FILENO, 0, SEEK_CUR), 0);
    return st.st_size > at ? uint64_t(st.st_size - at) : 0;
  }
  uint64_t total = 0;
  for (const book::InputFile& file : files) {
    if (!file.regular) return 0;
    total += uint64_t(file.size);
  }
  return total;
}

// Allocates the buffer and runs the build; the exit status.
template <typename C>
int build_book(const book::ReaderKind& reader, OutputFile output, const book::Options& options,
               int threads) {
  std::vector<book::InputFile> files;
  std::string message;
  std::vector<std::string> notes;
  const bool collected =
      book::collect_inputs(options.files, options.recursive, files, message, notes);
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
  const book::BookWriteResult writable =
      book::check_book_writable(output.where.dir.c_str(), output.where.name.c_str(), inputs);
  if (writable != book::BookWriteResult::OK) return report_write_failure(writable, output);
  // With --quiet the reports go nowhere; the errors stay on standard output.
  std::FILE* out = options.quiet ? std::fopen("/dev/null", "w") : stdout;
  if (!out) out = stdout;
  static Driver<C> driver(reader, std::move(output), options, out);
  if (!driver.allocate(options.capacity)) {
    std::printf("cannot alloc %llu bytes of memory\n",
                static_cast<unsigned long long>(uint64_t(options.capacity) * sizeof(C)));
    return 1;
  }
  static char stdout_buffer[1 << 16];
  std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  book::remove_temp_file_on_signals();
  if (options.files.empty() && isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "kestrum: waiting for PGN on standard input (end it with Ctrl-D)\n");
  }
  static Input input;
  const uint64_t total = input_size(files);
  if (!open_input(std::move(files), input)) return 1;
  return driver.run(input.fd, input.feed.get(), total, threads);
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

int run(int argc, char** argv) {
  book::Options options;
  const book::UsageResult usage = book::parse_command_line(argc, argv, options);
  if (usage.error != book::UsageError::NONE) {
    // What is wrong on standard error; the usage stays on standard output, where it always was.
    book::print_usage_error(stderr, usage);
    book::print_usage(stdout);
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
  const int threads = thread_count();
  if (threads == 0) return 2;
  book::ReaderKind reader = options.pgn ? book::PGN_READER : book::DEFAULT_READER;
  if (options.filter.active()) reader.make.filter = &options.filter;
  if (options.polyglot && options.selection.keep_all) {
    return build_book<book::FirstMetCell>(reader, output_file(options.polyglot), options, threads);
  }
  if (options.polyglot) {
    return build_book<book::PolyglotCell>(reader, output_file(options.polyglot), options, threads);
  }
  if (options.shape.own_keys) {
    return build_book<book::PolyglotCell>(reader, OutputFile{}, options, threads);
  }
  return build_book<book::Cell>(reader, OutputFile{}, options, threads);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that went away (kestrum | head -1) fails the writes to standard output, which the
  // end of the run reports, instead of killing the run before its book is written.
  signal(SIGPIPE, SIG_IGN);
  const bool stdout_closed = !is_open(STDOUT_FILENO);
  if (stdout_closed) fill_closed(STDOUT_FILENO);
  if (!is_open(STDERR_FILENO)) fill_closed(STDERR_FILENO);
  return end_reports(run(argc, argv), stdout_closed);
}
