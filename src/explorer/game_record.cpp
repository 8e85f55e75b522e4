// SPDX-License-Identifier: MIT
// Stored games: bytes and PGN.
#include "explorer/game_record.h"

#include <cstring>
#include <string_view>

#include "explorer/varint.h"

namespace explorer {

const char* const TAG_NAMES[TAG_COUNT] = {"Event", "Site",   "Date",     "Round",    "White",
                                          "Black", "Result", "WhiteElo", "BlackElo", "TimeControl"};

namespace {

// How a game's move text is kept: as it is, or without its move numbers, which are written
// again when it is read ("1. e4 e5 2. Nf3" or "1.e4 e5 2.Nf3"). On engine-200k's games the text
// without its numbers took 30 % less room in the store's compressed blocks (246 -> 171 bytes a
// game).
enum MoveForm : uint8_t { AS_IT_IS, NUMBERS_APART, NUMBERS_ATTACHED };

bool is_result(std::string_view word) {
  return word == "1-0" || word == "0-1" || word == "1/2-1/2" || word == "*";
}

// Writes "n." into out (room for 24 characters) and returns its length.
size_t number_text(size_t n, char* out) {
  char digits[20];
  size_t count = 0;
  do {
    digits[count++] = char('0' + n % 10);
    n /= 10;
  } while (n > 0);
  for (size_t i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  out[count] = '.';
  return count + 1;
}

// The move text of moves (words joined by single spaces) with the move numbers of form put
// back: before each move of White, that is every other word from the first, but for a result
// that ends the text.
std::string numbered(std::string_view moves, MoveForm form) {
  std::string out;
  out.reserve(moves.size() + moves.size() / 2 + 8);
  size_t index = 0;
  char number[24];
  for (size_t at = 0; at <= moves.size();) {
    size_t end = moves.find(' ', at);
    if (end == std::string_view::npos) end = moves.size();
    const std::string_view word = moves.substr(at, end - at);
    if (!out.empty()) out.push_back(' ');
    if (index % 2 == 0 && !(end == moves.size() && is_result(word))) {
      out.append(number, number_text(index / 2 + 1, number));
      if (form == NUMBERS_APART) out.push_back(' ');
    }
    out += word;
    ++index;
    at = end + 1;
  }
  return out;
}

// The words of text without the move numbers of form, when numbered() gives text back from
// them; else false. Strict, so that it need not write the text again to know: words of one or
// more characters between single spaces, each move of White after its number.
bool without_numbers(const std::string& text, MoveForm form, std::string& moves) {
  moves.clear();
  moves.reserve(text.size());
  size_t index = 0;
  char number_bytes[24];
  const char* const stop = text.data() + text.size();
  const auto next_word = [stop](const char*& at) {
    const char* end = static_cast<const char*>(std::memchr(at, ' ', size_t(stop - at)));
    if (!end) end = stop;
    const std::string_view word(at, size_t(end - at));
    at = end == stop ? stop : end + 1;
    return word;
  };
  for (const char* at = text.data(); at < stop;) {
    std::string_view word = next_word(at);
    if (word.empty()) return false;
    if (index % 2 == 0 && !(at == stop && word.data() + word.size() == stop && is_result(word))) {
      const std::string_view number(number_bytes, number_text(index / 2 + 1, number_bytes));
      if (form == NUMBERS_APART) {
        if (word != number || at == stop) return false;
        word = next_word(at);
      } else {
        if (word.size() <= number.size() || word.substr(0, number.size()) != number) return false;
        word.remove_prefix(number.size());
      }
      // A result that ends the text is written without a number.
      if (word.empty() || (word.data() + word.size() == stop && is_result(word))) return false;
    }
    if (index > 0) moves.push_back(' ');
    moves.append(word);
    ++index;
  }
  // A space that ends the text leaves an empty last word.
  return index > 0 && text.back() != ' ';
}

void encode_parts(const GameRecord& game, MoveForm form, const std::string& moves,
                  std::string& out) {
  const bool utc = !game.utc_date.empty();
  out.push_back(char(game.result | form << 2 | int(utc) << 4));
  const auto put_text = [&out](const std::string& text) {
    const size_t n = std::min(text.size(), TAG_VALUE_LIMIT);
    put_varint(out, n);
    out.append(text, 0, n);
  };
  for (const std::string& tag : game.tags) put_text(tag);
  if (utc) put_text(game.utc_date);
  put_varint(out, moves.size());
  out += moves;
}

}  // namespace

void encode_game(const GameRecord& game, std::string& out) {
  std::string moves;
  for (const MoveForm form : {NUMBERS_APART, NUMBERS_ATTACHED}) {
    if (without_numbers(game.moves, form, moves)) {
      encode_parts(game, form, moves, out);
      return;
    }
  }
  encode_parts(game, AS_IT_IS, game.moves, out);
}

bool decode_game(const char* bytes, size_t size, GameRecord& game) {
  game = GameRecord{};
  const uint8_t head = size < 1 ? 0xff : uint8_t(bytes[0]);
  if (head >> 5 != 0 || (head >> 2 & 3) > NUMBERS_ATTACHED) return false;
  game.result = Result(head & 3);
  const MoveForm form = MoveForm(head >> 2 & 3);
  size_t at = 1;
  uint64_t n;
  const auto get_text = [&](std::string& text) {
    if (!get_varint(bytes, size, at, n) || n > TAG_VALUE_LIMIT || n > size - at) return false;
    text.assign(bytes + at, n);
    at += n;
    return true;
  };
  for (std::string& tag : game.tags) {
    if (!get_text(tag)) return false;
  }
  if (head >> 4 & 1 && (!get_text(game.utc_date) || game.utc_date.empty())) return false;
  if (!get_varint(bytes, size, at, n) || n != size - at) return false;
  if (form == AS_IT_IS) {
    game.moves.assign(bytes + at, n);
  } else {
    game.moves = numbered(std::string_view(bytes + at, n), form);
  }
  // Only the bytes that encode_game writes of what they hold: one game, one way of writing it.
  std::string again;
  encode_game(game, again);
  return again.size() == size && std::memcmp(again.data(), bytes, size) == 0;
}

std::string plain_move_text(const char* text, size_t size) {
  std::string out;
  int depth = 0;  // of variations
  size_t i = 0;
  const auto cut = [&out]() {
    if (!out.empty() && out.back() != ' ') out.push_back(' ');
  };
  while (i < size) {
    const char c = text[i];
    if (c == '{') {
      const void* close = std::memchr(text + i, '}', size - i);
      i = close ? size_t(static_cast<const char*>(close) - text) + 1 : size;
      cut();
    } else if (c == ';' || (c == '%' && (i == 0 || text[i - 1] == '\n'))) {
      while (i < size && text[i] != '\n') ++i;
      cut();
    } else if (c == '(') {
      ++depth;
      ++i;
      cut();
    } else if (c == ')') {
      if (depth > 0) --depth;
      ++i;
      cut();
    } else if (depth > 0) {
      ++i;
    } else if (c == '$') {
      ++i;
      while (i < size && text[i] >= '0' && text[i] <= '9') ++i;
      cut();
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      cut();
    } else if (c == '[') {
      break;  // the next game's tags
    } else {
      out.push_back(c);
      ++i;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

namespace {

// Appends word to the PGN's move text, breaking lines before 80 columns.
void append_word(std::string& out, size_t& line_start, const std::string& word) {
  if (out.size() > line_start) {
    if (out.size() - line_start + 1 + word.size() >= 80) {
      out.push_back('\n');
      line_start = out.size();
    } else {
      out.push_back(' ');
    }
  }
  out += word;
}

const char* result_text(Result r) {
  switch (r) {
    case WHITE_WINS: return "1-0";
    case DRAW: return "1/2-1/2";
    case BLACK_WINS: return "0-1";
    case UNFINISHED: break;
  }
  return "*";
}

}  // namespace

std::string game_pgn(const GameRecord& game) {
  std::string pgn;
  for (int t = EVENT; t <= TIME_CONTROL; ++t) {
    if (t > RESULT && game.tags[t].empty()) continue;
    std::string value = game.tags[t].empty() ? "?" : game.tags[t];
    if (t == RESULT) value = result_text(game.result);
    pgn += "[" + std::string(TAG_NAMES[t]) + " \"";
    for (char c : value) {
      if (c == '"' || c == '\\') pgn.push_back('\\');
      pgn.push_back(c);
    }
    pgn += "\"]\n";
  }
  pgn += "\n";
  size_t line_start = pgn.size();
  bool ended = false;
  const std::string& moves = game.moves;
  for (size_t at = 0; at < moves.size();) {
    size_t end = moves.find(' ', at);
    if (end == std::string::npos) end = moves.size();
    const std::string word = moves.substr(at, end - at);
    if (word == "1-0" || word == "0-1" || word == "1/2-1/2" || word == "*") ended = true;
    if (!word.empty()) append_word(pgn, line_start, word);
    at = end + 1;
  }
  if (!ended) append_word(pgn, line_start, result_text(game.result));
  return pgn + "\n";
}

}  // namespace explorer
