// SPDX-License-Identifier: MIT
// The pool's threads: their start, their loop, the queue of tasks and the sleeping and waking.
#include "book/threads/work_pool.h"

#include <cassert>
#include <chrono>

#include "book/threads/alarm_blocked.h"

namespace book {

namespace {

// Steps follow each other within microseconds, and tasks come as the caller's thread takes the
// results of the ones before: a thread that finds no work waits for some this long before it
// sleeps. Chosen: 5, 50 and 200 us gave the same wall and CPU time on engine-200k with 15 threads
// within the noise of a shared machine (6 interleaved rounds).
constexpr auto SPIN_TIME = std::chrono::microseconds(50);

// Calls found() until it returns true or SPIN_TIME has passed without; returns its last answer.
template <typename Found>
bool spin_for(const Found& found) {
  const auto since = std::chrono::steady_clock::now();
  for (int tries = 1;; ++tries) {
    if (found()) return true;
    cpu_relax();
    if (tries % 64 == 0 && std::chrono::steady_clock::now() - since > SPIN_TIME) return false;
  }
}

}  // namespace

WorkPool::WorkPool(int threads) : size_(threads), shares_(new Share[size_t(threads)]) {
  assert(threads >= 1);
  threads_.reserve(size_t(threads - 1));
  // Room for the tasks of most callers (chosen, not measured); the reader reserves its own.
  reserve_tasks(64);
}

WorkPool::~WorkPool() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkPool::reserve_tasks(size_t count) {
  MutexLock lock(mutex_);
  if (count > tasks_.size()) resize_tasks(count);
}

void WorkPool::resize_tasks(size_t count) {
  // Unrolled from head_ on, so that the ring's order holds in the larger one.
  std::vector<Task> ring(count);
  for (size_t i = 0; i < count_; ++i) ring[i] = tasks_[(head_ + i) % tasks_.size()];
  tasks_.swap(ring);
  head_ = 0;
}

void WorkPool::start_threads(int count) {
  if (count > size_ - 1) count = size_ - 1;
  if (started() >= count) return;
  const AlarmBlocked alarm_blocked;
  while (started() < count) {
    const int slot = started() + 1;
    threads_.emplace_back([this, slot] { serve(slot); });
  }
}

void WorkPool::open_step(uint32_t items) {
  step_ += uint64_t(1) << 32;
  for (int r = 0; r < size_; ++r) {
    const uint64_t first = uint64_t(items) * uint64_t(r) / uint64_t(size_);
    const uint64_t last = uint64_t(items) * uint64_t(r + 1) / uint64_t(size_);
    shares_[size_t(r)].next.store(step_ | last << 16 | first);
  }
  step_open_.store(true, std::memory_order_release);
  // A merge wants every thread; those started now come in while the step runs.
  start_threads(size_ - 1);
  if (sleeping_.load() == 0) return;
  { MutexLock lock(mutex_); }
  work_.notify_all();
}

bool WorkPool::item_left() const {
  for (int r = 0; r < size_; ++r) {
    const uint64_t next = shares_[size_t(r)].next.load();
    if ((next & 0xffff) < (next >> 16 & 0xffff)) return true;
  }
  return false;
}

void WorkPool::submit(TaskFunction function, void* arg) {
  int sleeping;
  int queued;
  {
    MutexLock lock(mutex_);
    // Not reached when the caller reserved room for every task it keeps in flight.
    if (count_ == tasks_.size()) resize_tasks(2 * tasks_.size());
    tasks_[(head_ + count_++) % tasks_.size()] = Task{function, arg};
    queued = queued_.fetch_add(1) + 1;
    sleeping = sleeping_.load(std::memory_order_relaxed);
  }
  // Each thread that spins takes a task, or sees the tasks before it sleeps: a sleeping thread is
  // woken only for the tasks that outnumber them, as waking it costs a system call.
  if (sleeping > 0) {
    if (queued > spinning_.load()) work_.notify_one();
  } else {
    start_threads(started() + 1);
  }
}

bool WorkPool::claim_task(int leave) {
  int queued = queued_.load(std::memory_order_relaxed);
  while (queued > leave) {
    if (queued_.compare_exchange_weak(queued, queued - 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

WorkPool::Task WorkPool::pop_claimed() {
  MutexLock lock(mutex_);
  const Task task = tasks_[head_];
  head_ = (head_ + 1) % tasks_.size();
  --count_;
  return task;
}

void WorkPool::run_task(const Task& task, int slot) {
  task.run(task.arg, slot);
  if (waiting_.load() == 0) return;
  { MutexLock lock(mutex_); }
  done_.notify_all();
}

bool WorkPool::run_waiting_task() {
  if (!claim_task(started())) return false;
  const Task task = pop_claimed();
  task.run(task.arg, 0);
  return true;
}

void WorkPool::wait_for(const std::atomic<bool>& done) {
  if (spin_for([&done] { return done.load(std::memory_order_acquire); })) return;
  MutexLock lock(mutex_);
  waiting_.store(1);
  while (!done.load()) lock.wait(done_);
  waiting_.store(0);
}

void WorkPool::serve(int slot) {
  for (;;) {
    if (take_item(slot)) continue;
    if (claim_task(0)) {
      run_task(pop_claimed(), slot);
      continue;
    }
    spinning_.fetch_add(1);
    const bool found = spin_for([this] {
      return queued_.load(std::memory_order_relaxed) > 0 ||
             (step_open_.load(std::memory_order_relaxed) && item_left());
    });
    spinning_.fetch_sub(1);
    if (found) continue;
    MutexLock lock(mutex_);
    sleeping_.fetch_add(1);
    while (!stopping_ && queued_.load(std::memory_order_relaxed) <= 0 && !item_left()) {
      lock.wait(work_);
    }
    sleeping_.fetch_sub(1);
    if (stopping_) return;
  }
}

}  // namespace book
