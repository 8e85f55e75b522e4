// SPDX-License-Identifier: MIT
// Cell sink: where the move recorder's cells go (the cell buffer, through the buffer sink of
// read/buffer_sink.h, or a test's list), apart from the buffer itself.
#pragma once

#include <cstdint>
#include <type_traits>

#include "book/cells/cell.h"

namespace book {

// Where the recorder's cells of type C (Cell, PolyglotCell or FirstMetCell) go.
template <typename C>
class BasicCellSink {
 public:
  using CellType = C;
  virtual void add_cell(const C& cell) = 0;

 protected:
  ~BasicCellSink() = default;
};
using CellSink = BasicCellSink<Cell>;
using PolyglotCellSink = BasicCellSink<PolyglotCell>;
using FirstMetCellSink = BasicCellSink<FirstMetCell>;

// Collects the cells of one game in a fixed slot.
template <typename C>
class GameCells final : public BasicCellSink<C> {
 public:
  explicit GameCells(C* slot) : slot_(slot) {}
  void add_cell(const C& cell) override { slot_[count_++] = cell; }
  int count() const { return count_; }

 private:
  C* slot_;
  int count_ = 0;
};

// A cell as the buffer receives it, the `appended`-th cell of the run (from 0): a FirstMetCell
// is stamped with it, as the first meeting of its move; other cells are as they were.
template <typename C>
C stamped(const C& cell, int64_t appended) {
  if constexpr (std::is_same_v<C, FirstMetCell>) {
    C c = cell;
    c.first_met = uint64_t(appended);
    return c;
  } else {
    (void)appended;
    return cell;
  }
}

}  // namespace book
