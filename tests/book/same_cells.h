// SPDX-License-Identifier: MIT
// Comparison of runs of cells, for tests that check one way of making them against another.
#pragma once

#include <algorithm>
#include <vector>

namespace book_test {

// Whether a and b hold the same cells (key, move code and weight) in the same order.
template <typename C>
bool same_cells(const std::vector<C>& a, const std::vector<C>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const C& x, const C& y) {
    return x.key == y.key && x.move_code == y.move_code && x.weight == y.weight;
  });
}

}  // namespace book_test
