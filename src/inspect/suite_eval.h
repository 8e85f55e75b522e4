// SPDX-License-Identifier: MIT
// The UCI engines of kestrum-book suite --eval: engine processes, each fed one position at a
// time, and the pool that keeps J of them busy over a list of positions. The engine is the
// program the user names, run directly (no shell), with pipes for its standard input and output
// and its standard error on /dev/null.
//
// What each engine is told: "uci" (answered by "uciok"), "isready" ("readyok"), then for each
// position "ucinewgame", "position fen FEN" and "go depth D" or "go nodes N", answered by info
// lines and "bestmove". The score of the last info line with one ("score cp X" or "score mate Y",
// for the side to move) is the position's. Each new game clears the engine's tables, so that a
// position's score does not depend on the positions the engine saw before it, nor on which
// engine saw it: with a fixed depth or node count and one search thread, a suite is rebuilt
// identically.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace inspect {

// A score for the side to move: centipawns, or mate in `value` moves (negative: the side to move
// is mated).
struct EngineScore {
  bool mate = false;
  int value = 0;
};

struct SearchLimits {
  int depth = 0;       // go depth, when nodes is 0
  uint64_t nodes = 0;  // go nodes, when not 0
  int timeout_ms = 0;  // the longest wait for an answer to a command, and for a search
};

// What went wrong with an engine.
enum class EngineFault {
  NONE,
  CANNOT_START,  // errno_value: why the program could not be run
  CRASHED,       // it closed its output or ended: exit_status or signal_number
  HUNG,          // no answer within the timeout
  GARBAGE,       // an answer that means nothing: text, and what was expected
  STOPPED,       // ended by the pool (another engine failed, or enough positions are in)
};

struct EngineFailure {
  EngineFault fault = EngineFault::NONE;
  int errno_value = 0;
  int exit_status = -1;       // -1 when unknown, or when a signal ended it
  int signal_number = 0;      // 0 when none
  std::string text;           // GARBAGE: the line, cut to MAX_QUOTED_LINE characters
  const char* expected = "";  // what the engine should have said, for the message
  size_t position = 0;        // the index of the position it was given, when searching
  bool searching = false;     // whether it failed on a position, or while starting
};

// Lines longer than this are garbage: no UCI answer comes near it.
constexpr size_t MAX_UCI_LINE = 1 << 16;
constexpr size_t MAX_QUOTED_LINE = 80;

// What one line of an engine's answer to go says.
enum class UciLine {
  OTHER,      // anything else, passed over as UCI asks
  SCORE,      // an info line with a score: score holds it
  BAD_SCORE,  // an info line whose score is no number
  BESTMOVE,   // "bestmove MOVE ...": move holds MOVE
};
// Reads one line (without its line end) of an answer to go.
UciLine read_uci_line(std::string_view line, EngineScore& score, std::string& move);

// A position to search: its FEN (six fields) and its legal moves in UCI's coordinates.
struct EngineTask {
  std::string fen;
  std::vector<std::string> moves;
};

// One engine process.
class UciEngine {
 public:
  UciEngine() = default;
  ~UciEngine() { stop(); }
  UciEngine(const UciEngine&) = delete;
  UciEngine& operator=(const UciEngine&) = delete;

  // Runs path and waits for "uciok" and "readyok". wake_fd, when not -1, is polled beside the
  // engine's output: once it is readable every wait ends with HUNG at once (the pool ends its
  // engines by it). Returns 1 when the engine is ready, else 0 with failure set.
  int start(const char* path, int timeout_ms, int wake_fd);
  // Searches the position of task and sets score. Returns 1, or 0 with failure set; a bestmove
  // that is none of task.moves is garbage.
  int evaluate(const EngineTask& task, const SearchLimits& limits, EngineScore& score);
  // Asks the engine to quit, waits a moment and kills it if it is still there. Idempotent.
  void stop();

  const EngineFailure& failure() const { return failure_; }

 private:
  int send(const std::string& text);
  // Reads the next line before deadline (a CLOCK_MONOTONIC time in milliseconds); 0 on failure
  // (set), expected saying what the engine was to answer.
  int read_line(std::string& line, int64_t deadline, const char* expected);
  // Reads lines until one is word.
  int wait_for(const char* word, int64_t deadline);
  int fail(EngineFault fault, const char* expected);
  // Sets the failure of an engine that closed its output: how it ended, when it has.
  void note_end();

  pid_t pid_ = -1;
  int to_engine_ = -1;
  int from_engine_ = -1;
  int wake_fd_ = -1;
  std::string buffer_;  // read from the engine, not yet taken as lines
  EngineFailure failure_;
};

// What the pool gives the caller per position.
struct EvaluatedPosition {
  bool done = false;
  EngineScore score;
};

// Evaluates tasks[i] in order of i on `jobs` engines at once (fewer when there are fewer
// tasks), each started once. keep(i, score) says whether a position goes into the suite; once the
// first positions in order, all evaluated, hold `wanted` kept ones (0: no such limit), no further
// position is handed out and the searches still running are ended. Returns 1 when every position
// needed was evaluated (results[i].done for an unbroken run from 0, up to the wanted ones or to
// the end), else 0 after the first failure (in failure; the other engines are stopped at once).
// After each position, progress(scored, kept) is told how many positions were scored in all and
// how many of the unbroken run from 0 are kept; it is called by one thread at a time.
// Requires: jobs >= 1.
int evaluate_positions(const char* engine, const std::vector<EngineTask>& tasks,
                       const SearchLimits& limits, int jobs,
                       const std::function<bool(size_t, const EngineScore&)>& keep, uint64_t wanted,
                       const std::function<void(uint64_t, uint64_t)>& progress,
                       std::vector<EvaluatedPosition>& results, EngineFailure& failure);

}  // namespace inspect
