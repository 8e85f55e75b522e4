// SPDX-License-Identifier: MIT
// Thread count: how many threads a run reads with, decided once, in this one place, from what was
// asked (--threads, else KESTRUM_THREADS, else one a CPU) and the CPUs the process may run on.
#pragma once

namespace book {

// The CPUs this process may run on: its CPU affinity, which taskset or a container's cpuset may
// have narrowed, else all the machine has; at least 1.
int usable_cpus();

// A thread count as --threads or KESTRUM_THREADS gives it: a whole number from 1 to MAX_THREADS
// and nothing else. Returns false for any other text.
bool parse_thread_count(const char* text, int& threads);

// The threads a run reads with: requested (0 when nothing was asked, for one a CPU), never more
// than the CPUs it may run on, nor than MAX_THREADS. More threads than CPUs only wait for each
// other, and the book is the same for every count.
// Requires: 0 <= requested <= MAX_THREADS, cpus >= 1.
int run_thread_count(int requested, int cpus);

}  // namespace book
