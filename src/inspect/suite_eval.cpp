// SPDX-License-Identifier: MIT
// UCI engines of suite --eval. Every wait on an engine is a poll with a deadline, beside the
// pool's wake pipe, so that an engine that hangs is found out by the clock and one that fails
// ends the others' waits at once; nothing here prints (suite.cpp says what went wrong).
#include "inspect/suite_eval.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

extern char** environ;

namespace inspect {

namespace {

// How long an engine told to quit is given before it is killed.
constexpr int QUIT_GRACE_MS = 300;
// How long an engine that closed its output is given to end, so that its exit status can be told.
constexpr int END_GRACE_MS = 300;

int64_t now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Waits up to ms for pid to end; returns whether it has (status set) or not.
bool wait_ended(pid_t pid, int ms, int& status) {
  const int64_t deadline = now_ms() + ms;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return r == pid;
    if (now_ms() >= deadline) return false;
    usleep(2000);
  }
}

// The words of line, separated by spaces or tabs.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// A whole word as a decimal number with an optional sign, within +-MAX_SCORE.
constexpr int MAX_SCORE = 1000000;
bool read_score_value(std::string_view word, int& value) {
  const char* first = word.data();
  const char* last = first + word.size();
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && end == last && first != last && value >= -MAX_SCORE &&
         value <= MAX_SCORE;
}

}  // namespace

UciLine read_uci_line(std::string_view line, EngineScore& score, std::string& move) {
  const std::vector<std::string_view> words = words_of(line);
  if (words.empty()) return UciLine::OTHER;
  if (words[0] == "bestmove") {
    move = words.size() > 1 ? std::string(words[1]) : std::string();
    return UciLine::BESTMOVE;
  }
  if (words[0] != "info") return UciLine::OTHER;
  for (size_t i = 1; i < words.size(); ++i) {
    // The rest of an info line after "string" is free text.
    if (words[i] == "string") return UciLine::OTHER;
    // The scores of other lines than the first of a multi-line search are not the position's.
    if (words[i] == "multipv" && i + 1 < words.size() && words[i + 1] != "1") {
      return UciLine::OTHER;
    }
    if (words[i] != "score") continue;
    if (i + 2 >= words.size() || (words[i + 1] != "cp" && words[i + 1] != "mate")) {
      return UciLine::BAD_SCORE;
    }
    EngineScore s{words[i + 1] == "mate", 0};
    if (!read_score_value(words[i + 2], s.value)) return UciLine::BAD_SCORE;
    score = s;
    return UciLine::SCORE;
  }
  return UciLine::OTHER;
}

int UciEngine::fail(EngineFault fault, const char* expected) {
  failure_.fault = fault;
  failure_.expected = expected;
  return 0;
}

int UciEngine::start(const char* path, int timeout_ms, int wake_fd) {
  failure_ = EngineFailure{};
  wake_fd_ = wake_fd;
  int in[2];
  int out[2];
  // Close-on-exec, so that no engine holds another's pipes open (its end would then go unseen).
  if (pipe2(in, O_CLOEXEC) != 0) {
    failure_.errno_value = errno;
    return fail(EngineFault::CANNOT_START, "");
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    failure_.errno_value = errno;
    close(in[0]);
    close(in[1]);
    return fail(EngineFault::CANNOT_START, "");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // kestrum-book ignores SIGPIPE; the engine gets the default actions back.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  char* const argv[] = {const_cast<char*>(path), nullptr};
  const int spawned = posix_spawnp(&pid_, path, &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(in[0]);
  close(out[1]);
  to_engine_ = in[1];
  from_engine_ = out[0];
  if (spawned != 0) {
    pid_ = -1;
    failure_.errno_value = spawned;
    return fail(EngineFault::CANNOT_START, "");
  }
  const int64_t deadline = now_ms() + timeout_ms;
  return send("uci\n") && wait_for("uciok", deadline) && send("isready\n") &&
         wait_for("readyok", deadline);
}

int UciEngine::send(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(to_engine_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The engine closed its input: it has ended, or is about to.
      note_end();
      return fail(EngineFault::CRASHED, "");
    }
    done += size_t(n);
  }
  return 1;
}

void UciEngine::note_end() {
  int status = 0;
  if (pid_ > 0 && wait_ended(pid_, END_GRACE_MS, status)) {
    pid_ = -1;
    if (WIFEXITED(status)) failure_.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) failure_.signal_number = WTERMSIG(status);
  }
}

int UciEngine::read_line(std::string& line, int64_t deadline, const char* expected) {
  for (;;) {
    const size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      line.assign(buffer_, 0, end);
      buffer_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > MAX_UCI_LINE) break;
      return 1;
    }
    if (buffer_.size() > MAX_UCI_LINE) break;
    const int64_t left = deadline - now_ms();
    if (left <= 0) return fail(EngineFault::HUNG, expected);
    pollfd fds[2] = {{from_engine_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int ready = poll(fds, wake_fd_ >= 0 ? 2 : 1, int(std::min<int64_t>(left, 1 << 30)));
    if (ready < 0 && errno == EINTR) continue;
    if (wake_fd_ >= 0 && (fds[1].revents & POLLIN)) return fail(EngineFault::STOPPED, expected);
    if (ready <= 0) continue;
    char block[4096];
    const ssize_t n = read(from_engine_, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      note_end();
      return fail(EngineFault::CRASHED, expected);
    }
    buffer_.append(block, size_t(n));
  }
  failure_.text = buffer_.substr(0, MAX_QUOTED_LINE);
  return fail(EngineFault::GARBAGE, expected);
}

int UciEngine::wait_for(const char* word, int64_t deadline) {
  std::string line;
  while (read_line(line, deadline, word)) {
    const std::vector<std::string_view> words = words_of(line);
    if (words.size() == 1 && words[0] == word) return 1;
  }
  return 0;
}

int UciEngine::evaluate(const EngineTask& task, const SearchLimits& limits, EngineScore& score) {
  const int64_t deadline = now_ms() + limits.timeout_ms;
  std::string go = limits.nodes > 0 ? "go nodes " + std::to_string(limits.nodes)
                                    : "go depth " + std::to_string(limits.depth);
  if (!send("ucinewgame\nisready\n") || !wait_for("readyok", deadline) ||
      !send("position fen " + task.fen + "\n" + go + "\n")) {
    return 0;
  }
  bool scored = false;
  std::string line;
  std::string move;
  constexpr const char* ANSWER = "info lines with a score, then bestmove";
  while (read_line(line, deadline, ANSWER)) {
    switch (read_uci_line(line, score, move)) {
      case UciLine::OTHER: break;
      case UciLine::SCORE: scored = true; break;
      case UciLine::BAD_SCORE:
        failure_.text = line.substr(0, MAX_QUOTED_LINE);
        return fail(EngineFault::GARBAGE, "a score in centipawns (cp) or moves to mate (mate)");
      case UciLine::BESTMOVE:
        failure_.text = line.substr(0, MAX_QUOTED_LINE);
        if (!scored) return fail(EngineFault::GARBAGE, "an info line with a score before bestmove");
        if (std::find(task.moves.begin(), task.moves.end(), move) == task.moves.end()) {
          return fail(EngineFault::GARBAGE, "a legal move of the position after bestmove");
        }
        failure_.text.clear();
        return 1;
    }
  }
  return 0;
}

void UciEngine::stop() {
  if (pid_ > 0) {
    if (to_engine_ >= 0) {
      // An engine that is gone already fails the write (SIGPIPE is ignored): nothing to do then.
      const char quit[] = "quit\n";
      [[maybe_unused]] const ssize_t n = write(to_engine_, quit, sizeof quit - 1);
    }
    int status = 0;
    if (to_engine_ >= 0) close(to_engine_);
    to_engine_ = -1;
    if (!wait_ended(pid_, QUIT_GRACE_MS, status)) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }
  if (to_engine_ >= 0) close(to_engine_);
  if (from_engine_ >= 0) close(from_engine_);
  to_engine_ = -1;
  from_engine_ = -1;
  buffer_.clear();
}

namespace {

// What the pool's threads share: which position is next, how far the evaluated run from the first
// position reaches, and the first failure.
class EnginePool {
 public:
  EnginePool(const std::vector<EngineTask>& tasks,
             const std::function<bool(size_t, const EngineScore&)>& keep, uint64_t wanted,
             const std::function<void(uint64_t, uint64_t)>& progress,
             std::vector<EvaluatedPosition>& results)
      : tasks_(tasks), keep_(keep), wanted_(wanted), progress_(progress), results_(results) {}

  // The pipe whose write end wakes the engines.
  int open_wake_pipe(int& read_fd) {
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) return 0;
    read_fd = wake[0];
    wake_write_fd_ = wake[1];
    return 1;
  }
  ~EnginePool() {
    if (wake_write_fd_ >= 0) close(wake_write_fd_);
  }

  // Runs one engine: takes positions until none is left or the pool stops.
  void run(const char* path, const SearchLimits& limits, int wake_fd) {
    UciEngine engine;
    if (!engine.start(path, limits.timeout_ms, wake_fd)) {
      failed(engine.failure());
      return;
    }
    for (;;) {
      size_t i = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_ || next_ == tasks_.size()) return;
        i = next_++;
      }
      EngineScore score;
      if (!engine.evaluate(tasks_[i], limits, score)) {
        EngineFailure failure = engine.failure();
        failure.position = i;
        failure.searching = true;
        failed(failure);
        return;
      }
      done(i, score);
    }
  }

  EngineFailure failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
  }

 private:
  // Ends every wait of every engine, once. Requires: mutex_ is held.
  void wake_all() {
    if (woken_) return;
    woken_ = true;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(wake_write_fd_, &byte, 1);
  }

  void failed(const EngineFailure& failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A wait that the pool ended, or a failure after the first, is no news.
    if (failure.fault == EngineFault::STOPPED || stopped_) return;
    failure_ = failure;
    stopped_ = true;
    wake_all();
  }

  void done(size_t i, const EngineScore& score) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_[i] = EvaluatedPosition{true, score};
    ++scored_;
    while (prefix_ < tasks_.size() && results_[prefix_].done) {
      if (keep_(prefix_, results_[prefix_].score)) ++kept_;
      ++prefix_;
      if (wanted_ > 0 && kept_ == wanted_) {
        // The suite is whole: the searches still running are of positions it does not need.
        stopped_ = true;
        wake_all();
        break;
      }
    }
    progress_(scored_, kept_);
  }

  const std::vector<EngineTask>& tasks_;
  int wake_write_fd_ = -1;
  const std::function<bool(size_t, const EngineScore&)>& keep_;
  const uint64_t wanted_;
  const std::function<void(uint64_t, uint64_t)>& progress_;
  std::mutex mutex_;
  // Guarded by mutex_: the results, the next position to hand out, the run [0, prefix_) of
  // evaluated positions and the kept ones among them, the positions scored in all, whether the
  // pool stops, its first failure.
  std::vector<EvaluatedPosition>& results_;
  size_t next_ = 0;
  size_t prefix_ = 0;
  uint64_t scored_ = 0;
  uint64_t kept_ = 0;
  bool stopped_ = false;
  bool woken_ = false;  // guarded by mutex_ too: the wake pipe has been written
  EngineFailure failure_;
};

}  // namespace

int evaluate_positions(const char* engine, const std::vector<EngineTask>& tasks,
                       const SearchLimits& limits, int jobs,
                       const std::function<bool(size_t, const EngineScore&)>& keep, uint64_t wanted,
                       const std::function<void(uint64_t, uint64_t)>& progress,
                       std::vector<EvaluatedPosition>& results, EngineFailure& failure) {
  results.assign(tasks.size(), EvaluatedPosition{});
  failure = EngineFailure{};
  if (tasks.empty()) return 1;
  EnginePool pool(tasks, keep, wanted, progress, results);
  // The wake pipe: one byte in it makes every engine's poll return.
  int wake_read_fd = -1;
  if (!pool.open_wake_pipe(wake_read_fd)) {
    failure.fault = EngineFault::CANNOT_START;
    failure.errno_value = errno;
    return 0;
  }
  const int count = int(std::min<size_t>(size_t(jobs), tasks.size()));
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t) {
    threads.emplace_back([&] { pool.run(engine, limits, wake_read_fd); });
  }
  for (std::thread& t : threads) t.join();
  close(wake_read_fd);
  failure = pool.failure();
  return failure.fault == EngineFault::NONE;
}

}  // namespace inspect
