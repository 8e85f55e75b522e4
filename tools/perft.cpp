// perft: counts the leaf nodes of the legal move tree to a depth, to check the move generator
// against published counts and to measure its speed. Usage: perft DEPTH [FEN]
#include "chess/perft.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "chess/position.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::printf("Usage: perft DEPTH [FEN]\n");
    return 2;
  }
  char* end = nullptr;
  const long depth = std::strtol(argv[1], &end, 10);
  if (*end != '\0' || depth < 1 || depth > 12) {
    std::printf("perft: DEPTH must be a number from 1 to 12\n");
    return 2;
  }
  static chess::Position pos;
  if (pos.load_fen(argc == 3 ? argv[2] : chess::START_FEN) != 0) return 1;

  const auto start = std::chrono::steady_clock::now();
  const uint64_t nodes = chess::perft(pos, int(depth));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%llu\n", static_cast<unsigned long long>(nodes));
  std::printf("%.3f s, %.0f nodes/s\n", seconds, seconds > 0 ? double(nodes) / seconds : 0.0);
  return 0;
}
