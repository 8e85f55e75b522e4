// SPDX-License-Identifier: MIT
// The open connections of kestrum-book serve. A socket is shut down, never closed, from here:
// the HTTP library owns it, sees the end of its stream and closes the connection itself.
#include "inspect/serve_connections.h"

#include <sys/socket.h>

namespace inspect {

// Keeps, for each open socket, the time its next request head began to come, and shuts down those
// that take too long. The library's events move a socket between waiting and being answered, while
// a watcher thread looks for late ones; one mutex guards the table for both.
void OpenConnections::opened(int fd) {
  const std::lock_guard<std::mutex> lock(mutex_);
  head_since_[fd] = Clock::now();
}

void OpenConnections::head_in(int fd) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (const auto at = head_since_.find(fd); at != head_since_.end()) {
    // max() marks a request being answered, which is not timed.
    at->second = Clock::time_point::max();
  }
}

void OpenConnections::answered(int fd) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (const auto at = head_since_.find(fd); at != head_since_.end()) at->second = Clock::now();
}

void OpenConnections::closed(int fd) {
  const std::lock_guard<std::mutex> lock(mutex_);
  head_since_.erase(fd);
}

int OpenConnections::cut_slow_heads(Clock::time_point now, Clock::duration head_time) {
  const std::lock_guard<std::mutex> lock(mutex_);
  int cut = 0;
  for (auto& [fd, since] : head_since_) {
    if (since != Clock::time_point::max() && now - since > head_time) {
      shutdown(fd, SHUT_RDWR);
      since = Clock::time_point::max();  // cut once
      ++cut;
    }
  }
  return cut;
}

void OpenConnections::watch(Clock::duration head_time) {
  watcher_ = std::thread([this, head_time] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_asked_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) {
      // cut_slow_heads takes the same mutex, which cannot be locked twice by one thread, so it is
      // released for the call.
      lock.unlock();
      cut_slow_heads(Clock::now(), head_time);
      lock.lock();
    }
  });
}

void OpenConnections::stop_watching() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_asked_.notify_all();
  // The test lets the destructor call this again, or without any watch().
  if (watcher_.joinable()) watcher_.join();
}

void OpenConnections::reset_on_close() {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Lingering on with a time of zero makes close() drop unsent data and send a reset.
  const linger reset{1, 0};
  for (const auto& [fd, since] : head_since_) {
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
}

}  // namespace inspect
