// SPDX-License-Identifier: MIT
// Cell buffer operations. On one thread everything works in place in the buffer, but for the
// first MiB of the spare array, through which the cells appended since the last merge are merged.
// On several threads a buffer whose spare array is as large as itself merges out of place. The
// sorts themselves are in radix_sort.h.
#include "book/cell_buffer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "book/alarm_blocked.h"
#include "book/cpu_relax.h"
#include "book/radix_sort.h"

namespace book {

// Merges split the cells by the top byte of their order bits into this many buckets.
constexpr int MERGE_BUCKETS = 256;
// Merges count the weights of the merged cells below this one each, and those from it on
// together, to foresee the pruning;
constexpr int WEIGHT_COUNTS = 256;
// and of each bucket's merged cells the weights below this one, to prune the buckets without
// counting their cells again.
constexpr int LIGHT_WEIGHTS = 8;

// Helper threads that sleep between merges and, during one, take the items of its steps as they
// come, with the thread that merges; and the tables through which the steps hand over counts.
// Waking a sleeping thread can take milliseconds, so no step waits for a thread to come: it waits
// only for the items that have been taken.
class MergeThreads {
 public:
  // Cells of the appended part are split by bucket in at most this many chunks.
  static constexpr uint32_t MAX_CHUNKS = 64;

  // `guests` threads of the caller's may also take items, through help.
  MergeThreads(int threads, int guests)
      : weight_counts(new uint32_t[size_t(threads + guests) * WEIGHT_COUNTS]),
        count_(threads),
        guests_(guests),
        shares_(new Share[size_t(threads + guests)]) {}
  ~MergeThreads() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
  }
  MergeThreads(const MergeThreads&) = delete;
  MergeThreads& operator=(const MergeThreads&) = delete;

  int count() const { return count_; }
  int guests() const { return guests_; }
  // The threads that may take items: this one, the helpers and the guests.
  int slots() const { return count_ + guests_; }

  // While guests help, the steps leave the helpers asleep: the guests are threads that would
  // otherwise wait for the merge, and more threads than cores would only wait for each other.
  void set_guests_helping(bool helping) { guests_helping_ = helping; }
  // While set, the steps run on the merging thread alone, as waking the helpers would take longer
  // than the step.
  void set_alone(bool alone) { alone_ = alone; }

  // Takes the items of the current step for guest g (0 to guests() - 1), if any are left.
  // Returns whether it took one.
  bool help(int guest) {
    bool took = false;
    while (take_item(count_ + guest)) took = true;
    return took;
  }

  // Wakes the helpers that sleep, ahead of the steps of a merge; the first merge that wants them
  // starts them, so that a run whose merges need none (every merge while guests help, and those
  // of a short input) starts none.
  void wake() {
    if (guests_helping_ || alone_) return;
    if (helpers_.empty()) {
      const AlarmBlocked alarm_blocked;
      for (int index = 1; index < count_; ++index) {
        helpers_.emplace_back([this, index] { serve(index); });
      }
      return;
    }
    if (sleeping_.load() == 0) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++round_;
    }
    wake_.notify_all();
  }

  // Runs task(item, thread) for every item below items, on this thread (thread 0), on the
  // helpers that come (threads 1 to count() - 1) and on the guests that help (count() on), and
  // returns when all items are done.
  // The items are shared out in runs of consecutive ones, a run to each thread that takes part;
  // a thread takes its own run first and then what is left of the others. Steps of the same
  // number of items thus give each thread mostly the same items, whose cells its caches still
  // hold from the step before: the cells of a bucket are merged, copied back and, at the next
  // merge, read again by one core, not passed between cores.
  // Requires: items < 65536.
  template <typename Task>
  void run(uint32_t items, const Task& task) {
    call_.store([](const void* what, uint32_t item,
                   int thread) { (*static_cast<const Task*>(what))(item, thread); },
                std::memory_order_relaxed);
    task_.store(&task, std::memory_order_relaxed);
    finished_.store(0, std::memory_order_relaxed);
    step_ += uint64_t(1) << 32;
    const int takers = alone_ ? 1 : guests_helping_ ? 1 + guests_ : count_;
    for (int r = 0; r < takers; ++r) {
      const uint64_t first = uint64_t(items) * uint64_t(r) / uint64_t(takers);
      const uint64_t last = uint64_t(items) * uint64_t(r + 1) / uint64_t(takers);
      shares_[size_t(r)].next.store(step_ | last << 16 | first);
    }
    wake();
    while (take_item(0)) {
    }
    while (finished_.load(std::memory_order_acquire) < items) cpu_relax();
  }

  // Per thread: counts of the merged cells by weight, those from WEIGHT_COUNTS - 1 on together.
  const std::unique_ptr<uint32_t[]> weight_counts;
  // Per chunk of the appended cells, split by bucket in place: where each bucket's cells start in
  // the buffer, and where the chunk ends.
  uint32_t chunk_starts[MAX_CHUNKS][MERGE_BUCKETS + 1];
  // By bucket: the first sorted cell, the first place in the spare array, the cells left there
  // after summing, and the first place when copied back.
  uint32_t sorted_first[MERGE_BUCKETS + 1];
  uint32_t region_first[MERGE_BUCKETS + 1];
  uint32_t kept[MERGE_BUCKETS];
  uint32_t light_counts[MERGE_BUCKETS][LIGHT_WEIGHTS];  // the merged cells by weight
  uint32_t out_first[MERGE_BUCKETS + 1];

 private:
  // Takes the next item of the current step, from the thread's own run first, and runs it.
  // Returns false when none was left.
  bool take_item(int thread) {
    // Its own run: run t for thread t of the buffer's own, and run 1 + g for guest g, as the
    // guests take part with the merging thread alone.
    const int own = thread < count_ ? thread : 1 + thread - count_;
    const int shares = slots();
    for (int k = 0; k < shares; ++k) {
      const int r = own + k < shares ? own + k : own + k - shares;
      if (take_item_of(shares_[size_t(r)], thread)) return true;
    }
    return false;
  }

  // On a cache line each (chosen, not measured): every taker writes its share.
  struct alignas(64) Share {
    // The step (the high 32 bits, counted by the merging thread in step_), the end of the run
    // (16 bits) and its next item (the low 16 bits): a thread that takes an item checks all
    // three at once. Runs of earlier steps are all taken. Stored by the merging thread to publish
    // a step; advanced by compare-exchange by every taker.
    std::atomic<uint64_t> next{0};
  };

  bool take_item_of(Share& share, int thread) {
    uint64_t next = share.next.load(std::memory_order_acquire);
    for (;;) {
      // Read after the step was published: if the item can still be taken, they are this step's
      // task, as the next step is published only once every item of this one is done.
      const auto call = call_.load(std::memory_order_relaxed);
      const void* const task = task_.load(std::memory_order_relaxed);
      const uint32_t item = uint32_t(next & 0xffff);
      if (item >= uint32_t(next >> 16 & 0xffff)) return false;
      if (share.next.compare_exchange_weak(next, next + 1, std::memory_order_acquire)) {
        call(task, item, thread);
        finished_.fetch_add(1, std::memory_order_release);
        return true;
      }
    }
  }

  bool item_left() const {
    for (int r = 0; r < slots(); ++r) {
      const uint64_t next = shares_[size_t(r)].next.load();
      if ((next & 0xffff) < (next >> 16 & 0xffff)) return true;
    }
    return false;
  }

  // Steps follow each other within microseconds, merges within milliseconds: a helper that finds
  // no item waits for one this long before it sleeps. Chosen, not measured.
  static constexpr auto SPIN_TIME = std::chrono::microseconds(50);

  void serve(int thread) {
    for (;;) {
      auto idle_since = std::chrono::steady_clock::now();
      for (int tries = 1;; ++tries) {
        if (take_item(thread)) {
          tries = 0;
          idle_since = std::chrono::steady_clock::now();
          continue;
        }
        cpu_relax();
        if (tries % 64 == 0 && std::chrono::steady_clock::now() - idle_since > SPIN_TIME) break;
      }
      // Either the merging thread sees this one sleeping and wakes it, or this one sees the item
      // it published (both sides' accesses are sequentially consistent).
      std::unique_lock<std::mutex> lock(mutex_);
      sleeping_.fetch_add(1);
      const uint64_t seen = round_;
      wake_.wait(lock, [&] { return stopping_ || round_ != seen || item_left(); });
      sleeping_.fetch_sub(1);
      if (stopping_) return;
    }
  }

  const int count_;
  const int guests_;
  bool guests_helping_ = false;  // set and read by the merging thread only, as is alone_
  bool alone_ = false;
  // The runs of the current step, one for each thread that may take part.
  const std::unique_ptr<Share[]> shares_;
  uint64_t step_ = 0;  // the merging thread's only
  // The current step's function and task: stored by the merging thread before it publishes the
  // step's runs in shares_, and read by a taker after its acquire of a share of that step.
  std::atomic<void (*)(const void*, uint32_t, int)> call_{nullptr};
  std::atomic<const void*> task_{nullptr};
  // Items of the current step done (release by each taker); the merging thread waits, spinning,
  // until it reaches the step's count (acquire), and so sees every item's writes.
  std::atomic<uint32_t> finished_{0};
  // Helpers asleep on wake_ or about to be: wake() takes the lock and notifies only when it is
  // not 0. Sequentially consistent, with the shares, so that a helper cannot fall asleep unseen.
  std::atomic<int> sleeping_{0};
  // Guards round_ and stopping_; helpers sleep on wake_ under it.
  std::mutex mutex_;
  // Helpers wait on it between merges; notified by wake() (a new round) and the destructor.
  std::condition_variable wake_;
  uint64_t round_ = 0;     // guarded by mutex_
  bool stopping_ = false;  // guarded by mutex_
  std::vector<std::thread> helpers_;
};

int compare_cells(const Cell& a, const Cell& b) {
  const uint64_t x = order_bits(a);
  const uint64_t y = order_bits(b);
  if (x != y) return x > y ? 1 : -1;
  return a.weight > b.weight ? 1 : a.weight < b.weight ? -1 : 0;
}

template <typename C>
BasicCellBuffer<C>::BasicCellBuffer(std::FILE* report, MergeListener* listener)
    : report_(report), listener_(listener) {}

template <typename C>
BasicCellBuffer<C>::~BasicCellBuffer() = default;

template <typename C>
bool BasicCellBuffer<C>::allocate(uint32_t capacity) {
  // Default-initialised: the cells stay uninitialised until written, and the pages of the spare
  // array past its first SMALL_SPARE_CELLS are not even mapped in until a merge on several threads
  // writes them.
  cells_.reset(new (std::nothrow) C[capacity]);
  spare_capacity_ = std::min(capacity, SMALL_SPARE_CELLS);
  whole_spare_ = uint64_t(capacity) * sizeof(C) <= SPARE_ARRAY_MAX_BYTES;
  if (whole_spare_) spare_.reset(new (std::nothrow) C[capacity]);
  if (!spare_) {
    // Merges then run as on one thread.
    whole_spare_ = false;
    spare_.reset(new (std::nothrow) C[spare_capacity_]);
  }
  if (!cells_ || !spare_) return false;
  cell_capacity_ = capacity;
  cell_count_ = 0;
  sorted_count_ = 0;
  return true;
}

namespace {

// The top byte is split in two passes of 4 bits: this thread sorts everything into 16 buckets,
// whose 16 streams of writes the caches follow (256 streams would miss at nearly every step), and
// then all threads split the 16 buckets into 256. The 256 buckets are shared out last.
template <typename C>
void parallel_radix_sort(C* first, C* last, MergeThreads& threads) {
  constexpr int TOP_SHIFT = ORDER_BITS<C> - 4;
  constexpr int NEXT_SHIFT = ORDER_BITS<C> - 8;
  uint32_t top_count[16];
  partition_by_digit<4>(first, last, TOP_SHIFT, top_count);
  C* top_first[17];
  top_first[0] = first;
  for (int b = 0; b < 16; ++b) top_first[b + 1] = top_first[b] + top_count[b];

  uint32_t next_count[16][16];
  threads.run(16, [&](uint32_t b, int) {
    // Counted apart from next_count, whose rows share cache lines with the rows of parts that
    // other threads split at the same time.
    uint32_t count[16];
    partition_by_digit<4>(top_first[b], top_first[b + 1], NEXT_SHIFT, count);
    std::copy(count, count + 16, next_count[b]);
  });
  C* bucket_first[257];
  bucket_first[0] = first;
  for (int b = 0; b < 256; ++b) bucket_first[b + 1] = bucket_first[b] + next_count[b >> 4][b & 15];

  threads.run(256, [&](uint32_t b, int) {
    radix_sort(bucket_first[b], bucket_first[b + 1], NEXT_SHIFT - 8);
  });
}

// Below this many cells a single thread sorts faster than it can start others.
constexpr uint32_t PARALLEL_SORT_MIN = 1 << 16;
// The appended cells are split by bucket in chunks of at least this many, to share out (chosen,
// not measured).
constexpr uint32_t CHUNK_CELLS = 8192;

// Adds the games of b to a, in cells that count them, and keeps the earlier first meeting of
// the two in cells that know it.
inline void add_games(Cell&, const Cell&) {}
inline void add_games(PolyglotCell& a, const PolyglotCell& b) {
  a.games = uint16_t(std::min<uint32_t>(uint32_t(a.games) + b.games, PolyglotCell::GAMES_LIMIT));
}
inline void add_games(FirstMetCell& a, const FirstMetCell& b) {
  a.games = uint16_t(std::min<uint32_t>(uint32_t(a.games) + b.games, FirstMetCell::GAMES_LIMIT));
  a.first_met = std::min(a.first_met, b.first_met);
}

template <typename C>
inline int top_digit(const C& c) {
  return int(order_digit(c, ORDER_BITS<C> - 8) & (MERGE_BUCKETS - 1));
}

// Whether two cells are of the same move in the same position, which compress sums.
template <typename C>
inline bool same_move(const C& a, const C& b) {
  return a.key == b.key && a.move_code == b.move_code;
}

// The weight of summed cells, held at the top of the cell's range: wrapping would turn the most
// played moves into the least played ones.
template <typename C>
inline decltype(C::weight) summed_weight(uint64_t sum) {
  return decltype(C::weight)(std::min<uint64_t>(sum, C::WEIGHT_LIMIT));
}

// Merges the sorted, summed cells [sorted, sorted_last) with the sorted cells [appended,
// appended_last) into out, summing equal moves, and counts the sums by weight: all of them in
// weight_counts (WEIGHT_COUNTS, added to), the lightest in light_counts (LIGHT_WEIGHTS, set).
// Returns the number of cells written.
// Requires: out + (sorted_last - sorted) <= appended, or the ranges lie apart.
template <typename C>
uint32_t merge_and_sum(const C* sorted, const C* sorted_last, const C* appended,
                       const C* appended_last, C* out, uint32_t* weight_counts,
                       uint32_t* light_counts) {
  // Counted here and stored once at the end: the counts of neighbouring buckets, merged at the
  // same time on other threads, share cache lines, and a store at every cell would pass the
  // lines from core to core.
  uint32_t light[LIGHT_WEIGHTS] = {};
  if (sorted == sorted_last && appended == appended_last) {
    std::copy(light, light + LIGHT_WEIGHTS, light_counts);
    return 0;
  }
  C* const out_first = out;
  auto count = [&](uint32_t weight) {
    ++weight_counts[std::min<uint32_t>(weight, WEIGHT_COUNTS - 1)];
    if (weight < LIGHT_WEIGHTS) ++light[weight];
  };
  auto next = [&] {
    return appended == appended_last || (sorted != sorted_last && !order_after(*sorted, *appended))
               ? *sorted++
               : *appended++;
  };
  C run = next();
  uint64_t sum = run.weight;
  // Each cell is written only after the one that follows it has been read, so the writes never
  // catch up with the appended cells still to be read.
  while (sorted != sorted_last || appended != appended_last) {
    const C c = next();
    if (same_move(c, run)) {
      sum += c.weight;
      add_games(run, c);
      continue;
    }
    run.weight = summed_weight<C>(sum);
    count(run.weight);
    *out++ = run;
    run = c;
    sum = c.weight;
  }
  run.weight = summed_weight<C>(sum);
  count(run.weight);
  *out++ = run;
  std::copy(light, light + LIGHT_WEIGHTS, light_counts);
  return uint32_t(out - out_first);
}

}  // namespace

template <typename C>
void BasicCellBuffer<C>::set_sort_threads(int threads, uint32_t parallel_from, int guests) {
  parallel_from_ = parallel_from;
  // More threads than cores would only wait for each other.
  const int cores = int(std::thread::hardware_concurrency());
  if (cores > 0) threads = std::min(threads, cores);
  if (threads > 1 && (!threads_ || threads_->count() != threads || threads_->guests() != guests)) {
    threads_ = std::make_unique<MergeThreads>(threads, guests);
  } else if (threads == 1) {
    threads_.reset();
  }
}

template <typename C>
void BasicCellBuffer<C>::share_steps() {
  if (threads_) threads_->set_alone(on_threads() && cell_count_ < parallel_from_);
}

template <typename C>
void BasicCellBuffer<C>::set_guests_helping(bool helping) {
  guests_help_ = helping && threads_ && threads_->guests() > 0;
}

template <typename C>
bool BasicCellBuffer<C>::help_merge(int guest) {
  return threads_ && guest < threads_->guests() && threads_->help(guest);
}

template <typename C>
void BasicCellBuffer<C>::sort_cells() {
  C* first = cells_.get();
  const uint32_t appended = cell_count_ - sorted_count_;
  if (sorted_count_ > 0 && appended <= sorted_count_) {
    // The appended cells are sorted on their own and merged into the sorted part a piece at a
    // time, each piece from the top down: the largest of what is left of either side goes last.
    // Cells below every cell of the piece stay where they are.
    sort_run(first + sorted_count_, first + cell_count_);
    C* const spare = spare_.get();
    for (uint32_t done = sorted_count_; done < cell_count_;) {
      const uint32_t piece = std::min(spare_capacity_, cell_count_ - done);
      std::copy(first + done, first + done + piece, spare);
      C* out = first + done + piece;
      C* sorted = first + done;
      for (C* from = spare + piece; from > spare;) {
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
  if (threads_ && cell_count_ >= PARALLEL_SORT_MIN) {
    parallel_radix_sort(first, first + cell_count_, *threads_);
  } else {
    sort_run(first, first + cell_count_);
  }
}

template <typename C>
void BasicCellBuffer<C>::sort_run(C* first, C* last) {
  // Chosen, not measured: below a few thousand cells either sort takes microseconds.
  constexpr uint32_t LSD_SORT_MIN = 4096;
  const uint32_t n = uint32_t(last - first);
  if (n >= LSD_SORT_MIN && n <= (whole_spare_ ? cell_capacity_ : spare_capacity_)) {
    lsd_radix_sort(first, last, spare_.get());
  } else {
    radix_sort(first, last, ORDER_BITS<C> - 8);
  }
}

template <typename C>
void BasicCellBuffer<C>::compress_cells(uint32_t* weight_count, int weight_counts) {
  sorted_count_ = cell_count_;
  if (cell_count_ == 0) return;
  const uint32_t last_count = uint32_t(weight_counts - 1);
  uint32_t out = 0;
  uint64_t sum = cells_[0].weight;
  for (uint32_t i = 1; i < cell_count_; ++i) {
    const C& c = cells_[i];
    if (same_move(c, cells_[out])) {
      sum += c.weight;
      add_games(cells_[out], c);
      continue;
    }
    cells_[out].weight = summed_weight<C>(sum);
    ++weight_count[std::min<uint32_t>(cells_[out].weight, last_count)];
    cells_[++out] = c;
    sum = c.weight;
  }
  cells_[out].weight = summed_weight<C>(sum);
  ++weight_count[std::min<uint32_t>(cells_[out].weight, last_count)];
  cell_count_ = out + 1;
  sorted_count_ = cell_count_;
}

template <typename C>
int32_t BasicCellBuffer<C>::prune_counted(const uint32_t* weight_count, int weight_counts) {
  // Pruning with thresholds 1, 2, ... up to t leaves the cells that weigh more than t: the
  // counts say how many, and one pruning at the last threshold leaves them, as on the threads.
  int32_t threshold = 0;
  for (int32_t t = 1; t < weight_counts - 1 && usage_percent() > MAX_USAGE_PERCENT; ++t) {
    print_deleting(t);
    cell_count_ -= weight_count[t] + (t == 1 ? weight_count[0] : 0);
    print_usage_done();
    threshold = t;
  }
  if (threshold > 0) {
    uint32_t out = 0;
    for (uint32_t i = 0; i < sorted_count_; ++i) {
      if (int64_t(cells_[i].weight) > threshold) cells_[out++] = cells_[i];
    }
    cell_count_ = sorted_count_ = out;
  }
  return threshold + 1;
}

template <typename C>
void BasicCellBuffer<C>::print_sorted() {
  std::fputs("done\n", report_);
  std::fputs("compressing buffer ........ ", report_);
  std::fflush(report_);
}

template <typename C>
void BasicCellBuffer<C>::print_deleting(int32_t threshold) {
  if (threshold > highest_threshold_) highest_threshold_ = threshold;
  std::fprintf(report_, "deleting moves (val<=%i) ... ", int(threshold));
  std::fflush(report_);
}

template <typename C>
void BasicCellBuffer<C>::print_usage_done() {
  std::fprintf(report_, "done, buffer usage=%u (%u%%)\n", unsigned(cell_count_),
               unsigned(usage_percent()));
  std::fflush(report_);
}

// The sorted cells are already in order, so split by bucket; the appended ones are split by bucket
// in place, chunk by chunk, each chunk on the thread that takes it. Then each bucket gathers its
// appended cells from the chunks into the cells apart, at the top of the place that the bucket's
// merged cells will take there, and is sorted, merged with the sorted cells of its bucket and
// summed, apart from the others; and the buckets are copied back, pruned as the counts of their
// weights say the pruning steps would leave them. A chunk is read and rearranged on one core, and
// the cells a bucket gathers are only read, not written, from the others.
template <typename C>
void BasicCellBuffer<C>::merge_out_of_place(C* const apart) {
  MergeThreads& threads = *threads_;
  C* const cells = cells_.get();
  const uint32_t sorted = sorted_count_;
  const uint32_t appended = cell_count_ - sorted;
  const uint32_t chunks = std::clamp<uint32_t>(appended / CHUNK_CELLS, 1, MergeThreads::MAX_CHUNKS);
  auto chunk_first = [&](uint32_t chunk) {
    return sorted + uint32_t(uint64_t(appended) * chunk / chunks);
  };

  // Items past the chunks look up where buckets of the sorted cells start, SEARCHES_PER_ITEM each.
  constexpr uint32_t SEARCHES_PER_ITEM = 32;  // chosen, not measured
  constexpr uint32_t SEARCH_ITEMS = (MERGE_BUCKETS + SEARCHES_PER_ITEM) / SEARCHES_PER_ITEM;
  threads.run(chunks + SEARCH_ITEMS, [&](uint32_t item, int) {
    if (item >= chunks) {
      const uint32_t first = (item - chunks) * SEARCHES_PER_ITEM;
      const uint32_t last = std::min<uint32_t>(first + SEARCHES_PER_ITEM, MERGE_BUCKETS + 1);
      for (uint32_t b = first; b < last; ++b) {
        threads.sorted_first[b] =
            uint32_t(std::partition_point(cells, cells + sorted,
                                          [b](const C& c) { return uint32_t(top_digit(c)) < b; }) -
                     cells);
      }
      return;
    }
    const uint32_t first = chunk_first(item);
    const uint32_t last = chunk_first(item + 1);
    uint32_t count[MERGE_BUCKETS];
    partition_by_digit<8>(cells + first, cells + last, ORDER_BITS<C> - 8, count);
    uint32_t* const starts = threads.chunk_starts[item];
    uint32_t start = first;
    for (int b = 0; b < MERGE_BUCKETS; ++b) {
      starts[b] = start;
      start += count[b];
    }
    starts[MERGE_BUCKETS] = last;
  });
  uint32_t place = 0;
  for (int b = 0; b < MERGE_BUCKETS; ++b) {
    threads.region_first[b] = place;
    place += threads.sorted_first[b + 1] - threads.sorted_first[b];
    for (uint32_t chunk = 0; chunk < chunks; ++chunk) {
      place += threads.chunk_starts[chunk][b + 1] - threads.chunk_starts[chunk][b];
    }
  }
  threads.region_first[MERGE_BUCKETS] = place;

  std::fill(&threads.weight_counts[0],
            &threads.weight_counts[size_t(threads.slots()) * WEIGHT_COUNTS], 0);
  threads.run(MERGE_BUCKETS, [&](uint32_t b, int thread) {
    const C* const sorted_first = cells + threads.sorted_first[b];
    const C* const sorted_last = cells + threads.sorted_first[b + 1];
    C* const out = apart + threads.region_first[b];
    C* const appended_first = out + (sorted_last - sorted_first);
    C* const appended_last = apart + threads.region_first[b + 1];
    C* to = appended_first;
    for (uint32_t chunk = 0; chunk < chunks; ++chunk) {
      const uint32_t* const starts = threads.chunk_starts[chunk];
      to = std::copy(cells + starts[b], cells + starts[b + 1], to);
    }
    radix_sort(appended_first, appended_last, ORDER_BITS<C> - 16);
    threads.kept[b] = merge_and_sum(sorted_first, sorted_last, appended_first, appended_last, out,
                                    &threads.weight_counts[size_t(thread) * WEIGHT_COUNTS],
                                    threads.light_counts[b]);
  });
  uint32_t merged = 0;
  for (int b = 0; b < MERGE_BUCKETS; ++b) merged += threads.kept[b];
  uint32_t weight_count[WEIGHT_COUNTS] = {};
  for (int t = 0; t < threads.slots(); ++t) {
    for (int w = 0; w < WEIGHT_COUNTS; ++w) {
      weight_count[w] += threads.weight_counts[size_t(t) * WEIGHT_COUNTS + size_t(w)];
    }
  }

  print_sorted();
  cell_count_ = merged;
  print_usage_done();
  // Pruning with thresholds 1, 2, ... up to t leaves the cells that weigh more than t: the
  // counts say how many, and one pruning at the last threshold leaves them.
  int32_t threshold = -1;
  for (int32_t t = 1; t < WEIGHT_COUNTS - 1 && usage_percent() > MAX_USAGE_PERCENT; ++t) {
    print_deleting(t);
    cell_count_ -= weight_count[t] + (t == 1 ? weight_count[0] : 0);
    print_usage_done();
    threshold = t;
  }

  if (threshold >= 0 && threshold < LIGHT_WEIGHTS) {
    for (int b = 0; b < MERGE_BUCKETS; ++b) {
      for (int w = 0; w <= threshold; ++w) threads.kept[b] -= threads.light_counts[b][w];
    }
  } else if (threshold >= 0) {
    threads.run(MERGE_BUCKETS, [&](uint32_t b, int) {
      const C* const first = apart + threads.region_first[b];
      uint32_t kept = 0;
      for (const C* c = first; c < first + threads.kept[b]; ++c) {
        kept += int64_t(c->weight) > threshold;
      }
      threads.kept[b] = kept;
    });
  }
  threads.out_first[0] = 0;
  for (int b = 0; b < MERGE_BUCKETS; ++b) {
    threads.out_first[b + 1] = threads.out_first[b] + threads.kept[b];
  }
  threads.run(MERGE_BUCKETS, [&](uint32_t b, int) {
    const C* const first = apart + threads.region_first[b];
    C* out = cells + threads.out_first[b];
    if (threshold < 0) {
      std::copy(first, first + threads.kept[b], out);
      return;
    }
    for (const C* c = first; out < cells + threads.out_first[b + 1]; ++c) {
      if (int64_t(c->weight) > threshold) *out++ = *c;
    }
  });
  sorted_count_ = cell_count_;
}

template <typename C>
void BasicCellBuffer<C>::merge_cells() {
  if (listener_) listener_->merge_started();
  std::fputs("\nsorting buffer ............ ", report_);
  std::fflush(report_);
  share_steps();
  int32_t threshold = 1;
  // A big buffer less than half full, as at the end of the input, has room for the cells apart
  // after its own.
  C* apart = nullptr;
  if (on_threads()) {
    if (whole_spare_) {
      apart = spare_.get();
    } else if (cell_capacity_ - cell_count_ >= cell_count_) {
      apart = cells_.get() + cell_count_;
    }
  }
  if (apart) {
    // Guests are told of a merge of the full buffer through its spare array only.
    threads_->set_guests_helping(guests_help_ && apart == spare_.get());
    threads_->wake();
    merge_out_of_place(apart);
    // Those counts end below the heaviest weights: pruning goes on from where they end.
    threshold = WEIGHT_COUNTS - 1;
  } else {
    sort_cells();
    print_sorted();
    uint32_t weight_count[WEIGHT_COUNTS] = {};
    compress_cells(weight_count, WEIGHT_COUNTS);
    print_usage_done();
    threshold = prune_counted(weight_count, WEIGHT_COUNTS);
  }
  // Weights never exceed the cell's WEIGHT_LIMIT, so at the latest that threshold empties the
  // buffer.
  for (; usage_percent() > MAX_USAGE_PERCENT; ++threshold) prune_cells(threshold);
  if (threads_) threads_->set_guests_helping(false);
  if (listener_) listener_->merge_finished();
}

template <typename C>
void BasicCellBuffer<C>::prune_cells(int32_t threshold) {
  print_deleting(threshold);
  share_steps();
  if (on_threads() && sorted_count_ >= cell_count_) {
    prune_on_threads(threshold);
    print_usage_done();
    return;
  }
  uint32_t out = 0;
  uint32_t sorted_kept = 0;
  for (uint32_t i = 0; i < cell_count_; ++i) {
    if (i == sorted_count_) sorted_kept = out;
    if (int64_t(cells_[i].weight) > threshold) cells_[out++] = cells_[i];
  }
  sorted_count_ = sorted_count_ >= cell_count_ ? out : sorted_kept;
  cell_count_ = out;
  print_usage_done();
}

// Each range of the buffer is pruned on its own, its cells left at its start; then the ranges
// move down to their places, in rounds: a range whose place would cover cells of an earlier range
// not yet moved waits for a later round, and the first range not yet moved never waits.
template <typename C>
void BasicCellBuffer<C>::prune_on_threads(int32_t threshold) {
  MergeThreads& threads = *threads_;
  C* const cells = cells_.get();
  const uint32_t ranges = std::clamp<uint32_t>(cell_count_ / 1024, 1, MergeThreads::MAX_CHUNKS);
  auto range_first = [&](uint32_t r) { return uint32_t(uint64_t(cell_count_) * r / ranges); };
  threads.run(ranges, [&](uint32_t r, int) {
    uint32_t out = range_first(r);
    // The end is computed once: as far as the compiler knows, a store could change what it is
    // computed from, and each cell would cost a division.
    const uint32_t last = range_first(r + 1);
    for (uint32_t i = range_first(r); i < last; ++i) {
      if (int64_t(cells[i].weight) > threshold) cells[out++] = cells[i];
    }
    threads.kept[r] = out - range_first(r);
  });
  uint32_t waiting[MergeThreads::MAX_CHUNKS];
  uint32_t waiting_count = 0;
  uint32_t out = 0;
  for (uint32_t r = 0; r < ranges; ++r) {
    threads.out_first[r] = out;
    if (out != range_first(r) && threads.kept[r] > 0) waiting[waiting_count++] = r;
    out += threads.kept[r];
  }
  while (waiting_count > 0) {
    uint32_t round[MergeThreads::MAX_CHUNKS];
    uint32_t round_count = 0;
    uint32_t later[MergeThreads::MAX_CHUNKS];
    uint32_t later_count = 0;
    for (uint32_t i = 0; i < waiting_count; ++i) {
      const uint32_t r = waiting[i];
      bool covers = false;
      for (uint32_t j = 0; j < i && !covers; ++j) {
        const uint32_t earlier = waiting[j];
        covers = threads.out_first[r] < range_first(earlier) + threads.kept[earlier] &&
                 range_first(earlier) < threads.out_first[r] + threads.kept[r];
      }
      if (covers) {
        later[later_count++] = r;
      } else {
        round[round_count++] = r;
      }
    }
    threads.run(round_count, [&](uint32_t i, int) {
      const uint32_t r = round[i];
      std::copy(cells + range_first(r), cells + range_first(r) + threads.kept[r],
                cells + threads.out_first[r]);
    });
    std::copy(later, later + later_count, waiting);
    waiting_count = later_count;
  }
  cell_count_ = out;
  sorted_count_ = out;
}

namespace {

// Zeroes the weight of moves that score far below the best move of their position, for every
// position whose cells lie in [first, last).
template <typename C>
void select_moves_in(C* first, C* last) {
  while (first < last) {
    C* run_last = first;
    int64_t best = 0;
    while (run_last < last && run_last->key == first->key) {
      best = std::max(best, int64_t(run_last->weight));
      ++run_last;
    }
    if (best == 0) best = 1;
    for (C* c = first; c < run_last; ++c) {
      const int64_t weight = c->weight;
      if (weight >= EXEMPT_WEIGHT) continue;
      const int64_t share = weight * 100 / best;
      if (share < 50 || (share < 60 && weight < 40) || (share < 70 && weight < 20)) c->weight = 0;
    }
    first = run_last;
  }
}

}  // namespace

template <typename C>
void BasicCellBuffer<C>::select_moves() {
  std::fputs("selecting moves ........... ", report_);
  std::fflush(report_);
  C* const first = cells_.get();
  C* const last = first + cell_count_;
  share_steps();
  if (on_threads()) {
    // Ranges whose bounds move on to the start of the next position.
    const uint32_t ranges = std::clamp<uint32_t>(cell_count_ / 1024, 1, MERGE_BUCKETS);
    auto bound = [&](uint32_t r) {
      C* const at = first + uint64_t(cell_count_) * r / ranges;
      if (at == first) return at;
      const auto key = at[-1].key;
      return std::partition_point(at, last, [key](const C& c) { return c.key == key; });
    };
    threads_->run(ranges, [&](uint32_t r, int) { select_moves_in(bound(r), bound(r + 1)); });
  } else {
    select_moves_in(first, last);
  }
  std::fputs("done\n", report_);
  std::fflush(report_);
}

template class BasicCellBuffer<Cell>;
template class BasicCellBuffer<PolyglotCell>;
template class BasicCellBuffer<FirstMetCell>;

}  // namespace book
