// SPDX-License-Identifier: MIT
// Edit distance between two short words: the letters added, dropped or changed, and the
// neighbours swapped, that turn one into the other. Used to find the known word nearest to one
// that names none (an option, a command, a player's name).
#pragma once

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

namespace book {

// Words longer than this are compared by their first EDIT_DISTANCE_MAX_LENGTH bytes.
constexpr int EDIT_DISTANCE_MAX_LENGTH = 255;

// The edit distance of a and b (optimal string alignment), or limit + 1 when it exceeds limit.
// Allocates nothing: a player's name is compared with the names of every game.
inline int edit_distance(std::string_view a, std::string_view b, int limit) {
  const int n = std::min(int(a.size()), EDIT_DISTANCE_MAX_LENGTH);
  const int m = std::min(int(b.size()), EDIT_DISTANCE_MAX_LENGTH);
  if (std::abs(n - m) > limit) return limit + 1;
  // Three rows of the table: two back (for a swap), the last and the one being filled.
  std::array<int, EDIT_DISTANCE_MAX_LENGTH + 1> rows[3];
  int* back = rows[0].data();
  int* last = rows[1].data();
  int* row = rows[2].data();
  for (int j = 0; j <= m; ++j) last[j] = j;
  for (int i = 1; i <= n; ++i) {
    row[0] = i;
    int best = row[0];
    for (int j = 1; j <= m; ++j) {
      const int change = a[size_t(i - 1)] == b[size_t(j - 1)] ? 0 : 1;
      int d = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + change});
      if (i > 1 && j > 1 && a[size_t(i - 1)] == b[size_t(j - 2)] &&
          a[size_t(i - 2)] == b[size_t(j - 1)]) {
        d = std::min(d, back[j - 2] + 1);
      }
      row[j] = d;
      best = std::min(best, d);
    }
    if (best > limit) return limit + 1;
    std::swap(back, last);
    std::swap(last, row);
  }
  return std::min(last[m], limit + 1);
}

}  // namespace book
