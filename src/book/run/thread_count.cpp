// SPDX-License-Identifier: MIT
// Thread count: the one clamp of the number of threads, by the CPUs of the process's affinity.
#include "book/run/thread_count.h"

#include <sched.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "book/run/book_build.h"

namespace book {

int usable_cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return std::max(1, int(std::thread::hardware_concurrency()));
}

bool parse_thread_count(const char* text, int& threads) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  if (*end != '\0' || errno != 0 || n < 1 || n > MAX_THREADS) return false;
  threads = int(n);
  return true;
}

int run_thread_count(int requested, int cpus) {
  assert(requested >= 0 && requested <= MAX_THREADS && cpus >= 1);
  const int wanted = requested > 0 ? requested : cpus;
  return std::clamp(std::min(wanted, cpus), 1, MAX_THREADS);
}

}  // namespace book
