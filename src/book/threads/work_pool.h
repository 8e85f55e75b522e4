// SPDX-License-Identifier: MIT
// The threads of a run: one pool of T threads (the caller's and up to T - 1 of its own) with one
// queue of work of two kinds, the items of a merge step and tasks such as reading a segment.
// doc/DESIGN.md tells which thread does what.
#pragma once

#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "book/threads/cpu_relax.h"
#include "book/threads/thread_annotations.h"

namespace book {

// The caller's thread is slot 0 of the pool and the pool's own threads are slots 1 to size() - 1,
// started as work comes: a run that hands out no work starts none. A pool thread takes, in this
// order, the items of the merge step in progress, the oldest waiting task, and otherwise spins a
// moment before it sleeps. A task that runs long (a segment's games) takes a step's items between
// its own pieces of work through help(). Only the caller's thread (the one that made the pool)
// calls run, submit, run_waiting_task and wait_for.
class WorkPool {
 public:
  // A task: run(arg, slot) on the thread of that slot.
  using TaskFunction = void (*)(void* arg, int slot);

  // A pool of `threads` slots. Requires: 1 <= threads.
  explicit WorkPool(int threads);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Slots: the caller's thread and the threads the pool may start.
  int size() const { return size_; }
  // Threads the pool has started so far.
  int started() const { return int(threads_.size()); }

  // Runs task(item, slot) for every item below items, on this thread (slot 0) and on the pool's
  // threads as they come, and returns when all items are done. No step waits for a thread to
  // come: waking one can take milliseconds, so the step waits only for the items taken.
  // The items are shared out in runs of consecutive ones, a run to each slot; a thread takes its
  // own run first and then what is left of the others. Steps of the same number of items thus
  // give each thread mostly the same items, whose cells its caches still hold from the step
  // before: the cells of a bucket are merged, copied back and, at the next merge, read again by
  // one core, not passed between cores.
  // Requires: items < 65536; not called from a task.
  template <typename Task>
  void run(uint32_t items, const Task& task) {
    // A run's items are numbered in 16 bits of a share; a task of an open step cannot open one.
    assert(items < 65536 && !step_open_.load(std::memory_order_relaxed));
    call_.store([](const void* what, uint32_t item,
                   int slot) { (*static_cast<const Task*>(what))(item, slot); },
                std::memory_order_relaxed);
    task_.store(&task, std::memory_order_relaxed);
    finished_.store(0, std::memory_order_relaxed);
    open_step(items);
    while (take_item(0)) {
    }
    while (finished_.load(std::memory_order_acquire) < items) cpu_relax();
    step_open_.store(false, std::memory_order_relaxed);
  }

  // Takes what is free of the merge step in progress, if one is, on the thread of `slot`; called
  // by a long task between its pieces of work. Returns whether it ran an item.
  bool help(int slot) {
    if (!step_open_.load(std::memory_order_acquire)) return false;
    bool took = false;
    while (take_item(slot)) took = true;
    return took;
  }

  // Puts a task at the end of the queue, for a pool thread; starts one when none sleeps and the
  // pool has fewer than it may.
  void submit(TaskFunction function, void* arg);
  // Runs the oldest waiting task on this thread, when more tasks wait than the pool has threads;
  // returns whether it ran one. With fewer waiting, the pool's threads would run out of work
  // while this thread runs a task, as it hands out none meanwhile.
  bool run_waiting_task();
  // Returns once done is set, spinning a moment and then sleeping; a task that sets it is
  // followed by a wake-up when this thread sleeps. Set done, sequentially
  // consistent, before the task returns.
  void wait_for(const std::atomic<bool>& done);
  // Tasks may queue up to this many without the queue growing. Not called from a task.
  void reserve_tasks(size_t count);

 private:
  struct Task {
    TaskFunction run;
    void* arg;
  };

  // On a cache line each (chosen, not measured): every taker writes its share.
  struct alignas(64) Share {
    // The step (the high 32 bits, counted by the caller's thread in step_), the end of the run
    // (16 bits) and its next item (the low 16 bits): a thread that takes an item checks all
    // three at once. Runs of earlier steps are all taken. Stored by the caller's thread to
    // publish a step; advanced by compare-exchange by every taker.
    std::atomic<uint64_t> next{0};
  };

  // Publishes a step of `items` items in the shares, starts the threads the pool has not started
  // yet and wakes those that sleep.
  void open_step(uint32_t items);
  // Takes the next item of the current step, from the slot's own run first, and runs it.
  // Returns false when none was left.
  bool take_item(int slot) {
    for (int k = 0; k < size_; ++k) {
      const int r = slot + k < size_ ? slot + k : slot + k - size_;
      if (take_item_of(shares_[size_t(r)], slot)) return true;
    }
    return false;
  }
  bool take_item_of(Share& share, int slot) {
    uint64_t next = share.next.load(std::memory_order_acquire);
    for (;;) {
      // Read after the step was published: if the item can still be taken, they are this step's
      // task, as the next step is published only once every item of this one is done.
      const auto call = call_.load(std::memory_order_relaxed);
      const void* const task = task_.load(std::memory_order_relaxed);
      const uint32_t item = uint32_t(next & 0xffff);
      if (item >= uint32_t(next >> 16 & 0xffff)) return false;
      if (share.next.compare_exchange_weak(next, next + 1, std::memory_order_acquire)) {
        call(task, item, slot);
        finished_.fetch_add(1, std::memory_order_release);
        return true;
      }
    }
  }
  bool item_left() const;
  // Starts pool threads until there are `count`.
  void start_threads(int count);
  // A pool thread's loop.
  void serve(int slot);
  // Claims a waiting task, when more than `leave` wait; the claimer then pops one, the oldest.
  // Claiming first keeps threads that see a task come from all taking the lock for it.
  bool claim_task(int leave);
  // Gives the ring room for count tasks, keeping those it holds.
  void resize_tasks(size_t count) REQUIRES(mutex_);
  Task pop_claimed() EXCLUDES(mutex_);
  // Runs a task on `slot` and wakes the caller's thread if it sleeps in wait_for.
  void run_task(const Task& task, int slot);

  const int size_;
  // The runs of the current step, one for each slot.
  const std::unique_ptr<Share[]> shares_;
  uint64_t step_ = 0;  // the caller's thread's only
  // The current step's function and task: stored by the caller's thread before it publishes the
  // step's runs in shares_, and read by a taker after its acquire of a share of that step.
  std::atomic<void (*)(const void*, uint32_t, int)> call_{nullptr};
  std::atomic<const void*> task_{nullptr};
  // Items of the current step done (release by each taker); the caller's thread waits, spinning,
  // until it reaches the step's count (acquire), and so sees every item's writes.
  std::atomic<uint32_t> finished_{0};
  // Set by the caller's thread from a step's publication until its last item is done, so that a
  // long task looks at one flag between its pieces of work rather than at every share. Only a
  // hint: the shares decide what may be taken.
  std::atomic<bool> step_open_{false};
  // Pool threads asleep on work_ or about to be; changed under mutex_. A publisher of a step or
  // a task takes the lock and notifies only when it is not 0. Sequentially consistent, as are
  // the shares' stores and loads, so that a thread cannot fall asleep on a step unseen: either
  // the publisher sees it counted here or it sees the step's items.
  std::atomic<int> sleeping_{0};
  // Pool threads that spin, looking for work, before they sleep. A new task wakes a sleeping
  // thread only when the tasks not claimed outnumber them: each takes one, or sees it under
  // mutex_ before it sleeps, as it stops counting here before it takes the lock.
  std::atomic<int> spinning_{0};
  // 1 while the caller's thread sleeps in wait_for; changed under mutex_. A thread that has run
  // a task takes the lock and notifies done_ only when it is set. Sequentially consistent with
  // the flag that wait_for waits on, for the same reason as sleeping_.
  std::atomic<int> waiting_{0};
  // Tasks in tasks_ that no thread has claimed: raised under mutex_ by submit, so that a thread
  // about to sleep sees it there; lowered by compare-exchange by the claimer, which then pops a
  // task under the lock. Threads that spin read it without the lock.
  std::atomic<int> queued_{0};
  // Guards tasks_, head_, count_ and stopping_; pool threads sleep on work_ and the caller's thread
  // on done_ under it.
  Mutex mutex_;
  // Pool threads sleep on it; notified by a new step, a new task and the destructor.
  std::condition_variable work_;
  // The caller's thread sleeps on it in wait_for; notified by a thread that has run a task.
  std::condition_variable done_;
  // A ring of the waiting tasks, claimed or not: count_ of them from head_ on.
  std::vector<Task> tasks_ GUARDED_BY(mutex_);
  size_t head_ GUARDED_BY(mutex_) = 0;
  size_t count_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  // Changed by the caller's thread only.
  std::vector<std::thread> threads_;
};

}  // namespace book
