// SPDX-License-Identifier: MIT
// The open connections of kestrum-book serve, by socket: since when each has waited for its next
// request head, so that a client that sends its head a byte now and then (which keeps the idle
// time from running out) is cut off once the head has taken too long; and the sockets to reset
// when the server stops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace inspect {

class OpenConnections {
 public:
  using Clock = std::chrono::steady_clock;

  OpenConnections() = default;
  OpenConnections(const OpenConnections&) = delete;
  OpenConnections& operator=(const OpenConnections&) = delete;
  ~OpenConnections() { stop_watching(); }

  // The HTTP library's events, from its threads. A connection is opened with its first head to
  // come; a head is in once its request is being answered; the answer sent, the next head is to
  // come. closed() comes before the socket is closed, so that every socket kept is open.
  void opened(int fd);
  void head_in(int fd);
  void answered(int fd);
  void closed(int fd);

  // Shuts down the sockets whose head has been coming for longer than head_time at now (the
  // library then closes their connections); returns how many.
  int cut_slow_heads(Clock::time_point now, Clock::duration head_time);

  // Cuts slow heads once a second on a thread of its own, until stop_watching().
  void watch(Clock::duration head_time);
  void stop_watching();

  // Makes the close of every open socket a reset, which ends the connection at once even where
  // an answer that its client does not read waits to be sent.
  void reset_on_close();

 private:
  std::mutex mutex_;  // guards head_since_ and stopping_
  // By socket: when its next head began to come, or Clock::time_point::max() while a request is
  // answered.
  std::unordered_map<int, Clock::time_point> head_since_;
  bool stopping_ = false;
  std::condition_variable stop_asked_;  // signals stopping_
  std::thread watcher_;
};

}  // namespace inspect
