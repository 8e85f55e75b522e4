// SPDX-License-Identifier: MIT
// Progress line.
#include "book/run/progress.h"

#include <cassert>
#include <cstdio>
#include <cstring>

namespace book {

// Prints the line once into out and then appends as many backspaces as it has characters, so that
// the text carries its own way back.
int format_progress_line(char* out, int64_t games, int64_t positions, uint32_t usage_percent) {
  const int shown =
      std::snprintf(out, PROGRESS_LINE_SIZE, "%8lld%10lld%7u%%", static_cast<long long>(games),
                    static_cast<long long>(positions), usage_percent);
  // The backspaces and the zero need 2 * shown + 1 characters: 53 for a line of 26.
  assert(shown > 0 && 2 * size_t(shown) < PROGRESS_LINE_SIZE);
  std::memset(out + shown, '\b', size_t(shown));
  out[2 * shown] = '\0';
  return 2 * shown;
}

}  // namespace book
