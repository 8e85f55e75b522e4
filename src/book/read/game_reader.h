// SPDX-License-Identifier: MIT
// Game reader: a scanner keyed on a few characters, not a PGN parser. 'R' + "esult" starts a
// game and gives its weights; '.' announces a move number; spaces and line ends cut tokens.
#pragma once

#include <cstdint>
#include <memory>

#include "book/cells/cell.h"
#include "book/input/input_source.h"
#include "book/read/game_end.h"
#include "book/read/recorder.h"

namespace book {

// Room for a token of 127 characters and its terminating zero; longer tokens name no move.
constexpr int TOKEN_SIZE = 128;

// What a run needs of a reader of game text, whatever rules it reads by: the next game's result,
// then that game's moves. A run calls it once or twice a game, never per move.
class GameTextReader {
 public:
  static constexpr ChoiceCounts NONE_NOT_CHOSEN{};

  virtual ~GameTextReader() = default;

  // Reads from in from now on. Requires: in outlives the reading.
  virtual void set_input(InputSource& in) = 0;

  // Scans for the next game and sets its weights from its result. Returns 1 when one was
  // found, 0 when the input is exhausted.
  virtual int read_result() = 0;

  // Sets the recorder's position up from the initial position and hands it the game's moves
  // until one names no move, PLY_LIMIT plies are read, or the game or the input ends. Returns
  // why the play stopped.
  virtual GameEnd read_game_moves(MoveRecorder& recorder) = 0;

  virtual const GameWeights& weights() const = 0;
  // Sets the weights as a read_result that found them would; for replaying a game whose result
  // was found by another reader over the same text.
  virtual void set_weights(const GameWeights& weights) = 0;

  // Why the last read_game_moves stopped; for a cause other than a normal end, with the token
  // or word that showed it and its offset in the input.
  virtual const GameEndInfo& end_info() const = 0;
  // The games that the last read_result passed over without counting them, by cause, and the
  // first of each cause.
  virtual const PassedOver& passed_over() const {
    static const PassedOver none;
    return none;
  }
  // The games that the last read_result passed over because the run's choice of games did not
  // take them; they are not among passed_over().
  virtual const ChoiceCounts& not_chosen() const { return NONE_NOT_CHOSEN; }
  // The line (1 for the first) of an offset in the input that the reader still holds.
  virtual uint64_t line_number(uint64_t offset) const = 0;
};

class GameFilter;

// Makes a reader of one kind; a run makes one for each thread that reads. A filter, when given,
// chooses the games that the readers read; readers that cannot see tags take none.
struct ReaderFactory {
  std::unique_ptr<GameTextReader> (*make)(const GameFilter* filter);
  const GameFilter* filter = nullptr;

  std::unique_ptr<GameTextReader> operator()() const { return make(filter); }
};

// A kind of reader, as a run chooses it: how to make one. Every kind runs on the parallel reader,
// which needs a game to replay alike from wherever read_result leaves the input, given the
// weights read_result found, so that workers can replay games found by a scan.
struct ReaderKind {
  ReaderFactory make;
};

// Told after every game that has been counted, so that the driver can show progress.
class GameListener {
 public:
  virtual void game_counted() = 0;

 protected:
  ~GameListener() = default;
};

// One game of a run: the next result, then the game's moves into recorder; the game is counted,
// its end and the games passed over before it tallied, and the listener (when given) told.
// line_base is the number of lines before the reader's input. Returns false when no game was
// left.
inline bool read_counted_game(GameTextReader& reader, MoveRecorder& recorder, RunCounters& counters,
                              GameListener* listener, uint64_t line_base = 0) {
  const auto line_of = [&](uint64_t at) { return line_base + reader.line_number(at); };
  const int found = reader.read_result();
  counters.ends.add(reader.passed_over(), uint64_t(counters.game_count) + 1,
                    [&](const GameEndInfo& first, uint64_t at) {
                      return first.line != 0 ? line_base + first.line : line_of(at);
                    });
  counters.ends.add(reader.not_chosen());
  if (!found) return false;
  reader.read_game_moves(recorder);
  ++counters.game_count;
  const GameEndInfo& end = reader.end_info();
  counters.ends.add(end, uint64_t(counters.game_count), [&](uint64_t at) {
    return end.line != 0 ? line_base + end.line : line_of(at);
  });
  if (listener) listener->game_counted();
  return true;
}

// Every game of reader, read as read_counted_game reads one.
inline void read_counted_games(GameTextReader& reader, MoveRecorder& recorder,
                               RunCounters& counters, GameListener* listener) {
  while (read_counted_game(reader, recorder, counters, listener)) {
  }
}

// Reads the games and moves that `inner` reads, but scores every move of both sides one point,
// whatever the result: for callers that need a cell for every move played.
class EveryMoveScored final : public GameTextReader {
 public:
  explicit EveryMoveScored(GameTextReader& inner) : inner_(inner) {}
  void set_input(InputSource& in) override { inner_.set_input(in); }
  int read_result() override {
    const int found = inner_.read_result();
    inner_.set_weights(GameWeights{1, 1});
    return found;
  }
  GameEnd read_game_moves(MoveRecorder& recorder) override {
    return inner_.read_game_moves(recorder);
  }
  const GameWeights& weights() const override { return inner_.weights(); }
  void set_weights(const GameWeights& weights) override { inner_.set_weights(weights); }
  const GameEndInfo& end_info() const override { return inner_.end_info(); }
  const PassedOver& passed_over() const override { return inner_.passed_over(); }
  const ChoiceCounts& not_chosen() const override { return inner_.not_chosen(); }
  uint64_t line_number(uint64_t offset) const override { return inner_.line_number(offset); }

 private:
  GameTextReader& inner_;
};

// The reader of the builder's own rules (the scanner described above).
class alignas(64) GameReader final : public GameTextReader {
 public:
  GameReader() = default;
  explicit GameReader(InputSource& in) : in_(&in) {}

  void set_input(InputSource& in) override { in_ = &in; }
  int read_result() override;
  // Returns why the game ended, judged from the token that ended it and the text that the
  // search for its move number passed over; end_info() then has the token or word that showed
  // it and its offset.
  GameEnd read_game_moves(MoveRecorder& recorder) override;
  const GameEndInfo& end_info() const override { return end_; }
  uint64_t line_number(uint64_t offset) const override { return in_->line_number(offset); }
  const GameWeights& weights() const override { return weights_; }
  void set_weights(const GameWeights& weights) override { weights_ = weights; }

 private:
  // Reads up to max characters into out, stopping after a line end. Returns how many were read
  // (0 only at the end of input).
  int read_line(char* out, int max);
  // Reads the rest of a token whose first character is c. Returns the character that ended it
  // (space, line end or END) and sets token_length_, or TOKEN_SIZE when the token is too long.
  int read_token(int c);
  int skip_blanks();
  // Why a game ended at the token just read, which the character c ended. searched_from is where
  // the search for white's move number began, for a white token; game_start where the game's
  // text began.
  [[gnu::cold, gnu::noinline]] GameEnd token_end(uint64_t game_start, uint64_t searched_from,
                                                 bool white, int c);
  // The cause that the word at offset `at` (its end at `end` or a separator) shows, and whether
  // its line is a tag line, looking back no further than `from`.
  GameEnd word_cause(uint64_t at, uint64_t end) const;
  bool on_tag_line(uint64_t at, uint64_t from, uint64_t game_start) const;

  InputSource* in_ = nullptr;
  GameWeights weights_;
  char token_[TOKEN_SIZE];
  int token_length_ = 0;
  // token_length_ when the token holds no zero byte, else -1: the length the finder may use.
  int find_length_ = -1;
  GameEndInfo end_;
};

// Makes a GameReader: the reader of the default run. It reads no tags, so it takes no filter.
std::unique_ptr<GameTextReader> make_game_reader(const GameFilter* filter = nullptr);
inline constexpr ReaderKind DEFAULT_READER{{make_game_reader}};

}  // namespace book
