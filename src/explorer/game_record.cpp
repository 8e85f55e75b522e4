// SPDX-License-Identifier: MIT
// Stored games: bytes and PGN.
#include "explorer/game_record.h"

#include <cstring>

#include "explorer/varint.h"

namespace explorer {

const char* const TAG_NAMES[TAG_COUNT] = {"Event", "Site",   "Date",     "Round",    "White",
                                          "Black", "Result", "WhiteElo", "BlackElo", "TimeControl"};

void encode_game(const GameRecord& game, std::string& out) {
  out.push_back(char(game.result));
  for (const std::string& tag : game.tags) {
    const size_t n = std::min(tag.size(), TAG_VALUE_LIMIT);
    put_varint(out, n);
    out.append(tag, 0, n);
  }
  put_varint(out, game.moves.size());
  out += game.moves;
}

bool decode_game(const char* bytes, size_t size, GameRecord& game) {
  game = GameRecord{};
  if (size < 1 || uint8_t(bytes[0]) > UNFINISHED) return false;
  game.result = Result(bytes[0]);
  size_t at = 1;
  uint64_t n;
  for (std::string& tag : game.tags) {
    if (!get_varint(bytes, size, at, n) || n > TAG_VALUE_LIMIT || n > size - at) return false;
    tag.assign(bytes + at, n);
    at += n;
  }
  if (!get_varint(bytes, size, at, n) || n != size - at) return false;
  game.moves.assign(bytes + at, n);
  return true;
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
