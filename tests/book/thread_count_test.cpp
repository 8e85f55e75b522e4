// SPDX-License-Identifier: MIT
// Thread count: what was asked, clamped once by the CPUs the process may run on.
#include "book/run/thread_count.h"

#include <gtest/gtest.h>
#include <sched.h>

#include "book/run/book_build.h"

namespace {

TEST(ThreadCount, AskedCountIsHeldToTheCpusTheProcessMayRunOn) {
  struct Case {
    int requested;  // 0: nothing asked
    int cpus;
    int threads;
  };
  // With nothing asked, the count is that of the CPUs; otherwise it is the smaller of the two, and
  // MAX_THREADS caps it. So 4 asked on 15 CPUs stays 4, while 64 asked there gives 15.
  const Case CASES[] = {
      {0, 1, 1},  {0, 2, 2},  {0, 15, 15},  {0, 200, book::MAX_THREADS},
      {8, 2, 2},  // KESTRUM_THREADS=8 under taskset -c 0,1
      {1, 15, 1}, {4, 15, 4}, {64, 15, 15}, {64, 64, 64},
      {3, 1, 1},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(testing::Message() << c.requested << " asked, " << c.cpus << " CPUs");
    EXPECT_EQ(book::run_thread_count(c.requested, c.cpus), c.threads);
  }
}

TEST(ThreadCount, UsableCpusAreThoseOfTheAffinity) {
  cpu_set_t set;
  // Pid 0 means the calling thread, so the expected count follows whatever affinity the test is
  // run under.
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(book::usable_cpus(), CPU_COUNT(&set));
}

TEST(ThreadCount, CountIsAWholeNumberFromOneToTheMost) {
  struct Case {
    const char* text;
    int threads;  // 0: refused
  };
  // The whole text must be digits: a leading space, a plus sign or a trailing letter, which strtol
  // would let pass, is refused, and so is a number too large for 64 bits.
  const Case CASES[] = {{"1", 1},  {"8", 8},  {"64", 64}, {"0", 0},
                        {"65", 0}, {"", 0},   {"x", 0},   {"4x", 0},
                        {"-2", 0}, {" 4", 0}, {"+4", 0},  {"99999999999999999999", 0}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.text);
    int threads = 0;
    EXPECT_EQ(book::parse_thread_count(c.text, threads), c.threads != 0);
    if (c.threads != 0) {
      EXPECT_EQ(threads, c.threads);
    }
  }
}

}  // namespace
