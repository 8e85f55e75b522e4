// SPDX-License-Identifier: MIT
// The pool of threads: every item of a step runs once and sees the steps before it; tasks run
// on the pool's threads, which start only as work comes, or on the caller's when too many wait.
#include "book/threads/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using book::WorkPool;

// A task that says it has started, then waits until it is let go.
struct HeldTask {
  std::atomic<bool> started{false};
  std::atomic<bool> go{false};
  std::atomic<bool> done{false};
  std::atomic<int> slot{-1};

  static void run(void* arg, int slot) {
    HeldTask& task = *static_cast<HeldTask*>(arg);
    task.slot.store(slot);
    task.started.store(true);
    while (!task.go.load()) std::this_thread::yield();
    task.done.store(true);
  }
};

// Steps of many sizes, one after another on the same pool, as a merge runs them: each item runs
// once, on a slot of the pool, and reads what the previous step's items wrote. The pool's
// threads sleep between some steps and must be woken by the next.
TEST(WorkPool, EveryItemOfEveryStepRunsOnceAfterTheStepBefore) {
  for (const int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    WorkPool pool(threads);
    EXPECT_EQ(pool.started(), 0) << "a pool without work starts no thread";
    std::vector<uint32_t> values(65535, 0);
    std::vector<std::atomic<int>> runs(65535);
    uint32_t step = 0;
    for (const uint32_t items : {0u, 1u, 2u, 7u, 256u, 65535u, 256u, 3u, 65535u}) {
      ++step;
      for (auto& r : runs) r.store(0);
      std::atomic<int> wrong_slot{0};
      std::atomic<int> stale{0};
      const std::vector<uint32_t> before = values;
      pool.run(items, [&](uint32_t item, int slot) {
        runs[item].fetch_add(1);
        if (slot < 0 || slot >= threads) wrong_slot.fetch_add(1);
        // What the steps before wrote, as the caller's thread saw it after them.
        if (values[item] != before[item]) stale.fetch_add(1);
        values[item] = step;
      });
      for (uint32_t item = 0; item < 65535; ++item) {
        ASSERT_EQ(runs[item].load(), item < items ? 1 : 0) << "item " << item << " of " << items;
        if (item < items) {
          ASSERT_EQ(values[item], step);
        }
      }
      EXPECT_EQ(wrong_slot.load(), 0);
      EXPECT_EQ(stale.load(), 0);
      EXPECT_LE(pool.started(), threads - 1);
      // Long enough for idle threads to go to sleep before the next step.
      if (step % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

// Tasks start threads one by one as they come, never more than the pool has room for; a task
// runs on the caller's thread only when more wait than the pool has threads.
TEST(WorkPool, TasksStartThreadsAsTheyComeAndOverflowToTheCaller) {
  WorkPool pool(3);
  HeldTask first;
  pool.submit(&HeldTask::run, &first);
  while (!first.started.load()) std::this_thread::yield();
  EXPECT_EQ(pool.started(), 1);
  EXPECT_GE(first.slot.load(), 1);
  EXPECT_FALSE(pool.run_waiting_task()) << "no task waits";

  HeldTask second;
  pool.submit(&HeldTask::run, &second);
  while (!second.started.load()) std::this_thread::yield();
  EXPECT_EQ(pool.started(), 2);
  EXPECT_NE(second.slot.load(), first.slot.load());

  // Both threads are held: of three more tasks, the caller runs the oldest, and leaves the
  // other two, one for each thread.
  HeldTask third, fourth, fifth;
  third.go.store(true);
  pool.submit(&HeldTask::run, &third);
  pool.submit(&HeldTask::run, &fourth);
  pool.submit(&HeldTask::run, &fifth);
  EXPECT_EQ(pool.started(), 2) << "the pool has no room for a third thread";
  EXPECT_TRUE(pool.run_waiting_task());
  EXPECT_TRUE(third.done.load());
  EXPECT_EQ(third.slot.load(), 0);
  EXPECT_FALSE(fourth.started.load());
  EXPECT_FALSE(pool.run_waiting_task()) << "two tasks wait for two threads";

  for (HeldTask* task : {&first, &second, &fourth, &fifth}) task->go.store(true);
  for (HeldTask* task : {&first, &second, &fourth, &fifth}) pool.wait_for(task->done);
  EXPECT_GE(fourth.slot.load(), 1);
  EXPECT_GE(fifth.slot.load(), 1);
}

// More tasks than the queue has room for, queued behind a held thread, keep their order as the
// queue grows, and each runs once.
TEST(WorkPool, TasksBeyondTheQueuesRoomRunOnceInOrder) {
  WorkPool pool(2);
  HeldTask held;
  pool.submit(&HeldTask::run, &held);
  while (!held.started.load()) std::this_thread::yield();
  struct Counted {
    std::vector<int>* order;
    int index;
    std::atomic<bool> done{false};
    static void run(void* arg, int) {
      Counted& c = *static_cast<Counted*>(arg);
      c.order->push_back(c.index);  // one thread runs them all, one after another
      c.done.store(true);
    }
  };
  std::vector<int> order;
  std::vector<Counted> tasks(300);
  for (int i = 0; i < 300; ++i) {
    tasks[size_t(i)].order = &order;
    tasks[size_t(i)].index = i;
    pool.submit(&Counted::run, &tasks[size_t(i)]);
  }
  held.go.store(true);
  for (Counted& c : tasks) pool.wait_for(c.done);
  ASSERT_EQ(order.size(), 300u);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(order[size_t(i)], i);
}

// A step published while every pool thread runs a long task is run by the caller and by the
// tasks that help between their pieces of work; a sleeping caller is woken by a task's end.
TEST(WorkPool, StepsRunWhileThreadsAreBusyAndTheCallerSleeps) {
  WorkPool pool(4);
  struct Helping {
    WorkPool* pool;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::atomic<int> helped{0};
    static void run(void* arg, int slot) {
      Helping& h = *static_cast<Helping*>(arg);
      while (!h.stop.load()) {
        if (h.pool->help(slot)) h.helped.fetch_add(1);
      }
      h.done.store(true);
    }
  };
  Helping tasks[3];
  for (Helping& h : tasks) {
    h.pool = &pool;
    pool.submit(&Helping::run, &h);
  }
  std::atomic<uint64_t> sum{0};
  for (int round = 0; round < 200; ++round) {
    pool.run(64, [&](uint32_t item, int) {
      // Long enough that the other threads find items left to take.
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      sum.fetch_add(item);
    });
  }
  EXPECT_EQ(sum.load(), 200u * (63u * 64u / 2));
  int helped = 0;
  for (Helping& h : tasks) helped += h.helped.load();
  EXPECT_GT(helped, 0) << "no busy thread ever helped";
  // The tasks end after the caller has gone to sleep on the last one.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (Helping& h : tasks) h.stop.store(true);
  });
  for (Helping& h : tasks) pool.wait_for(h.done);
  stopper.join();
}

}  // namespace
