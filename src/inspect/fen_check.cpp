// SPDX-License-Identifier: MIT
// FEN check: each field in turn, the first fault in words that name the field, the rank and the
// text at fault.
#include "inspect/fen_check.h"

#include <algorithm>
#include <cstring>

namespace inspect {

namespace {

// An empty string is no number here, and neither is one with a sign. The length is not bounded, so
// a caller that converts the text must check its range itself.
bool all_digits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// What is wrong with the placement, or empty.
std::string placement_fault(const std::string& placement) {
  std::vector<std::string> ranks;
  for (size_t i = 0;; ++i) {
    // With no slash left, find gives npos, which min turns into the end of the text, so the last
    // rank is cut like the others.
    const size_t slash = std::min(placement.find('/', i), placement.size());
    // Empty ranks are kept, so a doubled or trailing slash counts as a rank: "8/" gives "8" and
    // "".
    ranks.push_back(placement.substr(i, slash - i));
    if (slash == placement.size()) break;
    // The loop's own ++i then steps over the slash.
    i = slash;
  }
  if (ranks.size() != 8) {
    return "the placement \"" + placement + "\" has " + std::to_string(ranks.size()) +
           " ranks, not 8";
  }
  int kings[2] = {0, 0};  // white, black
  for (size_t r = 0; r < ranks.size(); ++r) {
    const std::string& text = ranks[r];
    // A FEN lists rank 8 first, so r = 0 is rank 8 and r = 7 is rank 1.
    const std::string where = "rank " + std::to_string(8 - r) + " (\"" + text + "\")";
    int squares = 0;
    for (const char c : text) {
      // Digits add up, so "p34" fills 1 + 3 + 4 = 8 squares; 0 and 9 fall through to the fault.
      // The test for '\0' below is needed because strchr also finds the terminator of its string.
      if (c >= '1' && c <= '8') {
        squares += c - '0';
      } else if (c != '\0' && std::strchr("PNBRQKpnbrqk", c)) {
        ++squares;
        // The comparison is the index: false (0) counts a white king, true (1) a black one.
        if (c == 'K' || c == 'k') ++kings[c == 'k'];
      } else {
        return "\"" + std::string(1, c) + "\" in " + where + " is no piece letter or digit 1-8";
      }
    }
    if (squares != 8) {
      return where + " has " + std::to_string(squares) + " square" + (squares == 1 ? "" : "s") +
             ", not 8";
    }
  }
  // Kings are counted over the whole board, so this waits until every rank has passed.
  for (int side = 0; side < 2; ++side) {
    if (kings[side] != 1) {
      return "the placement has " + std::to_string(kings[side]) + (side ? " black" : " white") +
             " king" + (kings[side] == 1 ? "" : "s") + ", not 1";
    }
  }
  return "";
}

}  // namespace

std::vector<std::string> fen_fields(const std::string& fen) {
  std::vector<std::string> fields;
  for (size_t i = 0; i < fen.size();) {
    const size_t end = std::min(fen.find(' ', i), fen.size());
    if (end > i) fields.push_back(fen.substr(i, end - i));
    // At the last field this lands one past the size, which ends the loop. In a run of spaces end
    // equals i, so no field is ever empty.
    i = end + 1;
  }
  return fields;
}

std::string fen_fault(const std::string& fen) {
  const std::vector<std::string> f = fen_fields(fen);
  if (f.empty()) return "the text is empty";
  if (f[0].find('/') == std::string::npos) {
    return "\"" + fen + "\" has no placement (ranks separated by '/'); for the position " +
           "after moves, give them after --moves: --moves " + fen;
  }
  if (std::string fault = placement_fault(f[0]); !fault.empty()) return fault;
  if (f.size() < 2) return "the side to move (w or b) is missing after the placement";
  if (f[1] != "w" && f[1] != "b") return "the side to move \"" + f[1] + "\" is neither w nor b";
  if (f.size() > 2 && f[2] != "-") {
    const std::string& c = f[2];
    // Each letter may come once, in any order: "qK" passes, "KK" fails because K counts 2.
    const bool rights = c.find_first_not_of("KQkq") == std::string::npos &&
                        std::all_of(c.begin(), c.end(),
                                    [&](char x) { return std::count(c.begin(), c.end(), x) == 1; });
    if (!rights) return "the castling field \"" + c + "\" is neither - nor some of KQkq";
  }
  if (f.size() > 3 && f[3] != "-") {
    const std::string& e = f[3];
    // The size is tested first, so e[0] and e[1] exist when they are read.
    if (e.size() != 2 || e[0] < 'a' || e[0] > 'h' || (e[1] != '3' && e[1] != '6')) {
      return "the en passant field \"" + e + "\" is neither - nor a square on rank 3 or 6";
    }
  }
  // Unlike the two fields before it, a clock given as "-" is a fault.
  if (f.size() > 4 && !all_digits(f[4])) {
    return "the half-move clock \"" + f[4] + "\" is no number";
  }
  if (f.size() > 5 && !all_digits(f[5])) {
    return "the full-move number \"" + f[5] + "\" is no number";
  }
  if (f.size() > 6) return "\"" + f[6] + "\" follows the full-move number, the last field";
  return "";
}

}  // namespace inspect
