// SPDX-License-Identifier: MIT
// Comparison of runs of cells, for tests that check one way of making them against another.
#pragma once

#include <algorithm>
#include <vector>

namespace book_test {

// Whether a and b hold the same cells (key, move code and weight, and the games and first
// meeting of cells that keep them) in the same order.
template <typename C>
bool same_cells(const std::vector<C>& a, const std::vector<C>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const C& x, const C& y) {
    bool same = x.key == y.key && x.move_code == y.move_code && x.weight == y.weight;
    if constexpr (requires { x.games; }) same = same && x.games == y.games;
    if constexpr (requires { x.first_met; }) same = same && x.first_met == y.first_met;
    return same;
  });
}

}  // namespace book_test
