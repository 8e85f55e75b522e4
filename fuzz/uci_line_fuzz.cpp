// SPDX-License-Identifier: MIT
// Fuzz target: arbitrary text as the lines of a UCI engine's answer to go, each read as suite
// --eval reads it. Checks that a score stays within the bounds the reader promises and that a
// best move is a word of its line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "inspect/suite_eval.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (size_t i = 0; i <= text.size();) {
    const size_t end = std::min(text.find('\n', i), text.size());
    const std::string_view line = text.substr(i, end - i);
    inspect::EngineScore score{false, 12345678};
    std::string move;
    switch (inspect::read_uci_line(line, score, move)) {
      case inspect::UciLine::SCORE:
        if (score.value < -1000000 || score.value > 1000000) std::abort();
        break;
      case inspect::UciLine::BESTMOVE:
        if (!move.empty() && line.find(move) == std::string_view::npos) std::abort();
        break;
      case inspect::UciLine::OTHER:
      case inspect::UciLine::BAD_SCORE:
        if (score.value != 12345678) std::abort();  // nothing set
        break;
    }
    i = end + 1;
  }
  return 0;
}
