// SPDX-License-Identifier: MIT
// Standard PGN reader: games delimited by their tag sections, the result taken from the Result
// tag, and only the main line played, of games of standard chess from the initial position.
// Comments, variations, NAGs, glyphs, move numbers of every form and escape lines are passed
// over; CR LF, lone CR and a UTF-8 BOM are read as they come. It hands tokens to the move
// recorder as the default reader does.
#pragma once

#include <cstdint>
#include <memory>

#include "book/input/input_source.h"
#include "book/read/game_end.h"
#include "book/read/game_filter.h"
#include "book/read/game_reader.h"
#include "book/read/recorder.h"

namespace book {

class alignas(64) PgnReader final : public GameTextReader {
 public:
  // With a filter, only the games it chooses are read; the others are passed over.
  explicit PgnReader(const GameFilter* filter = nullptr) : filter_(filter) {}
  explicit PgnReader(InputSource& in, const GameFilter* filter = nullptr)
      : in_(&in), filter_(filter) {}

  void set_input(InputSource& in) override { in_ = &in; }

  enum class Tags { GAME, SET_UP, VARIANT, NOT_CHOSEN, NONE };

  // Passes over the text before the next tag section and reads that section: GAME for a game of
  // standard chess that starts from the initial position, with the weights set from its Result
  // tag as the default reader sets them from the same tag; SET_UP for a game with a SetUp "1" or
  // a FEN tag, VARIANT for a game whose Variant tag names a game other than standard chess
  // (which is Standard, chess or normal in any case, or an empty name), and NOT_CHOSEN for one
  // that the filter does not take (the test it failed in not_chosen_by()), whose move text is
  // left unread; NONE at the end of the input. For SET_UP and VARIANT, end_info() has the cause,
  // the name of the tag or of the variant, and the offset of the section's '['.
  Tags read_tags();
  GameEnd not_chosen_by() const { return not_chosen_by_; }
  // The values of the last tag section read, of the tags that the filter tests or keeps.
  const GameTags& tags() const { return tags_; }

  // read_tags, passing over set-up and variant games and games not chosen whole. Returns 1 when a
  // game was found, 0 at the end of the input. Leaves the input at the first byte of the game's
  // move text, so that a reader set there with these weights replays the game alike.
  int read_result() override;
  const PassedOver& passed_over() const override { return passed_; }
  const ChoiceCounts& not_chosen() const override { return not_chosen_; }

  // Sets the recorder's position up from the initial position and plays the main line until its
  // result marker, the recorder's last ply (ply_limit) or the first token that names no legal move;
  // then reads on, whatever stopped the play, up to the next tag section or the end of the input.
  // Returns why the play stopped; end_info() has the token for ILLEGAL_MOVE.
  GameEnd read_game_moves(MoveRecorder& recorder) override;

  // Reads a game's move text without playing it, up to the next tag section.
  void skip_moves();

  const GameWeights& weights() const override { return weights_; }
  // Sets the weights as read_tags would have set them; for replaying a game whose tags were read
  // by another reader over the same text.
  void set_weights(const GameWeights& weights) override { weights_ = weights; }

  // The last game end that read_game_moves returned, with its token and offset; for SET_UP (after
  // read_tags) the name of the tag and the offset of its '['.
  const GameEndInfo& end_info() const override { return end_; }
  uint64_t line_number(uint64_t offset) const override { return in_->line_number(offset); }
  // Stream offset of the '[' that opened the last tag section read.
  uint64_t tags_offset() const { return tags_offset_; }

 private:
  // Gives c back to the input unless it is END: where a game's text or tags begin.
  void give_back(int c) {
    if (c != InputSource::END) in_->unget();
  }
  // After a line end c: the next character, an escape line ('%' in column 1) passed over.
  int after_line_end();
  // Passes over the rest of a line; returns its line end (or END), unread as a line end.
  int skip_line();
  // Passes over a comment whose '{' was read; returns the character after its '}', or END for a
  // comment never closed, which it keeps in unclosed_ for the game or the scan it ends.
  int skip_comment();
  // Passes over a variation whose '(' was read, nested ones included; returns the character
  // after its ')', or the '[' of a tag section that cuts it short, or END.
  int skip_variation();
  // Passes over text from c up to the next '[' outside comments or the end; returns it.
  int skip_to_tags(int c);
  // What a tag section says of its game beyond its result.
  struct TagsSeen {
    bool set_up = false;
    bool variant = false;  // of a game other than standard chess
    char set_up_tag[EXAMPLE_SIZE] = {};
    char variant_name[EXAMPLE_SIZE] = {};
  };
  // Reads one tag whose '[' was read into seen; returns the character after it.
  int read_tag(TagsSeen& seen);
  // Reads a tag value whose '"' was read into out (room bytes with its zero), unescaped; returns
  // the character after its closing quote.
  int read_value(char* out, int room);
  // Reads a token into token_ whose first `length` bytes are there already and whose next byte
  // is c; returns the character after it. token_length_ is TOKEN_SIZE for a token too long.
  int read_token_rest(int c, int length);

  InputSource* in_ = nullptr;
  const GameFilter* filter_ = nullptr;
  GameTags tags_;  // of the tag section read last, those that filter_ tests
  ChoiceCounts not_chosen_;
  GameEnd not_chosen_by_ = GameEnd::END_OF_INPUT;
  GameWeights weights_;
  GameEndInfo end_;
  PassedOver passed_;  // counted in 64 bits: a run of set-up games may be longer than 2^32
  bool passed_any_[PassedOver::KINDS] = {};  // of each cause, since the reader was made
  uint64_t tags_offset_ = 0;
  GameEndInfo unclosed_;  // a comment that ran to the end, with the tag sections it swallowed
  bool unclosed_pending_ = false;
  char token_[TOKEN_SIZE];
  int token_length_ = 0;
};

// Makes a PgnReader. A game's text ends at the first '[' outside comments whether it is played or
// passed over, so the parallel reader's scans find the games that the players find.
std::unique_ptr<GameTextReader> make_pgn_reader(const GameFilter* filter = nullptr);
inline constexpr ReaderKind PGN_READER{{make_pgn_reader}};

}  // namespace book
