// SPDX-License-Identifier: MIT
// A pause for a thread that spins on a flag: it lets the core's other work go on for a moment.
#pragma once

#include <thread>

namespace book {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace book
