// Game reader. Its odd rules are deliberate and keep books identical from run to run; each is
// marked where it happens.
#include "book/game_reader.h"

#include <cstring>

namespace book {

namespace {

bool is_separator(int c) { return c == ' ' || c == '\n'; }

}  // namespace

int GameReader::read_line(char* out, int max) {
  int n = 0;
  while (n < max) {
    const int c = in_.get();
    if (c == InputSource::END) break;
    out[n++] = char(c);
    if (c == '\n') break;
  }
  return n;
}

int GameReader::read_result() {
  weights_ = GameWeights{};
  char scratch[5];
  for (;;) {
    if (!in_.skip_past('R')) return 0;
    // Five characters are taken at once, so an 'R' among them is never seen by the scan.
    const int n = read_line(scratch, 5);
    if (n == 0) return 0;
    if (n == 5 && std::memcmp(scratch, "esult", 5) == 0) break;
  }
  int c;
  do {
    c = in_.get();
  } while (c == ' ');
  // The first character after the spaces is dropped, whatever it is: in a well-formed tag it is
  // the opening quote.
  const int n = read_line(scratch, 3);
  if (n == 0) return 0;
  if (n == 3) {
    if (std::memcmp(scratch, "1-0", 3) == 0) {
      weights_ = {2, 0};
    } else if (std::memcmp(scratch, "0-1", 3) == 0) {
      weights_ = {0, 2};
    } else if (std::memcmp(scratch, "1/2", 3) == 0) {
      weights_ = {1, 1};
    }
  }
  return 1;
}

int GameReader::skip_blanks() {
  int c;
  do {
    c = in_.get();
  } while (is_separator(c));
  return c;
}

int GameReader::read_token(int c) {
  int length = 0;
  // Tab and carriage return belong to the token; the move text parser passes over them.
  while (c != InputSource::END && !is_separator(c)) {
    if (length < TOKEN_SIZE - 1) token_[length] = char(c);
    // Counted no further than TOKEN_SIZE, so that a token of 2^31 characters cannot wrap the
    // count negative and write before the buffer.
    if (length < TOKEN_SIZE) ++length;
    c = in_.get();
  }
  token_length_ = length < TOKEN_SIZE ? length : TOKEN_SIZE;
  token_[length < TOKEN_SIZE ? length : TOKEN_SIZE - 1] = '\0';
  return c;
}

void GameReader::read_game_moves(MoveRecorder& recorder) {
  chess::Position& pos = recorder.position();
  pos.set_up_as(chess::Position::initial());
  for (;;) {
    // Tested before white moves only, so at most 35 moves of each side are read.
    if (pos.ply >= PLY_LIMIT) return;
    // A move number is recognised by its '.' alone; "12..." leaves ".." in front of black's
    // token, which then names no move.
    if (!in_.skip_past('.')) return;
    int c = skip_blanks();
    if (c == InputSource::END) return;
    // White's token may begin with anything, '[' and '.' included.
    read_token(c);
    if (token_length_ >= TOKEN_SIZE || !recorder.record_move(token_, weights_)) return;
    c = skip_blanks();
    // Black's token may not begin with '['.
    if (c == InputSource::END || c == '[') return;
    c = read_token(c);
    if (token_length_ >= TOKEN_SIZE || !recorder.record_move(token_, weights_)) return;
    if (c == InputSource::END) return;
  }
}

}  // namespace book
