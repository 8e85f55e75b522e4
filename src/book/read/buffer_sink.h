// SPDX-License-Identifier: MIT
// Buffer sink: the cell sink that appends the recorder's cells to the cell buffer and counts them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "book/cells/cell_buffer.h"
#include "book/cells/cell_sink.h"
#include "book/read/recorder.h"

namespace book {

// Appends each cell to the cell buffer, merging when it fills, and counts it. Cells reach it in
// input order, on one thread, whatever the number of threads that read the games.
template <typename C>
class BasicBufferSink final : public BasicCellSink<C> {
 public:
  BasicBufferSink(BasicCellBuffer<C>& buffer, RunCounters& counters)
      : buffer_(buffer), counters_(counters) {}
  void add_cell(const C& cell) override {
    buffer_.append(stamped(cell, counters_.position_count++));
  }
  const BasicCellBuffer<C>& buffer() const { return buffer_; }
  BasicCellBuffer<C>& buffer() { return buffer_; }
  // Appends and counts n cells as n calls of add_cell would, merging at the same cell.
  void add_cells(const C* cells, uint32_t n) {
    while (n > 0) {
      const uint32_t part = std::min(n, buffer_.room());
      const int64_t first = counters_.position_count;
      counters_.position_count += part;
      if constexpr (std::is_same_v<C, FirstMetCell>) {
        buffer_.append_made(
            cells, part, [first](const C& cell, uint32_t i) { return stamped(cell, first + i); });
      } else {
        buffer_.append(cells, part);
      }
      cells += part;
      n -= part;
    }
  }

 private:
  BasicCellBuffer<C>& buffer_;
  RunCounters& counters_;
};
using BufferSink = BasicBufferSink<Cell>;

}  // namespace book
