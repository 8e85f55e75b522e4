// SPDX-License-Identifier: MIT
// The answers of kestrum-book serve, apart from HTTP: the page, its script and style, and the
// JSON interface (the book moves of a position, the book's summary) for a path and its parameters.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chess/position.h"
#include "inspect/book_reader.h"
#include "inspect/polyglot_reader.h"

namespace inspect {

// The longest text of the fen and moves parameters: more than a move text of the longest game
// the position history takes, and far below what a request line may hold.
constexpr size_t MAX_PARAMETER_SIZE = 6000;

struct Answer {
  int status;                // 200, 400 or 404
  const char* content_type;  // with its character set
  std::string body;
};

using Parameters = std::vector<std::pair<std::string, std::string>>;

// What answers a GET of one path: the query's parameters, decoded, in the order given.
// Called from several threads at once.
using Handler = std::function<Answer(const Parameters&)>;

// What answers a GET of the paths under a prefix: the rest of the path after it, and the query.
using PathHandler = std::function<Answer(const std::string& rest, const Parameters&)>;

// The paths served, each with its handler: the book's, and those of any other part of the
// server (a new interface is one add()).
class Routes {
 public:
  // Requires: no route has path yet.
  void add(std::string path, Handler handler);
  // Answers every path that begins with prefix and goes on after it, where no path of add()
  // matches. Requires: prefix ends with '/'.
  void add_under(std::string prefix, PathHandler handler);
  // The answer to a GET of path (without its query); 404 with a message for a path no route has.
  Answer answer(const std::string& path, const Parameters& parameters) const;

 private:
  std::vector<std::pair<std::string, Handler>> routes_;
  std::vector<std::pair<std::string, PathHandler>> under_;
};

// Appends text to out as a JSON string: quotes, backslashes and control characters escaped. The
// other bytes of a UTF-8 text (utf8) are written as they are; otherwise each byte outside ASCII
// is written '?', for texts that may quote what a request held, which need not be UTF-8.
void append_json_string(std::string& out, std::string_view text, bool utf8 = false);

// The position a request names, with what it takes to write it.
struct RequestedPosition {
  chess::Position pos;
  int first_number = 1;
  int first_side = chess::WHITE;
  uint64_t polyglot_key = 0;
  std::string error;  // why the request names no position; empty when it does
};

// Sets out up from the fen and moves texts (either may be empty; moves are UCI moves separated
// by commas, or any move text), or says in out.error why they name no position.
void set_up_requested_position(const std::string& fen, const std::string& moves,
                               RequestedPosition& out);

// A move of a path, in SAN and in coordinates (UCI).
struct PlayedMove {
  std::string san;
  std::string uci;
};
// The moves of pos from its ply 0 to its current ply. pos is left as it was.
std::vector<PlayedMove> played_moves(chess::Position& pos);

class BookService {
 public:
  // Serves book, or polyglot when it is given (the same bytes read as a polyglot book). Counts
  // the book's positions once. Requires: the book is well-formed and outlives the service.
  BookService(const Book& book, const PolyglotBook* polyglot);
  BookService(const BookService&) = delete;
  BookService& operator=(const BookService&) = delete;

  // Adds the page, its script and style, /api/book and /api/info to routes. Requires: the
  // service outlives them.
  void add_routes(Routes& routes) const;
  // The same but /api/info: the page, its script and style, and /api/book, for a server whose
  // /api/info is another's.
  void add_position_routes(Routes& routes) const;

  // The answer of the service's own routes to a GET of path with the query's parameters.
  // Safe to call from several threads at once.
  Answer answer(const std::string& path, const Parameters& parameters) const;

  // GET /api/book: the position of fen (default: the initial one) after the moves (UCI moves
  // separated by commas, or any move text), its book moves and its legal moves.
  Answer book_answer(const Parameters& parameters) const;
  // GET /api/info: the format, records and positions of the book.
  Answer info_answer() const;

 private:
  const Book& book_;
  const PolyglotBook* polyglot_;
  uint64_t positions_ = 0;
  Routes routes_;  // the service's own, for answer()
};

}  // namespace inspect
