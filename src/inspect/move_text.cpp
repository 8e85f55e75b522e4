// SPDX-License-Identifier: MIT
// Move text scanner. Text is cut into tokens at spaces and at the characters that open comments,
// variations and tag pairs; a move number is taken off the front of a token, so "12.Nf3" reads as
// "12." and "Nf3".
#include "inspect/move_text.h"

#include <cassert>
#include <cstring>

#include "chess/movetext.h"

namespace inspect {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Characters that end a token: they start something that is no move.
bool ends_token(char c) { return is_space(c) || std::strchr("{};()[]$", c) != nullptr; }

bool is_result(const std::string& token) {
  return token == "1-0" || token == "0-1" || token == "1/2-1/2" || token == "*";
}

MoveTextResult fault(MoveTextError error, size_t begin, size_t end) {
  return MoveTextResult{error, begin, end, 0, 0, 0};
}

// The move a token names, as people type it: a lower-case piece letter names that piece, so
// "nf3" is the knight's move or none, never the pawn's move to f3 that the game text reader
// makes of it. "b" is also a file: "bxc3" and "bc4" are a b-pawn's captures where one fits,
// else the bishop's moves (as pgn-extract reads them).
const chess::Move* find_move(std::string token, const chess::Move* list, int32_t count) {
  const char first = token.empty() ? '\0' : token[0];
  if (token.size() > 1 && std::strchr("nrqk", first) != nullptr) {
    token[0] = char(first - 'a' + 'A');
    return chess::parse_move(token.c_str(), list, count);
  }
  const chess::Move* m = chess::parse_move(token.c_str(), list, count);
  if (!m && first == 'b' && token.size() > 2) {
    token[0] = 'B';
    m = chess::parse_move(token.c_str(), list, count);
  }
  return m;
}

}  // namespace

int full_move_number(const chess::Position& pos, int first_number, int first_side) {
  return first_number + (pos.ply + (first_side == chess::BLACK ? 1 : 0)) / 2;
}

MoveTextResult play_move_text(const std::string& text, int first_number, chess::Position& pos,
                              int reserve) {
  assert(reserve >= 0 && pos.ply + reserve < chess::HISTORY_SIZE);
  const int first_side = pos.side_to_move;
  const size_t n = text.size();
  int moves = 0;
  bool ended = false;  // by a result marker
  for (size_t i = 0; i < n;) {
    const char c = text[i];
    if (is_space(c)) {
      ++i;
      continue;
    }
    const size_t begin = i;
    if (c == '{' || c == '[') {
      const size_t close = text.find(c == '{' ? '}' : ']', i);
      if (close == std::string::npos) return fault(MoveTextError::UNCLOSED_COMMENT, begin, i + 1);
      i = close + 1;
      continue;
    }
    if (c == ';') {
      const size_t line_end = text.find('\n', i);
      i = line_end == std::string::npos ? n : line_end + 1;
      continue;
    }
    if (c == '(') {
      // Variations nest, and may hold comments with parentheses of their own.
      int open = 0;
      for (; i < n; ++i) {
        if (text[i] == '{') {
          const size_t close = text.find('}', i);
          if (close == std::string::npos) {
            return fault(MoveTextError::UNCLOSED_COMMENT, i, i + 1);
          }
          i = close;
        } else if (text[i] == '(') {
          ++open;
        } else if (text[i] == ')' && --open == 0) {
          break;
        }
      }
      if (i == n) return fault(MoveTextError::UNCLOSED_VARIATION, begin, begin + 1);
      ++i;
      continue;
    }
    if (c == ')' || c == ']' || c == '}') {
      MoveTextResult r = fault(
          c == ')' ? MoveTextError::UNOPENED_VARIATION : MoveTextError::NO_MOVE, begin, begin + 1);
      r.move_index = moves + 1;
      return r;
    }
    if (c == '$') {
      for (++i; i < n && is_digit(text[i]); ++i) {
      }
      continue;
    }
    size_t end = i;
    while (end < n && !ends_token(text[end])) ++end;
    std::string token = text.substr(i, end - i);
    if (ended) return fault(MoveTextError::TEXT_AFTER_RESULT, begin, end);
    if (is_result(token)) {
      ended = true;
      i = end;
      continue;
    }
    // A move number: digits and at least one dot, perhaps with the move glued to it.
    size_t digits = 0;
    while (digits < token.size() && is_digit(token[digits])) ++digits;
    if (digits > 0 && digits < token.size() && token[digits] == '.') {
      size_t dots = digits;
      while (dots < token.size() && token[dots] == '.') ++dots;
      // Three dots (or two, as some write it) mark black's move.
      const bool black_mark = dots - digits > 1;
      const int number = digits > 6 ? -1 : std::stoi(token.substr(0, digits));
      const int expected = full_move_number(pos, first_number, first_side);
      const bool side_ok = !black_mark || pos.side_to_move == chess::BLACK;
      if (number != expected || !side_ok) {
        MoveTextResult r = fault(MoveTextError::WRONG_MOVE_NUMBER, begin, begin + dots);
        r.expected_number = expected;
        r.expected_side = pos.side_to_move;
        return r;
      }
      i = begin + dots;
      if (dots == token.size()) continue;
      token = token.substr(dots);
    }
    i = end;
    // "e.p." standing apart from its capture.
    if (token == "e.p.") continue;
    ++moves;
    if (pos.ply + reserve >= chess::HISTORY_SIZE) {
      return fault(MoveTextError::TOO_MANY_MOVES, begin, end);
    }
    chess::Move list[chess::MAX_MOVES];
    const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
    const chess::Move* m = find_move(token, list, count);
    if (!m) {
      MoveTextResult r = fault(MoveTextError::NO_MOVE, end - token.size(), end);
      r.move_index = moves;
      return r;
    }
    pos.make_move(*m);
  }
  return MoveTextResult{MoveTextError::NONE, 0, 0, moves, 0, 0};
}

}  // namespace inspect
