// Standard PGN reader. One table sorts the bytes of move text; the loops over it stay in this file
// so that passing over the rest of a game after its 70th ply costs little.
#include "book/pgn_reader.h"

#include <array>
#include <cstring>

namespace book {

namespace {

enum CharClass : uint8_t {
  TOKEN,         // part of a move, a move number, a result marker or a glyph
  BLANK,         // space, tab, other control characters and bytes that mean nothing here
  LINE_END,      // '\n' or '\r'
  COMMENT,       // '{'
  LINE_COMMENT,  // ';'
  VARIATION,     // '('
  NAG,           // '$'
  TAG,           // '['
};

constexpr std::array<uint8_t, 256> make_classes() {
  std::array<uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) classes[c] = TOKEN;
  for (int c = 0; c < 32; ++c) classes[c] = BLANK;
  for (const char c : {' ', '}', ')', ']', '"', '<', '>', '\x7f'}) classes[uint8_t(c)] = BLANK;
  classes['\n'] = classes['\r'] = LINE_END;
  classes['{'] = COMMENT;
  classes[';'] = LINE_COMMENT;
  classes['('] = VARIATION;
  classes['$'] = NAG;
  classes['['] = TAG;
  return classes;
}

constexpr std::array<uint8_t, 256> CLASSES = make_classes();

bool is_line_end(int c) { return c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_space(int c) { return c >= 0 && CLASSES[c] == BLANK && c != '"' && c != ']'; }

bool is_result_marker(const char* t) {
  return std::strcmp(t, "1-0") == 0 || std::strcmp(t, "0-1") == 0 ||
         std::strcmp(t, "1/2-1/2") == 0 || std::strcmp(t, "*") == 0;
}

// The weights of a Result tag's value, taken from its first three characters as the default
// reader takes them.
GameWeights result_weights(const char* value) {
  if (std::strncmp(value, "1-0", 3) == 0) return {2, 0};
  if (std::strncmp(value, "0-1", 3) == 0) return {0, 2};
  if (std::strncmp(value, "1/2", 3) == 0) return {1, 1};
  return {};
}

void copy_example(char* out, const char* token) {
  std::strncpy(out, token, EXAMPLE_SIZE - 1);
  out[EXAMPLE_SIZE - 1] = '\0';
}

}  // namespace

int PgnReader::after_line_end() {
  const int c = in_.get();
  return c == '%' ? skip_line() : c;
}

int PgnReader::skip_line() {
  int c;
  do {
    c = in_.get();
  } while (c != InputSource::END && !is_line_end(c));
  return c;
}

int PgnReader::skip_comment() {
  // A comment ends at its first '}'; a '{' inside it is text.
  if (!in_.skip_past('}')) return InputSource::END;
  return in_.get();
}

int PgnReader::skip_variation() {
  int depth = 1;
  int c = in_.get();
  for (;;) {
    if (c == InputSource::END) return c;
    switch (CLASSES[c]) {
      case LINE_END: c = after_line_end(); break;
      case COMMENT: c = skip_comment(); break;
      case LINE_COMMENT: c = skip_line(); break;
      case VARIATION:
        ++depth;
        c = in_.get();
        break;
      // A tag section ends the game even inside an unclosed variation.
      case TAG: return c;
      default:
        if (c == ')' && --depth == 0) return in_.get();
        c = in_.get();
        break;
    }
  }
}

int PgnReader::skip_to_tags(int c) {
  for (;;) {
    if (c == InputSource::END) return c;
    switch (CLASSES[c]) {
      case LINE_END: c = after_line_end(); break;
      case COMMENT: c = skip_comment(); break;
      case LINE_COMMENT: c = skip_line(); break;
      case TAG: return c;
      default: c = in_.get(); break;
    }
  }
}

int PgnReader::read_tag(bool& set_up) {
  int c = in_.get();
  while (is_space(c)) c = in_.get();
  char name[8];
  int name_length = 0;
  while (c != InputSource::END && CLASSES[c] == TOKEN && c != '"') {
    // Longer names are none of those looked at; they keep a length that matches none.
    if (name_length < int(sizeof name) - 1) name[name_length] = char(c);
    if (name_length < int(sizeof name)) ++name_length;
    c = in_.get();
  }
  name[name_length < int(sizeof name) ? name_length : int(sizeof name) - 1] = '\0';
  if (name_length >= int(sizeof name)) name[0] = '\0';
  while (is_space(c)) c = in_.get();
  char value[8] = {};
  if (c == '"') {
    // A value ends at its closing quote or, unclosed, at the line end; \" and \\ stand for the
    // character after the backslash. Only its first characters are kept.
    int length = 0;
    for (c = in_.get(); c != InputSource::END && !is_line_end(c); c = in_.get()) {
      if (c == '"') {
        c = in_.get();
        break;
      }
      if (c == '\\') {
        c = in_.get();
        if (c == InputSource::END || is_line_end(c)) break;
      }
      if (length < int(sizeof value) - 1) value[length++] = char(c);
    }
  }
  // Whatever else the tag holds, up to its ']' or the line end, is passed over.
  while (c != InputSource::END && c != ']' && !is_line_end(c)) c = in_.get();
  if (c == ']') c = in_.get();
  if (std::strcmp(name, "Result") == 0) {
    weights_ = result_weights(value);
  } else if ((std::strcmp(name, "SetUp") == 0 && std::strcmp(value, "1") == 0) ||
             std::strcmp(name, "FEN") == 0) {
    if (!set_up) {
      copy_example(end_.token, name);
      end_.offset = tags_offset_;
    }
    set_up = true;
  }
  return c;
}

PgnReader::Tags PgnReader::read_tags() {
  int c = skip_to_tags(take_pending());
  if (c == InputSource::END) return Tags::NONE;
  tags_offset_ = in_.offset() - 1;
  weights_ = GameWeights{};
  bool set_up = false;
  for (;;) {
    c = read_tag(set_up);
    for (;;) {
      if (c == InputSource::END) break;
      if (CLASSES[c] == LINE_END) {
        c = after_line_end();
      } else if (CLASSES[c] == BLANK) {
        // Quotes and brackets left over by a malformed tag are passed over too.
        c = in_.get();
      } else {
        break;
      }
    }
    if (c != '[') break;
  }
  pending_ = c;
  if (set_up) {
    end_.cause = GameEnd::SET_UP;
    return Tags::SET_UP;
  }
  return Tags::GAME;
}

int PgnReader::read_result() {
  for (;;) {
    switch (read_tags()) {
      case Tags::GAME: return 1;
      case Tags::NONE: return 0;
      case Tags::SET_UP: skip_moves(); break;
    }
  }
}

void PgnReader::skip_moves() { pending_ = skip_to_tags(take_pending()); }

int PgnReader::read_token(int c) {
  int length = 0;
  while (c != InputSource::END && CLASSES[c] == TOKEN) {
    if (length < TOKEN_SIZE - 1) token_[length] = char(c);
    if (length < TOKEN_SIZE) ++length;
    c = in_.get();
  }
  token_length_ = length;
  token_[length < TOKEN_SIZE ? length : TOKEN_SIZE - 1] = '\0';
  return c;
}

GameEnd PgnReader::read_game_moves(MoveRecorder& recorder) {
  chess::Position& pos = recorder.position();
  pos.set_up_as(chess::Position::initial());
  GameEnd cause = GameEnd::END_OF_INPUT;
  int c = take_pending();
  for (;;) {
    if (c == InputSource::END) break;
    switch (CLASSES[c]) {
      case BLANK: c = in_.get(); continue;
      case LINE_END: c = after_line_end(); continue;
      case COMMENT: c = skip_comment(); continue;
      case LINE_COMMENT: c = skip_line(); continue;
      case VARIATION: c = skip_variation(); continue;
      case NAG: do { c = in_.get();
        } while (is_digit(c));
        continue;
      case TAG: cause = GameEnd::NEXT_TAGS; break;
      default: break;
    }
    if (cause == GameEnd::NEXT_TAGS) break;

    c = read_token(c);
    if (is_result_marker(token_)) {
      cause = GameEnd::RESULT_MARKER;
      break;
    }
    // A move number in any form: 12, 12., 12..., or glued to its move as in 12.e4 or 12...e5.
    const char* move = token_;
    while (is_digit(*move)) ++move;
    if (*move == '.') {
      while (*move == '.') ++move;
    } else if (*move != '\0') {
      move = token_;  // digits that begin a move: 0-0, 0-0-0
    }
    if (*move == '\0' || *move == '!' || *move == '?') continue;  // a number, or a glyph alone
    if (token_length_ >= TOKEN_SIZE || !recorder.record_move(move, weights_)) {
      cause = GameEnd::ILLEGAL_MOVE;
      copy_example(end_.token, token_);
      // The token holds no line end, so an offset inside a cut long token names its line too.
      end_.offset = in_.offset() - (c == InputSource::END ? 0 : 1) -
                    uint64_t(token_length_ < TOKEN_SIZE ? token_length_ : TOKEN_SIZE);
      break;
    }
    if (pos.ply >= PLY_LIMIT) {
      cause = GameEnd::LAST_PLY;
      break;
    }
  }
  end_.cause = cause;
  pending_ = skip_to_tags(c);
  return cause;
}

}  // namespace book
