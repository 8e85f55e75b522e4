// SPDX-License-Identifier: MIT
// Standard PGN reader. One table sorts the bytes of move text; the loops over it stay in this file
// so that passing over the rest of a game after its 70th ply costs little.
#include "book/read/pgn_reader.h"

#include <strings.h>

#include <algorithm>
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

// Tables of the bytes that a scan passes over (1) or stops at (0).
template <typename Passes>
constexpr std::array<uint8_t, 256> make_scan(Passes passes) {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = passes(c) ? 1 : 0;
  return table;
}

constexpr bool line_end(int c) { return c == '\n' || c == '\r'; }

constexpr std::array<uint8_t, 256> BLANKS = make_scan([](int c) { return CLASSES[c] == BLANK; });
constexpr std::array<uint8_t, 256> TOKEN_BYTES =
    make_scan([](int c) { return CLASSES[c] == TOKEN; });
// What the scans stop at: in text between games and after a game's end only comments, line ends
// (for escape lines) and tags matter.
constexpr char LINE_ENDS[] = {'\n', '\r'};
constexpr char TEXT_STOPS[] = {'\n', '\r', '{', ';', '['};
constexpr char VARIATION_STOPS[] = {'\n', '\r', '{', ';', '[', '(', ')'};
constexpr char VALUE_STOPS[] = {'\n', '\r', '"', '\\'};
constexpr char TAG_STOPS[] = {'\n', '\r', ']'};

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_space(int c) { return c >= 0 && CLASSES[c] == BLANK && c != '"' && c != ']'; }

bool is_result_marker(const char* t, int length) {
  switch (length) {
    case 1: return t[0] == '*';
    case 3: return t[1] == '-' && ((t[0] == '1' && t[2] == '0') || (t[0] == '0' && t[2] == '1'));
    case 7: return std::memcmp(t, "1/2-1/2", 7) == 0;
    default: return false;
  }
}

// The weights of a Result tag's value, taken from its first three characters as the default
// reader takes them.
GameWeights result_weights(const char* value) {
  if (std::strncmp(value, "1-0", 3) == 0) return {2, 0};
  if (std::strncmp(value, "0-1", 3) == 0) return {0, 2};
  if (std::strncmp(value, "1/2", 3) == 0) return {1, 1};
  return {};
}

// Standard chess by the name of a Variant tag: Standard, chess or normal in any case, or no name.
bool is_standard_chess(const char* name) {
  return name[0] == '\0' || strcasecmp(name, "standard") == 0 || strcasecmp(name, "chess") == 0 ||
         strcasecmp(name, "normal") == 0;
}

void copy_example(char* out, const char* token) {
  const size_t n = strnlen(token, EXAMPLE_SIZE - 1);
  std::memcpy(out, token, n);
  out[n] = '\0';
}

// Counts the tag sections in text that a comment passed over: lines that begin with '[' after a
// line that does not. CR LF, LF and a lone CR each end a line.
struct SectionCount {
  uint64_t sections = 0;
  bool at_line_start = false;  // the comment's first line holds its '{'
  bool in_tag_line = false;
  bool after_cr = false;

  void pass(const unsigned char* p, const unsigned char* end) {
    for (; p != end; ++p) {
      const unsigned char b = *p;
      if (b == '\n' || b == '\r') {
        const bool crlf = b == '\n' && after_cr;
        after_cr = b == '\r';
        if (crlf) continue;
        if (at_line_start) in_tag_line = false;  // an empty line
        at_line_start = true;
        continue;
      }
      after_cr = false;
      if (at_line_start) {
        const bool tag = b == '[';
        if (tag && !in_tag_line) ++sections;
        in_tag_line = tag;
        at_line_start = false;
      }
    }
  }
};

}  // namespace

int PgnReader::after_line_end() {
  const int c = in_->get();
  return c == '%' ? skip_line() : c;
}

int PgnReader::skip_line() { return in_->get_past_any(LINE_ENDS); }

int PgnReader::skip_comment() {
  // A comment ends at its first '}'; a '{' inside it is text, and so are blank lines and tag
  // sections, as pgn-extract reads them. What a comment passes over beyond the block that holds
  // its '{' is looked at, so that one never closed can be told: the line of its '{', taken while
  // the block is held, and the tag sections of the games it swallowed.
  const uint64_t open_at = in_->offset() - 1;
  uint64_t line = 0;
  SectionCount count;
  const auto passed = [&](const unsigned char* from, const unsigned char* to) {
    if (line == 0) line = in_->line_number(open_at);
    count.pass(from, to);
  };
  if (in_->skip_past('}', passed)) return in_->get();
  unclosed_ = GameEndInfo{GameEnd::UNCLOSED_COMMENT, open_at, line, "{", count.sections};
  unclosed_pending_ = true;
  return InputSource::END;
}

int PgnReader::skip_variation() {
  // 64 bits: no input nests 2^64 variations, and 2^31 fit in a pipe.
  uint64_t depth = 1;
  int c = in_->get();
  for (;;) {
    switch (c) {
      case InputSource::END: return c;
      case '\n':
      case '\r': c = after_line_end(); break;
      case '{': c = skip_comment(); break;
      case ';': c = skip_line(); break;
      case '(':
        do {
          ++depth;
          c = in_->get();
        } while (c == '(');
        break;
      case ')':
        if (--depth == 0) return in_->get();
        c = in_->get();
        break;
      // A tag section ends the game even inside an unclosed variation.
      case '[': return c;
      default: c = in_->get_past_any(VARIATION_STOPS); break;
    }
  }
}

int PgnReader::skip_to_tags(int c) {
  for (;;) {
    switch (c) {
      case InputSource::END:
      case '[': return c;
      case '\n':
      case '\r': c = after_line_end(); break;
      case '{': c = skip_comment(); break;
      case ';': c = skip_line(); break;
      default: c = in_->get_past_any(TEXT_STOPS); break;
    }
  }
}

int PgnReader::read_value(char* out, int room) {
  // A value ends at its closing quote or, unclosed, at the line end; \" and \\ stand for the
  // character after the backslash.
  int length = 0;
  int c;
  for (c = in_->get(); c != InputSource::END && !line_end(c); c = in_->get()) {
    if (c == '"') {
      c = in_->get();
      break;
    }
    if (c == '\\') {
      c = in_->get();
      if (c == InputSource::END || line_end(c)) break;
    }
    if (length < room - 1) out[length++] = char(c);
  }
  out[length] = '\0';
  return c;
}

int PgnReader::read_tag(TagsSeen& seen) {
  int c = in_->get();
  while (is_space(c)) c = in_->get();
  // Only Result, SetUp, FEN, Variant and the tags that the filter tests are looked at; a longer
  // name matches none of them. The room beyond the characters used keeps get_run's 16-byte block
  // copy, which so short a run never takes, inside the array as the compiler sees it.
  constexpr int FILTER_NAME = 40;  // the longest name a filter tests
  const int longest = filter_ ? FILTER_NAME : 7;
  char name[FILTER_NAME + 18] = {};
  int name_length = 0;
  if (c != InputSource::END && CLASSES[c] == TOKEN) {
    name[0] = char(c);
    int length = 0;
    c = in_->get_run(TOKEN_BYTES.data(), name + 1, longest, length);
    if (length < longest) {
      name_length = length + 1;
      name[name_length] = '\0';  // a block copy may have written past the name
    } else {
      name[0] = '\0';
    }
  }
  while (is_space(c)) c = in_->get();
  const bool result = name[0] == 'R' && std::strcmp(name, "Result") == 0;
  const bool set_up_tag = name[0] == 'S' && std::strcmp(name, "SetUp") == 0;
  const bool fen = name[0] == 'F' && std::strcmp(name, "FEN") == 0;
  const bool variant = name[0] == 'V' && std::strcmp(name, "Variant") == 0;
  const int slot = filter_ && name_length > 0 ? filter_->slot_of(name, name_length) : -1;
  // Room for the value of a tag that is looked at, cut to what an example shows.
  char value[EXAMPLE_SIZE] = {};
  if (c == '"') {
    if (slot >= 0) {
      c = read_value(tags_.room(slot), GameTags::VALUE_SIZE);
      tags_.keep(slot);
      std::strncpy(value, tags_.value(slot), sizeof value - 1);
    } else if (result || set_up_tag || variant) {
      c = read_value(value, int(sizeof value));
    } else {
      c = in_->get_past_any(VALUE_STOPS);
      while (c == '\\') {
        c = in_->get();
        if (c == InputSource::END || line_end(c)) break;
        c = in_->get_past_any(VALUE_STOPS);
      }
      if (c == '"') c = in_->get();
    }
  }
  // Whatever else the tag holds, up to its ']' or the line end, is passed over.
  if (c != InputSource::END && c != ']' && !line_end(c)) c = in_->get_past_any(TAG_STOPS);
  if (c == ']') c = in_->get();
  if (result) {
    weights_ = result_weights(value);
  } else if ((set_up_tag && std::strcmp(value, "1") == 0) || fen) {
    if (!seen.set_up) copy_example(seen.set_up_tag, name);
    seen.set_up = true;
  } else if (variant && !is_standard_chess(value) && !seen.variant) {
    copy_example(seen.variant_name, value);
    seen.variant = true;
  }
  return c;
}

PgnReader::Tags PgnReader::read_tags() {
  int c = skip_to_tags(in_->get());
  if (c == InputSource::END) return Tags::NONE;
  tags_offset_ = in_->offset() - 1;
  weights_ = GameWeights{};
  tags_.clear();
  TagsSeen seen;
  for (;;) {
    c = read_tag(seen);
    for (;;) {
      if (c == InputSource::END) break;
      if (line_end(c)) {
        c = after_line_end();
      } else if (CLASSES[c] == BLANK) {
        // Quotes and brackets left over by a malformed tag are passed over too.
        c = in_->get_past(BLANKS.data());
      } else {
        break;
      }
    }
    if (c != '[') break;
  }
  give_back(c);
  // A set-up game is one whatever its variant: a Chess960 game names its start in a FEN tag.
  if (seen.set_up || seen.variant) {
    end_.cause = seen.set_up ? GameEnd::SET_UP : GameEnd::VARIANT;
    copy_example(end_.token, seen.set_up ? seen.set_up_tag : seen.variant_name);
    end_.offset = tags_offset_;
    end_.line = 0;
    return seen.set_up ? Tags::SET_UP : Tags::VARIANT;
  }
  if (filter_ && !filter_->choose(tags_, weights_, not_chosen_by_)) return Tags::NOT_CHOSEN;
  return Tags::GAME;
}

int PgnReader::read_result() {
  passed_ = PassedOver{};
  not_chosen_ = ChoiceCounts{};
  for (;;) {
    const Tags tags = read_tags();
    switch (tags) {
      case Tags::GAME: return 1;
      case Tags::NONE:
        // A comment never closed between games, or in one passed over, ends the input too.
        if (unclosed_pending_) {
          unclosed_pending_ = false;
          passed_.count[2] = 1;
          passed_.first[2] = unclosed_;
        }
        return 0;
      case Tags::NOT_CHOSEN:
        // Its tags were all that the choice needed: its moves are passed over unread.
        not_chosen_.add(not_chosen_by_);
        skip_moves();
        break;
      case Tags::SET_UP:
      case Tags::VARIANT: {
        const int k = tags == Tags::SET_UP ? 0 : 1;
        if (passed_.count[k]++ == 0) {
          passed_.first[k] = end_;
          // The games passed over may run on past what the input holds by the time this one is
          // tallied; the line of the first of a cause that this reader meets is taken now.
          if (!passed_any_[k]) passed_.first[k].line = in_->line_number(end_.offset);
          passed_any_[k] = true;
        }
        skip_moves();
        break;
      }
    }
  }
}

void PgnReader::skip_moves() { give_back(skip_to_tags(in_->get())); }

int PgnReader::read_token_rest(int c, int length) {
  if (length < TOKEN_SIZE - 1) token_[length] = char(c);
  ++length;
  int rest = 0;
  const int room = length < TOKEN_SIZE - 1 ? TOKEN_SIZE - 1 - length : 0;
  // A token already too long keeps counting, but points no further than its last byte.
  c = in_->get_run(TOKEN_BYTES.data(), token_ + std::min(length, TOKEN_SIZE - 1), room, rest);
  token_length_ = length + rest < TOKEN_SIZE ? length + rest : TOKEN_SIZE;
  token_[token_length_ < TOKEN_SIZE ? token_length_ : TOKEN_SIZE - 1] = '\0';
  return c;
}

GameEnd PgnReader::read_game_moves(MoveRecorder& recorder) {
  chess::Position& pos = recorder.position();
  pos.set_up_as(chess::Position::initial());
  GameEnd cause = GameEnd::END_OF_INPUT;
  end_.line = 0;
  int c = in_->get();
  for (;;) {
    if (c == InputSource::END) break;
    switch (CLASSES[c]) {
      case BLANK:
        // Mostly a single space before the next token.
        c = in_->get();
        if (c != InputSource::END && CLASSES[c] == BLANK) c = in_->get_past(BLANKS.data());
        continue;
      case LINE_END: c = after_line_end(); continue;
      case COMMENT: c = skip_comment(); continue;
      case LINE_COMMENT: c = skip_line(); continue;
      case VARIATION: c = skip_variation(); continue;
      case NAG: do { c = in_->get();
        } while (is_digit(c));
        continue;
      case TAG:
        cause = GameEnd::NEXT_TAGS;
        copy_example(end_.token, "[");
        end_.offset = in_->offset() - 1;
        break;
      default: break;
    }
    if (cause == GameEnd::NEXT_TAGS) break;

    if (c == '.') {
      // Dots left of a move number written apart from it: "12 ... e5".
      do {
        c = in_->get();
      } while (c == '.');
      continue;
    }
    if (is_digit(c)) {
      // A move number, 12 or 12. or 12..., is passed over here; a move glued to it is read next.
      // Digits followed by other token bytes begin a token: 0-0, 1-0, 1/2-1/2.
      // Counted no further than TOKEN_SIZE, so that a run of 2^31 digits cannot wrap the count
      // negative and write before the token.
      int digits = 0;
      do {
        if (digits < TOKEN_SIZE - 1) token_[digits] = char(c);
        if (digits < TOKEN_SIZE) ++digits;
        c = in_->get();
      } while (is_digit(c));
      if (c == '.') {
        do {
          c = in_->get();
        } while (c == '.');
        continue;
      }
      if (c == InputSource::END || CLASSES[c] != TOKEN) continue;
      c = read_token_rest(c, digits < TOKEN_SIZE ? digits : TOKEN_SIZE);
    } else {
      c = read_token_rest(c, 0);
    }
    if (is_result_marker(token_, token_length_)) {
      cause = GameEnd::RESULT_MARKER;
      break;
    }
    if (token_[0] == '!' || token_[0] == '?') continue;  // a glyph standing alone
    // A token holds no zero byte (a control character ends it), so the finder may take its
    // length.
    if (token_length_ >= TOKEN_SIZE ||
        !recorder.record_move_strict_letters(token_, weights_, token_length_)) {
      cause = GameEnd::ILLEGAL_MOVE;
      copy_example(end_.token, token_);
      // The token holds no line end, so an offset inside a cut long token names its line too;
      // one at most TOKEN_SIZE bytes back is still held. The rest of the game is read before the
      // end is tallied, and may be longer than what the input source holds.
      end_.offset = in_->offset() - (c == InputSource::END ? 0 : 1) -
                    uint64_t(std::min(token_length_, TOKEN_SIZE));
      in_->keep_line_of(end_.offset);
      break;
    }
    if (pos.ply >= recorder.ply_limit()) {
      cause = GameEnd::LAST_PLY;
      break;
    }
  }
  end_.cause = cause;
  c = skip_to_tags(c);
  // A comment in the game's text or after its end that never closed: the game ends by it, so
  // that the games it swallowed are told.
  if (unclosed_pending_) {
    unclosed_pending_ = false;
    end_ = unclosed_;
    cause = GameEnd::UNCLOSED_COMMENT;
  }
  give_back(c);
  return cause;
}

std::unique_ptr<GameTextReader> make_pgn_reader(const GameFilter* filter) {
  return std::make_unique<PgnReader>(filter);
}

}  // namespace book
