// SPDX-License-Identifier: MIT
// kestrum-perft: counts the leaf nodes of the legal move tree to a depth, to check the move
// generator against published counts and to measure its speed.
// Usage: kestrum-perft DEPTH [FEN]
#include "chess/perft.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chess/fen.h"
#include "chess/position.h"

namespace {

// The exit statuses it shares with kestrum and kestrum-book: done, a fault (here: standard output
// could not be written), a bad command line.
constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAULT = 1;
constexpr int EXIT_BAD_COMMAND_LINE = 2;
constexpr long MAX_DEPTH = 12;

void print_usage(std::FILE* out) {
  std::fprintf(out,
               "Usage: kestrum-perft DEPTH [FEN]\n"
               "Counts the leaf nodes of the legal move tree DEPTH plies (1 to %ld) deep from\n"
               "the initial position or FEN, then prints the time and nodes per second.\n"
               "  -h, --help  prints this help\n"
               "  --version   prints the version\n",
               MAX_DEPTH);
}

// Ends a usage error whose reason is on standard error: the usage follows it. Returns the exit
// status.
int usage_error() {
  print_usage(stderr);
  return EXIT_BAD_COMMAND_LINE;
}

// Flushes standard output: the whole result of every run, so that failing to write it fails the
// run. Returns the exit status.
int finish_output() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return EXIT_DONE;
  std::fprintf(stderr, "kestrum-perft: standard output could not be written\n");
  return EXIT_FAULT;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that went away (kestrum-perft 6 | true) fails the write instead of killing the
  // program.
  signal(SIGPIPE, SIG_IGN);
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    print_usage(stdout);
    return finish_output();
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("kestrum-perft %s\n", KESTRUM_VERSION);
    return finish_output();
  }
  if (argc < 2) {
    std::fprintf(stderr, "kestrum-perft: no DEPTH given\n");
    return usage_error();
  }
  if (argc > 3) {
    std::fprintf(stderr, "kestrum-perft: a DEPTH and a FEN at most, not \"%s\" as well\n", argv[3]);
    return usage_error();
  }
  char* end = nullptr;
  const long depth = std::strtol(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || depth < 1 || depth > MAX_DEPTH) {
    std::fprintf(stderr, "kestrum-perft: DEPTH \"%s\" must be a number from 1 to %ld\n", argv[1],
                 MAX_DEPTH);
    return usage_error();
  }
  static chess::Position pos;
  const char* fen = argc == 3 ? argv[2] : chess::START_FEN;
  chess::FenError error;
  if (!pos.load_fen(fen, &error)) {
    std::fprintf(stderr, "kestrum-perft: %s\n", chess::fen_error_text(error));
    return EXIT_BAD_COMMAND_LINE;
  }

  const auto start = std::chrono::steady_clock::now();
  const uint64_t nodes = chess::perft(pos, int(depth));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%llu\n", static_cast<unsigned long long>(nodes));
  std::printf("%.3f s, %.0f nodes/s\n", seconds, seconds > 0 ? double(nodes) / seconds : 0.0);
  return finish_output();
}
