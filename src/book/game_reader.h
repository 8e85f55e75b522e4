// Game reader: a scanner keyed on a few characters, not a PGN parser. 'R' + "esult" starts a
// game and gives its weights; '.' announces a move number; spaces and line ends cut tokens.
#pragma once

#include <cstdint>

#include "book/game_end.h"
#include "book/input_source.h"
#include "book/recorder.h"

namespace book {

constexpr int16_t PLY_LIMIT = 70;
// Room for a token of 127 characters and its terminating zero; longer tokens name no move.
constexpr int TOKEN_SIZE = 128;

class GameReader {
 public:
  explicit GameReader(InputSource& in) : in_(in) {}

  // Scans for the next result tag and sets the weights of the game that follows. Returns 1 when
  // one was found, 0 when the input is exhausted.
  int read_result();

  // Sets the recorder's position up from the initial position and hands it the game's tokens
  // until one names no move, PLY_LIMIT plies are read, or the input ends. Returns why the game
  // ended, judged from the token that ended it and the text that the search for its move number
  // passed over; end_info() then has the token or word that showed it and its offset.
  GameEnd read_game_moves(MoveRecorder& recorder);
  const GameEndInfo& end_info() const { return end_; }

  const GameWeights& weights() const { return weights_; }
  // Sets the weights as a read_result that found them would; for replaying a game whose result
  // tag was found by another reader over the same text.
  void set_weights(const GameWeights& weights) { weights_ = weights; }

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

  InputSource& in_;
  GameWeights weights_;
  char token_[TOKEN_SIZE];
  int token_length_ = 0;
  GameEndInfo end_;
};

}  // namespace book
