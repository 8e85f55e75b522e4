// kestrum: builds the opening book sbook.morvane from PGN games on standard input.
// Usage: kestrum [buffer size in cells]
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "book/book_build.h"
#include "book/book_format.h"
#include "book/cell_buffer.h"
#include "book/game_reader.h"
#include "book/pgn_reader.h"

namespace {

// Set by the one-second timer; the main flow prints the progress line when it sees it.
volatile sig_atomic_t progress_due = 0;

void on_alarm(int) { progress_due = 1; }

void print_usage() {
  std::printf("Usage: kestrum <buffer size in cells>\nOne cell is %i bytes\n",
              int(sizeof(book::Cell)));
  std::printf("  --pgn      reads standard PGN: games by their tag sections, main line only\n");
  std::printf("  --version  prints the version and exits\n");
}

// Leading blanks, an optional sign, then digits up to the first other character; no digits read
// as 0. The value is taken modulo 2^32, so a negative number becomes 2^32 plus its value.
uint32_t parse_capacity(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    // Held just above the 32-bit range so that a huge number stays huge.
    value = value * 10 + uint64_t(*text - '0');
    if (value > UINT32_MAX) value = uint64_t(UINT32_MAX) + 1;
  }
  if (value > UINT32_MAX) return UINT32_MAX;
  return negative ? uint32_t(0u - uint32_t(value)) : uint32_t(value);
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

class Driver : public book::MergeListener, public book::GameListener {
 public:
  explicit Driver(const book::ReaderKind& reader) : build_(stdout, this, this, reader) {}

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
    std::printf("end of file, parsed %i positions in %i games\n", int(counters.position_count),
                int(counters.game_count));
    // The last merge restarts the timer when it finishes; nothing shows progress after it.
    build_.finish();
    stop_timer();
    const book::CellBuffer& buffer = build_.buffer();
    std::printf("there is %i moves in the opening book\n", int(buffer.cell_count()));
    std::fflush(stdout);

    switch (book::write_book(".", book::BOOK_FILE_NAME, buffer.cells(), buffer.cell_count())) {
      case book::BookWriteResult::OK: return 0;
      case book::BookWriteResult::CANNOT_CREATE:
        std::printf("cannot create book file %s\n", book::BOOK_FILE_NAME);
        return 1;
      case book::BookWriteResult::CANNOT_WRITE:
        std::printf("cannot write book file %s\n", book::BOOK_FILE_NAME);
        return 1;
    }
    return 1;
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
  void show_progress() {
    // 26 columns under the 26-character head, then 26 backspaces so that the next line
    // overwrites this one.
    std::printf("%8i%10i%7i%%\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b",
                int(build_.counters().game_count), int(build_.counters().position_count),
                int(build_.buffer().usage_percent()));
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

  book::BookBuild build_;
};

}  // namespace

int main(int argc, char** argv) {
  uint32_t capacity = book::DEFAULT_CAPACITY;
  bool pgn = false;
  if (argc >= 2 && std::strcmp(argv[1], "--pgn") == 0) {
    pgn = true;
    --argc;
    ++argv;
  }
  if (argc == 2) {
    if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
      print_usage();
      return 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
      std::printf("kestrum %s\n", KESTRUM_VERSION);
      return 0;
    }
    capacity = parse_capacity(argv[1]);
  }
  if (capacity < book::MIN_CAPACITY) {
    print_usage();
    return 2;
  }
  const int threads = thread_count();
  if (threads == 0) {
    std::printf("KESTRUM_THREADS must be a number from 1 to %i\n", book::MAX_THREADS);
    return 2;
  }
  static Driver driver(pgn ? book::PGN_READER : book::DEFAULT_READER);
  if (!driver.allocate(capacity)) {
    std::printf("cannot alloc %llu bytes of memory\n",
                static_cast<unsigned long long>(uint64_t(capacity) * sizeof(book::Cell)));
    return 1;
  }
  static char stdout_buffer[1 << 16];
  std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  return driver.run(threads);
}
