// SPDX-License-Identifier: MIT
// Edit distance between two short words: the letters added, dropped or changed, and the
// neighbours swapped, that turn one into the other. Used to find the known word nearest to one
// that names none (an option, a command, a player's name).
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace book {

// The edit distance of a and b (optimal string alignment), or limit + 1 when it exceeds limit.
inline int edit_distance(std::string_view a, std::string_view b, int limit) {
  const int n = int(a.size());
  const int m = int(b.size());
  if (std::abs(n - m) > limit) return limit + 1;
  // Three rows of the table: two back (for a swap), the last and the one being filled.
  std::vector<int> back(size_t(m) + 1), last(size_t(m) + 1), row(size_t(m) + 1);
  for (int j = 0; j <= m; ++j) last[size_t(j)] = j;
  for (int i = 1; i <= n; ++i) {
    row[0] = i;
    int best = row[0];
    for (int j = 1; j <= m; ++j) {
      const int change = a[size_t(i - 1)] == b[size_t(j - 1)] ? 0 : 1;
      int d = std::min({last[size_t(j)] + 1, row[size_t(j - 1)] + 1, last[size_t(j - 1)] + change});
      if (i > 1 && j > 1 && a[size_t(i - 1)] == b[size_t(j - 2)] &&
          a[size_t(i - 2)] == b[size_t(j - 1)]) {
        d = std::min(d, back[size_t(j - 2)] + 1);
      }
      row[size_t(j)] = d;
      best = std::min(best, d);
    }
    if (best > limit) return limit + 1;
    std::swap(back, last);
    std::swap(last, row);
  }
  return std::min(last[size_t(m)], limit + 1);
}

}  // namespace book
