// SPDX-License-Identifier: MIT
// Game reader. Its odd rules are deliberate and keep books identical from run to run; each is
// marked where it happens.
#include "book/read/game_reader.h"

#include <cstring>

namespace book {

namespace {

bool is_separator(int c) { return c == ' ' || c == '\n'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// How far before a token that ended a game its cause is looked for. The input source holds at
// least this much before any token, and a parallel replay's window everything back to the game's
// start, so every thread count sees the same bytes.
constexpr uint64_t LOOKBACK = 4096;
static_assert(LOOKBACK + TOKEN_SIZE <= InputSource::HISTORY_SIZE);

}  // namespace

int GameReader::read_line(char* out, int max) {
  int n = 0;
  while (n < max) {
    const int c = in_->get();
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
    if (!in_->skip_past('R')) return 0;
    // Five characters are taken at once, so an 'R' among them is never seen by the scan.
    const int n = read_line(scratch, 5);
    if (n == 0) return 0;
    if (n == 5 && std::memcmp(scratch, "esult", 5) == 0) break;
  }
  int c;
  do {
    c = in_->get();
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
    c = in_->get();
  } while (is_separator(c));
  return c;
}

int GameReader::read_token(int c) {
#if defined(__SSE2__)
  // A token whose end lies within the 16 bytes after its first is cut at once, by one mask of
  // its separators: the test byte by byte left the loop at a length the branch predictor could
  // not know, and missed on nearly every token. Its length then goes to the finder, unless a zero
  // byte would end the token there first.
  if (in_->unread_size() >= 16) {
    const unsigned char* p = in_->unread();
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int separators = _mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
    if (separators != 0) {
      const int n = __builtin_ctz(unsigned(separators));
      const int zeros = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()));
      static_assert(TOKEN_SIZE >= 1 + 16);
      token_[0] = char(c);
      std::memcpy(token_ + 1, p, 16);
      token_length_ = n + 1;
      find_length_ = ((zeros & ((1 << n) - 1)) | (c == 0)) == 0 ? n + 1 : -1;
      token_[n + 1] = '\0';
      in_->skip(size_t(n) + 1);
      return p[n];
    }
  }
#endif
  int length = 0;
  // Tab and carriage return belong to the token; the move text parser passes over them.
  while (c != InputSource::END && !is_separator(c)) {
    if (length < TOKEN_SIZE - 1) token_[length] = char(c);
    // Counted no further than TOKEN_SIZE, so that a token of 2^31 characters cannot wrap the
    // count negative and write before the buffer.
    if (length < TOKEN_SIZE) ++length;
    c = in_->get();
  }
  token_length_ = length < TOKEN_SIZE ? length : TOKEN_SIZE;
  find_length_ = -1;
  token_[length < TOKEN_SIZE ? length : TOKEN_SIZE - 1] = '\0';
  return c;
}

GameEnd GameReader::read_game_moves(MoveRecorder& recorder) {
  chess::Position& pos = recorder.position();
  pos.set_up_as(chess::Position::initial());
  const uint64_t game_start = in_->offset();
  for (;;) {
    // Tested before white moves only, so at most 35 moves of each side are read.
    if (pos.ply >= PLY_LIMIT) return end_.cause = GameEnd::LAST_PLY;
    const uint64_t searched_from = in_->offset();
    // A move number is recognised by its '.' alone; "12..." leaves ".." in front of black's
    // token, which then names no move.
    if (!in_->skip_past('.')) return end_.cause = GameEnd::END_OF_INPUT;
    int c = skip_blanks();
    if (c == InputSource::END) return end_.cause = GameEnd::END_OF_INPUT;
    // White's token may begin with anything, '[' and '.' included.
    c = read_token(c);
    if (token_length_ >= TOKEN_SIZE || !recorder.record_move(token_, weights_, find_length_)) {
      return token_end(game_start, searched_from, true, c);
    }
    c = skip_blanks();
    if (c == InputSource::END) return end_.cause = GameEnd::END_OF_INPUT;
    // Black's token may not begin with '['.
    if (c == '[') {
      token_[0] = '[';
      token_[1] = '\0';
      token_length_ = 0;  // the '[' was the character read, and is counted by token_end
      return token_end(game_start, 0, false, c);
    }
    c = read_token(c);
    if (token_length_ >= TOKEN_SIZE || !recorder.record_move(token_, weights_, find_length_)) {
      return token_end(game_start, 0, false, c);
    }
    if (c == InputSource::END) return end_.cause = GameEnd::END_OF_INPUT;
  }
}

// The causes below only describe an end; they never change where reading stops.

GameEnd GameReader::word_cause(uint64_t at, uint64_t end) const {
  char word[16] = {};
  int n = 0;
  for (uint64_t i = at; i < end && n < int(sizeof word) - 1; ++i) {
    const int b = in_->held_byte(i);
    if (is_separator(b)) break;
    word[n++] = char(b);
  }
  // A carriage return of a CR LF line end stays on a result marker.
  if (n > 0 && word[n - 1] == '\r' && n > 1) word[--n] = '\0';
  if (std::strcmp(word, "1-0") == 0 || std::strcmp(word, "0-1") == 0 ||
      std::strcmp(word, "1/2-1/2") == 0 || std::strcmp(word, "*") == 0) {
    return GameEnd::RESULT_MARKER;
  }
  switch (word[0]) {
    case '{':
    case ';': return GameEnd::COMMENT;
    case '(':
    case ')': return GameEnd::VARIATION;
    case '$':
    case '!':
    case '?': return GameEnd::NAG;
    case '[': return GameEnd::TAG_TEXT;
    default: break;
  }
  if (std::strcmp(word, "\r") == 0) return GameEnd::LONE_CR;
  int i = 0;
  while (is_digit(word[i])) ++i;
  if (word[i] == '.' && word[i + 1] == '.') return GameEnd::BLACK_MOVE_NUMBER;
  return GameEnd::ILLEGAL_MOVE;
}

bool GameReader::on_tag_line(uint64_t at, uint64_t from, uint64_t game_start) const {
  for (uint64_t i = at; i > from; --i) {
    if (in_->held_byte(i - 1) == '\n') return in_->held_byte(i) == '[';
  }
  // Back at the game's start without a line end: the line of its Result tag.
  return from == game_start;
}

GameEnd GameReader::token_end(uint64_t game_start, uint64_t searched_from, bool white, int c) {
  // The token holds no line end, so an offset inside a cut long token names its line too.
  const uint64_t token_at = in_->offset() - (c == InputSource::END ? 0 : 1) -
                            uint64_t(token_length_ < TOKEN_SIZE ? token_length_ : TOKEN_SIZE);
  uint64_t from = token_at > LOOKBACK ? token_at - LOOKBACK : 0;
  if (from < game_start) from = game_start;
  if (from < in_->held_from()) from = in_->held_from();
  uint64_t shown_at = token_at;
  GameEnd cause = GameEnd::ILLEGAL_MOVE;
  bool decided = false;
  if (white) {
    // What the search for white's move number passed over: the first word outside tag lines
    // other than a move number tells why no move followed. (After a game's last black move
    // that is its result marker, and the '.' found lies in the next game's tags.)
    uint64_t i = searched_from;
    bool tag_line = on_tag_line(i, from, game_start);
    if (i < from) {
      // Cut by the lookback: the words are judged from the first whole line on.
      for (i = from; i < token_at && in_->held_byte(i) != '\n';) ++i;
    }
    while (i < token_at && !decided) {
      const int b = in_->held_byte(i);
      if (b == '\n') {
        tag_line = i + 1 < token_at && in_->held_byte(i + 1) == '[';
        ++i;
        continue;
      }
      // Here a carriage return or a tab is no word: a blank line of CR LF text is blank.
      if (b == ' ' || b == '\r' || b == '\t') {
        ++i;
        continue;
      }
      const uint64_t word_at = i;
      while (i < token_at && !is_separator(in_->held_byte(i))) ++i;
      // A move number: digits and one '.'.
      uint64_t digits = word_at;
      while (digits < i && is_digit(in_->held_byte(digits))) ++digits;
      const bool number = digits > word_at && digits + 1 == i && in_->held_byte(digits) == '.';
      if (tag_line || number) continue;
      cause = word_cause(word_at, token_at);
      shown_at = word_at;
      decided = true;
    }
  }
  if (!decided) {
    cause = word_cause(token_at, in_->offset());
    if (cause != GameEnd::RESULT_MARKER && on_tag_line(token_at, from, game_start)) {
      cause = GameEnd::TAG_TEXT;
    }
  }
  end_.cause = cause;
  end_.offset = shown_at;
  int n = 0;
  for (uint64_t i = shown_at; i < in_->offset() && n < EXAMPLE_SIZE - 1; ++i) {
    const int b = in_->held_byte(i);
    if (is_separator(b)) break;
    end_.token[n++] = char(b);
  }
  end_.token[n] = '\0';
  return cause;
}

std::unique_ptr<GameTextReader> make_game_reader(const GameFilter*) {
  return std::make_unique<GameReader>();
}

}  // namespace book
