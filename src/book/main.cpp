// kestrum: builds the opening book sbook.morvane, or a polyglot book, from PGN games on standard
// input. Usage: kestrum [--pgn] [--polyglot FILE] [buffer size in cells]
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "book/book_build.h"
#include "book/book_format.h"
#include "book/cell_buffer.h"
#include "book/game_filter.h"
#include "book/game_reader.h"
#include "book/pgn_reader.h"
#include "book/polyglot_book.h"
#include "book/progress.h"
#include "book/run_notes.h"

namespace {

// Set by the one-second timer; the main flow prints the progress line when it sees it.
volatile sig_atomic_t progress_due = 0;

void on_alarm(int) { progress_due = 1; }

void print_usage() {
  std::printf("Usage: kestrum <buffer size in cells>\nOne cell is %i bytes\n",
              int(sizeof(book::Cell)));
  std::printf("  --pgn      reads standard PGN: games by their tag sections, main line only\n");
  std::printf("  --explain  prints how every game ended, on standard error\n");
  std::printf("  --polyglot FILE\n");
  std::printf("             writes FILE as a polyglot book (.bin) instead of sbook.morvane;\n");
  std::printf("             one cell is then %i bytes\n", int(sizeof(book::PolyglotCell)));
  std::printf("  --version  prints the version and exits\n");
  std::printf("Choosing the games, with --pgn (a game must pass every test given):\n");
  std::printf("  --min-elo N, --max-elo N\n");
  std::printf("             WhiteElo and BlackElo are both numbers, at least / at most N\n");
  std::printf("  --speed LIST\n");
  std::printf("             of ultrabullet,bullet,blitz,rapid,classical,correspondence: the\n");
  std::printf("             TimeControl base+increment, base + 40 x increment seconds\n");
  std::printf("  --since DATE, --until DATE\n");
  std::printf("             YYYY, YYYY.MM or YYYY.MM.DD, inclusive: UTCDate, else Date\n");
  std::printf("  --player NAME\n");
  std::printf("             White or Black is NAME (any case); only NAME's moves score\n");
  std::printf("  --color white|black\n");
  std::printf("             NAME has that colour\n");
  std::printf("  --tag 'NAME OP VALUE'\n");
  std::printf("             OP = != < <= > >= (numbers as numbers) or ~ (contains); repeatable\n");
  std::printf("  --no-bots  WhiteTitle and BlackTitle are not BOT\n");
}

// The options that choose games: each sets a test of the filter from its value.
struct ChoiceOption {
  const char* name;
  bool (*set)(book::GameFilter& filter, const char* value);  // null: takes no value
  const char* value;  // what the value must be, for the message on a bad one
};

constexpr ChoiceOption CHOICE_OPTIONS[] = {
    {"--min-elo", [](book::GameFilter& f, const char* v) { return f.set_min_elo(v); },
     "a whole number"},
    {"--max-elo", [](book::GameFilter& f, const char* v) { return f.set_max_elo(v); },
     "a whole number"},
    {"--speed", [](book::GameFilter& f, const char* v) { return f.add_speeds(v); },
     "a comma-separated list of ultrabullet, bullet, blitz, rapid, classical, correspondence"},
    {"--since", [](book::GameFilter& f, const char* v) { return f.set_since(v); },
     "a date YYYY, YYYY.MM or YYYY.MM.DD"},
    {"--until", [](book::GameFilter& f, const char* v) { return f.set_until(v); },
     "a date YYYY, YYYY.MM or YYYY.MM.DD"},
    {"--player", [](book::GameFilter& f, const char* v) { return f.set_player(v); }, "a name"},
    {"--color", [](book::GameFilter& f, const char* v) { return f.set_color(v); },
     "white or black"},
    {"--tag", [](book::GameFilter& f, const char* v) { return f.add_tag_test(v); },
     "'NAME OP VALUE' with OP one of = != < <= > >= ~"},
    {"--no-bots", nullptr, nullptr},
};

// A buffer size: leading blanks and a '+' allowed, then digits and nothing else. A number beyond
// 32 bits reads as 2^32 - 1, whose allocation then fails. Returns false for any other text.
bool parse_capacity(const char* text, uint32_t& capacity) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  if (*text == '+') ++text;
  if (*text < '0' || *text > '9') return false;
  uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + uint64_t(*text - '0');
    if (value > UINT32_MAX) value = uint64_t(UINT32_MAX) + 1;
  }
  if (*text != '\0') return false;
  capacity = value > UINT32_MAX ? UINT32_MAX : uint32_t(value);
  return true;
}

// The command line: options anywhere, at most one buffer size.
struct Options {
  uint32_t capacity = book::DEFAULT_CAPACITY;
  bool pgn = false;
  bool explain = false;
  const char* polyglot = nullptr;  // the polyglot book to write
  bool help = false;
  bool version = false;
  bool bad = false;         // an unknown option, a second size, one that is no size, a bad FILE
  book::GameFilter filter;  // the choice of games
  const char* choice_option = nullptr;  // the first option that chooses games
  bool bad_choice = false;              // a bad value of one; said on standard error
};

// Reads the option argv[i] that chooses games, and its value. Returns false when arg is none.
bool parse_choice(int argc, char** argv, int& i, Options& options) {
  for (const ChoiceOption& option : CHOICE_OPTIONS) {
    if (std::strcmp(argv[i], option.name) != 0) continue;
    if (!options.choice_option) options.choice_option = option.name;
    if (!option.set) {
      options.filter.set_no_bots();
      return true;
    }
    const char* value = i + 1 < argc ? argv[++i] : nullptr;
    if (!value) {
      std::fprintf(stderr, "kestrum: %s needs a value: %s\n", option.name, option.value);
      options.bad_choice = true;
    } else if (!option.set(options.filter, value)) {
      std::fprintf(stderr, "kestrum: %s \"%s\": the value must be %s\n", option.name, value,
                   option.value);
      options.bad_choice = true;
    }
    return true;
  }
  return false;
}

Options parse_options(int argc, char** argv) {
  Options options;
  bool sized = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      options.help = true;
    } else if (std::strcmp(arg, "--version") == 0) {
      options.version = true;
    } else if (std::strcmp(arg, "--pgn") == 0) {
      options.pgn = true;
    } else if (std::strcmp(arg, "--explain") == 0) {
      options.explain = true;
    } else if (std::strcmp(arg, "--polyglot") == 0) {
      // A file name, not a directory: the book is renamed into place under it.
      const char* file = i + 1 < argc ? argv[++i] : nullptr;
      if (!file || file[0] == '\0' || file[std::strlen(file) - 1] == '/') {
        options.bad = true;
      } else {
        options.polyglot = file;
      }
    } else if (parse_choice(argc, argv, i, options)) {
    } else if (!sized && parse_capacity(arg, options.capacity)) {
      sized = true;
    } else {
      options.bad = true;
    }
  }
  return options;
}

// The cores this process may run on: those of its CPU affinity, which a container or taskset
// may have narrowed, else all the machine has.
int usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return int(std::thread::hardware_concurrency());
}

// Worker threads: KESTRUM_THREADS when set, otherwise one per usable core (at most MAX_THREADS).
// Returns 0 for a value that is no number from 1 to MAX_THREADS.
int thread_count() {
  const char* text = std::getenv("KESTRUM_THREADS");
  if (!text) return std::clamp(usable_cores(), 1, book::MAX_THREADS);
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || n < 1 || n > book::MAX_THREADS) return 0;
  return int(n);
}

// The book file a run writes: sbook.morvane in the current directory, or the polyglot book the
// command line names, split into its directory and its name.
struct OutputFile {
  std::string dir = ".";
  std::string name = book::BOOK_FILE_NAME;
  std::string path = book::BOOK_FILE_NAME;  // as the messages name it
};

OutputFile output_file(const std::string& path) {
  OutputFile file;
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) file.dir = slash == 0 ? "/" : path.substr(0, slash);
  file.name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  file.path = path;
  return file;
}

// The message of a book that cannot be created or written, and the system's reason (errno) on
// standard error. Returns the exit status, 1.
int report_write_failure(book::BookWriteResult result, const OutputFile& output) {
  const int reason = errno;
  std::printf("cannot %s book file %s\n",
              result == book::BookWriteResult::CANNOT_CREATE ? "create" : "write",
              output.path.c_str());
  std::fprintf(stderr, "kestrum: %s: %s\n", output.path.c_str(), std::strerror(reason));
  return 1;
}

// Runs the build into cells of type C and writes their book: C is book::Cell for sbook.morvane,
// book::PolyglotCell for a polyglot book.
template <typename C>
class Driver : public book::MergeListener, public book::GameListener {
 public:
  Driver(const book::ReaderKind& reader, OutputFile output, const Options& options)
      : build_(stdout, this, this, reader),
        output_(std::move(output)),
        pgn_(options.pgn),
        explain_(options.explain),
        choice_tests_(options.filter.tested()) {}

  bool allocate(uint32_t capacity) { return build_.allocate(capacity); }

  int run(int threads) {
    std::printf("    Morvane ");
    std::printf("IX\n");
    std::printf("    creating opening book\n");
    std::printf("-----------------------------\n");
    std::printf("   games positions buffer%%\n");
    std::printf("-----------------------------\n");
    std::fflush(stdout);

    struct sigaction action {};
    action.sa_handler = on_alarm;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    start_timer();

    const int read_error = build_.read_games(STDIN_FILENO, threads);
    if (read_error != 0) {
      stop_timer();
      std::printf("\ncannot read standard input: %s\n", std::strerror(read_error));
      return 1;
    }

    const book::RunCounters& counters = build_.counters();
    std::printf("end of file, parsed %lld positions in %lld games\n",
                static_cast<long long>(counters.position_count),
                static_cast<long long>(counters.game_count));
    // The last merge restarts the timer when it finishes; nothing shows progress after it.
    build_.finish();
    stop_timer();
    const book::BasicCellBuffer<C>& buffer = build_.buffer();
    std::printf("there is %u moves in the opening book\n", unsigned(buffer.cell_count()));
    std::fflush(stdout);
    print_notes();

    const char* dir = output_.dir.c_str();
    const char* name = output_.name.c_str();
    book::BookWriteResult written;
    if constexpr (std::is_same_v<C, book::PolyglotCell>) {
      written = book::write_polyglot_book(dir, name, buffer.cells(), buffer.cell_count());
    } else {
      written = book::write_book(dir, name, buffer.cells(), buffer.cell_count());
    }
    if (written == book::BookWriteResult::OK) return 0;
    return report_write_failure(written, output_);
  }

  void merge_started() override {
    show_progress();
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

  void show_progress() {
    // 26 columns under the 26-character head (more for huge counts), then as many backspaces.
    char line[book::PROGRESS_LINE_SIZE];
    book::format_progress_line(line, build_.counters().game_count, build_.counters().position_count,
                               build_.buffer().usage_percent());
    std::fputs(line, stdout);
    std::fflush(stdout);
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
  OutputFile output_;
  bool pgn_;
  bool explain_;
  uint32_t choice_tests_;
};

// Allocates the buffer and runs the build; the exit status.
template <typename C>
int build_book(const book::ReaderKind& reader, OutputFile output, const Options& options,
               int threads) {
  // Said before reading, which may take hours, as it would be said after it.
  const book::BookWriteResult writable =
      book::check_book_writable(output.dir.c_str(), output.name.c_str());
  if (writable != book::BookWriteResult::OK) return report_write_failure(writable, output);
  static Driver<C> driver(reader, std::move(output), options);
  if (!driver.allocate(options.capacity)) {
    std::printf("cannot alloc %llu bytes of memory\n",
                static_cast<unsigned long long>(uint64_t(options.capacity) * sizeof(C)));
    return 1;
  }
  static char stdout_buffer[1 << 16];
  std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  book::remove_temp_file_on_signals();
  return driver.run(threads);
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
  const Options options = parse_options(argc, argv);
  if (options.help) {
    print_usage();
    return 0;
  }
  if (options.bad || options.bad_choice || options.capacity < book::MIN_CAPACITY) {
    print_usage();
    return 2;
  }
  if (options.choice_option && !options.pgn) {
    std::fprintf(stderr, "kestrum: %s needs --pgn: only the standard PGN reader reads the tags\n",
                 options.choice_option);
    return 2;
  }
  if (!options.filter.complete()) {
    std::fprintf(stderr, "kestrum: --color needs --player: it gives the player's colour\n");
    return 2;
  }
  if (options.version) {
    std::printf("kestrum %s\n", KESTRUM_VERSION);
    return 0;
  }
  const int threads = thread_count();
  if (threads == 0) {
    std::printf("KESTRUM_THREADS must be a number from 1 to %i\n", book::MAX_THREADS);
    return 2;
  }
  book::ReaderKind reader = options.pgn ? book::PGN_READER : book::DEFAULT_READER;
  if (options.filter.active()) reader.make.filter = &options.filter;
  if (options.polyglot) {
    return build_book<book::PolyglotCell>(reader, output_file(options.polyglot), options, threads);
  }
  return build_book<book::Cell>(reader, OutputFile{}, options, threads);
}

}  // namespace

int main(int argc, char** argv) {
  const bool stdout_closed = !is_open(STDOUT_FILENO);
  if (stdout_closed) fill_closed(STDOUT_FILENO);
  if (!is_open(STDERR_FILENO)) fill_closed(STDERR_FILENO);
  return end_reports(run(argc, argv), stdout_closed);
}
