// Cell buffer operations. Everything works in place in the one allocation, but for a fixed store
// of at most 1 MiB through which the cells appended since the last merge are merged.
#include "book/cell_buffer.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace book {

namespace {

// The order bits decide the order of the book: key, then move code. Cells that agree on them are
// summed by compress, so their order among themselves does not matter. A Cell has 48 of them, a
// PolyglotCell 80: its key above bit 16, its move code below.
template <typename C>
constexpr int ORDER_BITS = 8 * (sizeof(C::key) + sizeof(C::move_code));

inline uint64_t order_bits(const Cell& c) { return uint64_t(c.key) << 16 | c.move_code; }

}  // namespace

int compare_cells(const Cell& a, const Cell& b) {
  const uint64_t x = order_bits(a);
  const uint64_t y = order_bits(b);
  if (x != y) return x > y ? 1 : -1;
  return a.weight > b.weight ? 1 : a.weight < b.weight ? -1 : 0;
}

template <typename C>
bool BasicCellBuffer<C>::allocate(uint32_t capacity) {
  // Default-initialised: the cells stay uninitialised until written.
  cells_.reset(new (std::nothrow) C[capacity]);
  scratch_capacity_ = std::min(capacity, SCRATCH_CELLS);
  scratch_.reset(new (std::nothrow) C[scratch_capacity_]);
  if (!cells_ || !scratch_) return false;
  cell_capacity_ = capacity;
  cell_count_ = 0;
  sorted_count_ = 0;
  return true;
}

namespace {

// The order bits from `shift` up, as many as the caller masks; shift is a multiple of 4.
inline uint64_t order_digit(const Cell& c, int shift) { return order_bits(c) >> shift; }
inline uint64_t order_digit(const PolyglotCell& c, int shift) {
  // Digits never straddle the move code and the key, which starts at bit 16.
  return shift >= 16 ? c.key >> (shift - 16) : uint64_t(c.move_code) >> shift;
}

// Whether a sorts after b.
inline bool order_after(const Cell& a, const Cell& b) { return order_bits(a) > order_bits(b); }
inline bool order_after(const PolyglotCell& a, const PolyglotCell& b) {
  return a.key != b.key ? a.key > b.key : a.move_code > b.move_code;
}

template <typename C>
void insertion_sort(C* first, C* last) {
  for (C* i = first + 1; i < last; ++i) {
    const C c = *i;
    C* j = i;
    for (; j > first && order_after(j[-1], c); --j) *j = j[-1];
    *j = c;
  }
}

// Moves every cell of [first, last) into its bucket by the digit of Bits order bits at `shift`,
// in place (American flag sort). count receives the bucket sizes.
template <int Bits, typename C>
void partition_by_digit(C* first, C* last, int shift, size_t (&count)[1 << Bits]) {
  constexpr int BUCKETS = 1 << Bits;
  constexpr uint64_t MASK = BUCKETS - 1;
  for (int b = 0; b < BUCKETS; ++b) count[b] = 0;
  for (C* c = first; c < last; ++c) ++count[order_digit(*c, shift) & MASK];
  size_t head[BUCKETS];
  size_t tail[BUCKETS];
  size_t start = 0;
  for (int b = 0; b < BUCKETS; ++b) {
    head[b] = start;
    start += count[b];
    tail[b] = start;
  }
  // Cycle each cell into its bucket; a bucket is done when its head meets its tail.
  for (int b = 0; b < BUCKETS; ++b) {
    while (head[b] < tail[b]) {
      C c = first[head[b]];
      int target = int(order_digit(c, shift) & MASK);
      while (target != b) {
        // Each bucket's head moves forwards: fetching its coming cells early keeps the chain
        // of swaps, where each address depends on the cell before, from waiting on memory.
        __builtin_prefetch(first + head[target] + 16, 1);
        std::swap(c, first[head[target]++]);
        target = int(order_digit(c, shift) & MASK);
      }
      first[head[b]++] = c;
    }
  }
}

// In-place most-significant-digit radix sort, one byte of the order bits per level from the top;
// small runs are finished by insertion sort.
template <typename C>
void radix_sort(C* first, C* last, int shift) {
  if (last - first <= 32 || shift < 0) {
    insertion_sort(first, last);
    return;
  }
  size_t count[256];
  partition_by_digit<8>(first, last, shift, count);
  for (int b = 0; b < 256; ++b) {
    if (count[b] > 1) radix_sort(first, first + count[b], shift - 8);
    first += count[b];
  }
}

// Runs task on this thread and on threads - 1 others, and waits for all of them.
template <typename Task>
void run_on_threads(int threads, Task task) {
  std::vector<std::thread> helpers;
  for (int t = 1; t < threads; ++t) helpers.emplace_back(task);
  task();
  for (std::thread& helper : helpers) helper.join();
}

// The top byte is split in two passes of 4 bits: this thread sorts everything into 16 buckets,
// whose 16 streams of writes the caches follow (256 streams would miss at nearly every step), and
// then all threads split the 16 buckets into 256. The 256 buckets are shared out last.
template <typename C>
void parallel_radix_sort(C* first, C* last, int threads) {
  constexpr int TOP_SHIFT = ORDER_BITS<C> - 4;
  constexpr int NEXT_SHIFT = ORDER_BITS<C> - 8;
  size_t top_count[16];
  partition_by_digit<4>(first, last, TOP_SHIFT, top_count);
  C* top_first[17];
  top_first[0] = first;
  for (int b = 0; b < 16; ++b) top_first[b + 1] = top_first[b] + top_count[b];

  size_t next_count[16][16];
  std::atomic<int> next_top{0};
  run_on_threads(threads, [&] {
    for (int b = next_top++; b < 16; b = next_top++) {
      partition_by_digit<4>(top_first[b], top_first[b + 1], NEXT_SHIFT, next_count[b]);
    }
  });
  C* bucket_first[257];
  bucket_first[0] = first;
  for (int b = 0; b < 256; ++b) bucket_first[b + 1] = bucket_first[b] + next_count[b >> 4][b & 15];

  std::atomic<int> next_bucket{0};
  run_on_threads(threads, [&] {
    for (int b = next_bucket++; b < 256; b = next_bucket++) {
      radix_sort(bucket_first[b], bucket_first[b + 1], NEXT_SHIFT - 8);
    }
  });
}

// Below this many cells a single thread sorts faster than it can start others.
constexpr uint32_t PARALLEL_SORT_MIN = 1 << 16;

}  // namespace

template <typename C>
void BasicCellBuffer<C>::sort_cells() {
  C* first = cells_.get();
  const uint32_t appended = cell_count_ - sorted_count_;
  if (sorted_count_ > 0 && appended <= sorted_count_) {
    // The appended cells are sorted on their own and merged into the sorted part a piece at a
    // time, each piece from the top down: the largest of what is left of either side goes last.
    // Cells below every cell of the piece stay where they are.
    radix_sort(first + sorted_count_, first + cell_count_, ORDER_BITS<C> - 8);
    C* const scratch = scratch_.get();
    for (uint32_t done = sorted_count_; done < cell_count_;) {
      const uint32_t piece = std::min(scratch_capacity_, cell_count_ - done);
      std::copy(first + done, first + done + piece, scratch);
      C* out = first + done + piece;
      C* sorted = first + done;
      for (C* from = scratch + piece; from > scratch;) {
        if (sorted > first && order_after(sorted[-1], from[-1])) {
          *--out = *--sorted;
        } else {
          *--out = *--from;
        }
      }
      done += piece;
    }
    return;
  }
  if (sort_threads_ > 1 && cell_count_ >= PARALLEL_SORT_MIN) {
    parallel_radix_sort(first, first + cell_count_, sort_threads_);
  } else {
    radix_sort(first, first + cell_count_, ORDER_BITS<C> - 8);
  }
}

template <typename C>
void BasicCellBuffer<C>::compress_cells() {
  sorted_count_ = cell_count_;
  if (cell_count_ == 0) return;
  uint32_t out = 0;
  uint64_t sum = cells_[0].weight;
  for (uint32_t i = 1; i < cell_count_; ++i) {
    const C& c = cells_[i];
    if (c.key == cells_[out].key && c.move_code == cells_[out].move_code) {
      sum += c.weight;
      continue;
    }
    // Held at the top of the 16-bit range: wrapping would turn the most played moves into the
    // least played ones.
    cells_[out].weight = uint16_t(std::min<uint64_t>(sum, MAX_WEIGHT));
    cells_[++out] = c;
    sum = c.weight;
  }
  cells_[out].weight = uint16_t(std::min<uint64_t>(sum, MAX_WEIGHT));
  cell_count_ = out + 1;
  sorted_count_ = cell_count_;
}

template <typename C>
void BasicCellBuffer<C>::print_usage_done() {
  std::fprintf(report_, "done, buffer usage=%u (%u%%)\n", unsigned(cell_count_),
               unsigned(usage_percent()));
  std::fflush(report_);
}

template <typename C>
void BasicCellBuffer<C>::merge_cells() {
  if (listener_) listener_->merge_started();
  std::fputs("\nsorting buffer ............ ", report_);
  std::fflush(report_);
  sort_cells();
  std::fputs("done\n", report_);
  std::fputs("compressing buffer ........ ", report_);
  std::fflush(report_);
  compress_cells();
  print_usage_done();
  // Weights never exceed MAX_WEIGHT, so at the latest that threshold empties the buffer.
  for (int32_t threshold = 1; usage_percent() > MAX_USAGE_PERCENT; ++threshold) {
    prune_cells(threshold);
  }
  if (listener_) listener_->merge_finished();
}

template <typename C>
void BasicCellBuffer<C>::prune_cells(int32_t threshold) {
  if (threshold > highest_threshold_) highest_threshold_ = threshold;
  std::fprintf(report_, "deleting moves (val<=%i) ... ", int(threshold));
  std::fflush(report_);
  uint32_t out = 0;
  uint32_t sorted_kept = 0;
  for (uint32_t i = 0; i < cell_count_; ++i) {
    if (i == sorted_count_) sorted_kept = out;
    if (int32_t(cells_[i].weight) > threshold) cells_[out++] = cells_[i];
  }
  sorted_count_ = sorted_count_ >= cell_count_ ? out : sorted_kept;
  cell_count_ = out;
  print_usage_done();
}

template <typename C>
void BasicCellBuffer<C>::select_moves() {
  std::fputs("selecting moves ........... ", report_);
  std::fflush(report_);
  if (cell_count_ >= 2) {
    uint32_t run_start = 0;
    while (run_start < cell_count_) {
      uint32_t run_end = run_start;
      int32_t best = 0;
      while (run_end < cell_count_ && cells_[run_end].key == cells_[run_start].key) {
        best = std::max(best, int32_t(cells_[run_end].weight));
        ++run_end;
      }
      if (best == 0) best = 1;
      for (uint32_t i = run_start; i < run_end; ++i) {
        const int32_t weight = cells_[i].weight;
        if (weight >= EXEMPT_WEIGHT) continue;
        const int32_t share = weight * 100 / best;
        if (share < 50 || (share < 60 && weight < 40) || (share < 70 && weight < 20)) {
          cells_[i].weight = 0;
        }
      }
      run_start = run_end;
    }
  }
  std::fputs("done\n", report_);
  std::fflush(report_);
}

template class BasicCellBuffer<Cell>;
template class BasicCellBuffer<PolyglotCell>;

}  // namespace book
