// SPDX-License-Identifier: MIT
// The JSON interface of kestrum-book serve. Every answer is computed from the mapped book and a
// position set up afresh for the request, so requests share nothing that they change.
#include "inspect/serve_api.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "book/output/polyglot_book.h"
#include "chess/fen.h"
#include "chess/san.h"
#include "inspect/book_check.h"
#include "inspect/book_walk.h"
#include "inspect/command_line.h"
#include "inspect/command_position.h"
#include "inspect/fen_check.h"
#include "inspect/move_text.h"
#include "inspect/serve_page.h"

namespace inspect {

namespace {

using ull = unsigned long long;

// Turns a path and its parameters into a status, a content type and a body. Routes finds the
// handler of a path; the handlers that BookService adds return page texts or build JSON. For
// /api/book the request's texts first become a position, its key selects the book moves, and the
// rest of the answer is written from that same position. Moves are made and unmade on it along the
// way, so each step must leave it as it found it.
constexpr const char* JSON_TYPE = "application/json; charset=utf-8";

Answer json(int status, std::string body) { return Answer{status, JSON_TYPE, std::move(body)}; }

// The message may quote bytes of the request, so it is appended with utf8 left false: the body
// stays valid JSON whatever was sent.
Answer error_answer(int status, const std::string& message) {
  std::string body = "{\"error\": ";
  append_json_string(body, message);
  body += "}\n";
  return json(status, std::move(body));
}

const char* side_name(int side) { return side == chess::WHITE ? "white" : "black"; }

// Why the moves cannot be played, in the words of the page.
std::string move_text_message(const MoveTextResult& r, const std::string& text) {
  // The offsets count in the text that play_move_text read, so the caller must pass that same
  // string.
  const std::string token = text.substr(r.token_begin, r.token_end - r.token_begin);
  switch (r.error) {
    case MoveTextError::NONE: break;
    case MoveTextError::NO_MOVE:
      return "move " + std::to_string(r.move_index) + ", \"" + token +
             "\", names no legal move, or more than one";
    case MoveTextError::WRONG_MOVE_NUMBER:
      return "move number \"" + token + "\": the next move is " + side_name(r.expected_side) +
             "'s move " + std::to_string(r.expected_number);
    case MoveTextError::UNCLOSED_COMMENT: return "\"" + token + "\" is not closed";
    case MoveTextError::UNCLOSED_VARIATION: return "variation \"(\" is not closed";
    case MoveTextError::UNOPENED_VARIATION: return "\")\" closes no variation";
    case MoveTextError::TEXT_AFTER_RESULT: return "\"" + token + "\" follows the result";
    case MoveTextError::TOO_MANY_MOVES: return "more moves than kestrum-book can follow";
  }
  return "";
}

}  // namespace

void append_json_string(std::string& out, std::string_view text, bool utf8) {
  out += '"';
  for (const char c : text) {
    // char may be signed: without the cast, bytes from 0x80 up would be negative and pass for
    // control characters below 0x20.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else {
      out += u < 0x80 || utf8 ? c : '?';
    }
  }
  out += '"';
}

// Checks run from the FEN to the moves, and the first fault found ends the set-up. After an error
// out.pos may be half set up, so callers must look at out.error before they use it.
void set_up_requested_position(const std::string& fen, const std::string& moves,
                               RequestedPosition& out) {
  chess::Position& pos = out.pos;
  out.first_number = fen_full_move_number(fen);
  if (out.first_number == 0) {
    out.error = "the full-move number of the FEN must lie in 1..9999";
    return;
  }
  // A FEN is checked as the command line checks it: the set-up reads a loose form.
  if (const std::string fault = fen.empty() ? "" : fen_fault(fen); !fault.empty()) {
    out.error = "FEN: " + fault;
    return;
  }
  chess::FenError fen_error;
  if (!pos.load_fen(fen.empty() ? chess::START_FEN : fen.c_str(), &fen_error)) {
    out.error = std::string("FEN: ") + chess::fen_error_text(fen_error);
    // The decoder's text may bring its own "error: ", seven characters that begin after the five
    // of "FEN: ". Erasing them turns "FEN: error: x" into "FEN: x".
    if (out.error.rfind("FEN: error: ", 0) == 0) out.error.erase(5, 7);
    return;
  }
  out.first_side = pos.side_to_move;
  // The half-move clock of a FEN of six fields, which the set-up does not read, so that the FENs
  // of the answer count on from it.
  const size_t clock_end = fen.rfind(' ');
  // The clock is the field between the last two spaces: in "... - 12 40" it is "12". In a FEN of
  // four fields that place holds the castling field, which the digit test below turns away.
  const size_t clock_begin =
      clock_end == std::string::npos ? clock_end : fen.rfind(' ', clock_end - 1);
  if (out.first_number > 0 && clock_begin != std::string::npos && clock_begin + 1 < clock_end &&
      clock_end - clock_begin <= 4 &&
      fen.find_first_not_of("0123456789", clock_begin + 1) == clock_end) {
    // At most three digits get here, so the value is 999 or less and fits in 16 bits; stoi stops
    // at the space after them.
    pos.history[0].quiet_plies = uint16_t(std::stoi(fen.substr(clock_begin + 1)));
  }
  // The FEN's castling field takes away rights before any move is played, in either format.
  Options options;
  options.fen = fen;
  // This key holds for the position of the FEN itself; once a move has been played, the key is
  // taken from the resulting position at the end.
  out.polyglot_key = fen_polyglot_key(options, pos);
  // The SAN writer plays moves of its own above the last one.
  const MoveTextResult r = play_move_text(moves, out.first_number, pos, 2);
  if (r.error != MoveTextError::NONE) {
    out.error = move_text_message(r, moves);
    return;
  }
  if (pos.ply > 0) out.polyglot_key = pos.polyglot_key();
}

namespace {

// The moves of the path from ply 0 of pos to its current ply, as UCI and as PGN move text.
void append_path(std::string& body, chess::Position& pos, int first_number, int first_side) {
  // Taken before anything is written: it unwinds pos and plays it forward again, so pos.ply below
  // is once more the length of the path.
  const std::vector<PlayedMove> played = played_moves(pos);
  std::string uci;
  std::string pgn;
  for (int ply = 0; ply < pos.ply; ++ply) {
    // The side to move and number of the position the move is played in.
    const int side = (ply % 2 == 0) == (first_side == chess::WHITE) ? chess::WHITE : chess::BLACK;
    // The number goes up after each Black move. From Black's move 5, ply 0 gives 5 + (0 + 1) / 2 =
    // 5, written "5... ", and ply 1 gives 5 + (1 + 1) / 2 = 6, written "6. ".
    const int number = first_number + (ply + (first_side == chess::BLACK ? 1 : 0)) / 2;
    if (side == chess::WHITE) {
      // Appended piece by piece: the sum of the pieces makes g++ 12's link-time optimiser warn of a
      // copy of impossible size.
      if (ply) pgn += ' ';
      pgn += std::to_string(number);
      pgn += ". ";
    } else if (ply == 0) {
      pgn += std::to_string(number) + "... ";
    } else {
      pgn += ' ';
    }
    pgn += played[size_t(ply)].san;
    if (ply) uci += ',';
    uci += played[size_t(ply)].uci;
  }
  body += "\"path\": ";
  append_json_string(body, uci);
  body += ", \"pgn\": ";
  append_json_string(body, pgn);
}

}  // namespace

// SAN depends on the position before the move, so pos is taken back to ply 0 and each move is
// written just before it is played again. Replaying all of them brings pos back to the ply it came
// with.
std::vector<PlayedMove> played_moves(chess::Position& pos) {
  const int last = pos.ply;
  std::vector<chess::Move> played;
  // The moves are copied out first, because unmaking, replaying and writing SAN all work on the
  // same history.
  for (int ply = 0; ply < last; ++ply) played.push_back(pos.history[ply].move);
  while (pos.ply > 0) pos.unmake_move(pos.history[pos.ply - 1].move);
  std::vector<PlayedMove> moves;
  for (const chess::Move& m : played) {
    // Generated afresh at each ply: the SAN writer takes the legal moves of the position the move
    // is played in.
    chess::Move list[chess::MAX_MOVES];
    const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
    char san[chess::SAN_SIZE];
    char uci[chess::COORDINATE_SIZE];
    moves.push_back(PlayedMove{chess::move_to_san(pos, m, list, count, san),
                               chess::move_to_coordinates(pos, m, uci)});
    pos.make_move(m);
  }
  return moves;
}

void Routes::add(std::string path, Handler handler) {
  assert(
      std::none_of(routes_.begin(), routes_.end(), [&](const auto& r) { return r.first == path; }));
  routes_.emplace_back(std::move(path), std::move(handler));
}

// Prefixes are tried in the order they were added and the first match answers, so a longer prefix
// must be added before a shorter one that contains it.
void Routes::add_under(std::string prefix, PathHandler handler) {
  assert(!prefix.empty() && prefix.back() == '/');
  under_.emplace_back(std::move(prefix), std::move(handler));
}

// Exact paths are tried before prefixes, whatever the order they were added in.
Answer Routes::answer(const std::string& path, const Parameters& parameters) const {
  for (const auto& [route, handler] : routes_) {
    if (route == path) return handler(parameters);
  }
  for (const auto& [prefix, handler] : under_) {
    // The path must be longer than the prefix: with "/x/" added, "/x/a/b" passes "a/b" to the
    // handler, while "/x/" alone ends in the 404.
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
      return handler(path.substr(prefix.size()), parameters);
    }
  }
  return error_answer(404, "nothing is served at this address");
}

BookService::BookService(const Book& book, const PolyglotBook* polyglot)
    : book_(book), polyglot_(polyglot) {
  assert((polyglot ? check_polyglot_book(*polyglot) : check_book(book)).kind ==
         BookFaultKind::NONE);
  // Counted here once, so that /api/info need not go through the book at each request.
  positions_ = polyglot ? polyglot_stats(*polyglot).distinct_keys : book_stats(book).distinct_keys;
  // The handlers keep this pointer, which is one reason the service cannot be copied: a copy's
  // routes would still call the original.
  add_routes(routes_);
}

void BookService::add_routes(Routes& routes) const {
  add_position_routes(routes);
  routes.add("/api/info", [this](const Parameters& parameters) {
    if (!parameters.empty()) return error_answer(400, "/api/info takes no parameters");
    return info_answer();
  });
}

void BookService::add_position_routes(Routes& routes) const {
  // The handler ignores the query, so the page's address may carry parameters.
  const auto file = [](const char* type, const char* text) {
    return [type, text](const Parameters&) { return Answer{200, type, text}; };
  };
  routes.add("/", file(PAGE_TYPE, PAGE_HTML));
  routes.add("/index.html", file(PAGE_TYPE, PAGE_HTML));
  routes.add("/kestrum-book.js", file(SCRIPT_TYPE, PAGE_SCRIPT));
  routes.add("/kestrum-book.css", file(STYLE_TYPE, PAGE_STYLE));
  routes.add("/api/book", [this](const Parameters& parameters) { return book_answer(parameters); });
}

Answer BookService::answer(const std::string& path, const Parameters& parameters) const {
  return routes_.answer(path, parameters);
}

Answer BookService::info_answer() const {
  // Two numbers of 20 digits each still leave the text below 120 characters, so nothing is cut
  // off.
  char body[200];
  std::snprintf(body, sizeof body,
                "{\"format\": \"%s\", \"weights\": %s, \"records\": %llu, \"positions\": %llu}\n",
                polyglot_ ? "polyglot" : "kestrum", polyglot_ ? "true" : "false",
                ull(polyglot_ ? polyglot_->size() : book_.size()), ull(positions_));
  return json(200, body);
}

// One list of legal moves, generated for the requested position, serves the whole answer: book
// moves refer to it by index and the SAN writer reads it. It stays valid because each move made
// below is unmade before the next is written.
Answer BookService::book_answer(const Parameters& parameters) const {
  const std::string* fen = nullptr;
  const std::string* moves = nullptr;
  for (const auto& [name, value] : parameters) {
    // slot points at the variable of the parameter's name, so one test refuses unknown names and
    // the next refuses a name whose variable is already set.
    const std::string** slot = name == "fen" ? &fen : name == "moves" ? &moves : nullptr;
    if (!slot) return error_answer(400, "unknown parameter \"" + name + "\": fen and moves only");
    if (*slot) return error_answer(400, "parameter " + name + " given twice");
    if (value.size() > MAX_PARAMETER_SIZE) return error_answer(400, name + " is too long");
    *slot = &value;
  }
  std::string move_text = moves ? *moves : "";
  // The page's form: UCI moves separated by commas.
  for (char& c : move_text) c = c == ',' ? ' ' : c;
  RequestedPosition requested;
  set_up_requested_position(fen ? *fen : "", move_text, requested);
  if (!requested.error.empty()) return error_answer(400, requested.error);
  chess::Position& pos = requested.pos;

  chess::Move list[chess::MAX_MOVES];
  const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
  const std::vector<BookMove> book_moves =
      polyglot_
          ? list_polyglot_moves(*polyglot_, requested.polyglot_key, list, count, pos.side_to_move)
          : list_book_moves(book_, pos.key(), list, count);
  uint64_t total = 0;
  // Entries that match no legal move count too, so the shares listed may add up to less than 1:
  // with weights 3 and 1, the 1 unmatched, the move listed has share 0.75.
  for (const BookMove& bm : book_moves) total += bm.weight;

  std::string body = "{\"fen\": ";
  body.reserve(4096);
  char fen_text[chess::FEN_SIZE];
  const int number = full_move_number(pos, requested.first_number, requested.first_side);
  append_json_string(body, chess::write_fen(pos, number, fen_text));
  body += ", \"side\": \"";
  body += side_name(pos.side_to_move);
  body += "\", \"status\": \"";
  // The status is empty while there is a legal move; without one, being in check decides between
  // the two endings.
  body += count > 0 ? "" : pos.in_check() ? "checkmate" : "stalemate";
  char key[40];
  if (polyglot_) {
    std::snprintf(key, sizeof key, "0x%016llx", ull(requested.polyglot_key));
  } else {
    std::snprintf(key, sizeof key, "0x%08x", pos.key());
  }
  body += "\", \"key\": \"";
  body += key;
  body += "\", ";
  append_path(body, pos, requested.first_number, requested.first_side);
  body += ", \"moves\": [";
  int unmatched = 0;
  bool first = true;
  char san[chess::SAN_SIZE];
  char uci[chess::COORDINATE_SIZE];
  for (const BookMove& bm : book_moves) {
    // The entry names no legal move here, so there is nothing to write in SAN or play; it is only
    // counted, for "unmatched".
    if (bm.legal_index < 0) {
      ++unmatched;
      continue;
    }
    const chess::Move& m = list[bm.legal_index];
    body += first ? "\n  {\"uci\": \"" : ",\n  {\"uci\": \"";
    first = false;
    body += chess::move_to_coordinates(pos, m, uci);
    body += "\", \"san\": \"";
    body += chess::move_to_san(pos, m, list, count, san);
    body += "\", ";
    if (polyglot_) {
      char weight[80];
      // When the weights sum to 0 the share is written as 0, which avoids a division by zero that
      // would print no valid JSON number.
      std::snprintf(weight, sizeof weight, "\"weight\": %u, \"share\": %.4f, ", bm.weight,
                    total ? double(bm.weight) / double(total) : 0.0);
      body += weight;
    } else {
      body += "\"weight\": null, \"share\": null, ";
    }
    body += "\"fen\": ";
    // Played only after the coordinates and SAN are written, since both describe the move from the
    // position before it.
    pos.make_move(m);
    const int next_number = full_move_number(pos, requested.first_number, requested.first_side);
    append_json_string(body, chess::write_fen(pos, next_number, fen_text));
    pos.unmake_move(m);
    body += '}';
  }
  body += "],\n\"unmatched\": " + std::to_string(unmatched) + ",\n\"legal\": [";
  for (int32_t i = 0; i < count; ++i) {
    body += i ? ", {\"uci\": \"" : "{\"uci\": \"";
    body += chess::move_to_coordinates(pos, list[i], uci);
    body += "\", \"san\": \"";
    body += chess::move_to_san(pos, list[i], list, count, san);
    body += "\"}";
  }
  body += "]}\n";
  return json(200, std::move(body));
}

}  // namespace inspect
