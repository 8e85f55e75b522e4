// SPDX-License-Identifier: MIT
// Threads that leave the progress timer's signal to the main thread.
#pragma once

#include <signal.h>

namespace book {

// While one lives, the calling thread blocks SIGALRM, and so every thread it starts inherits the
// block; the previous mask comes back with its end. Worker threads are started under one, so
// that the timer's signal always reaches the main thread, which shows the progress.
class AlarmBlocked {
 public:
  AlarmBlocked() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
  }
  ~AlarmBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  AlarmBlocked(const AlarmBlocked&) = delete;
  AlarmBlocked& operator=(const AlarmBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace book
