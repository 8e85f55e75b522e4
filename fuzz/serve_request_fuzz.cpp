// SPDX-License-Identifier: MIT
// Fuzz target: what a client of kestrum-book serve controls once the HTTP library has parsed its
// request: the Host header, the path and the decoded query parameters. The input is
// "HOST\nPATH\nNAME=VALUE&NAME=VALUE...", its first byte choosing the book (kestrum or polyglot,
// both of the positions of the first three plies) and whether the server listens on every
// interface. Checks that every answer has a status the interface gives, a type, and JSON of
// ASCII only, and that the Host check never takes a name with something after the port.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "book/output/book_format.h"
#include "book/output/polyglot_book.h"
#include "chess/position.h"
#include "fuzz_checks.h"
#include "inspect/book_reader.h"
#include "inspect/polyglot_reader.h"
#include "inspect/serve_address.h"
#include "inspect/serve_api.h"

namespace {

using fuzz::check;

// The books of every position of the first plies, each with all its legal moves.
struct Books {
  inspect::Book kestrum;
  inspect::PolyglotBook polyglot;

  Books() {
    std::vector<book::BookRecord> records;
    std::vector<book::PolyglotEntry> entries;
    chess::Position pos;
    pos.load_fen(chess::START_FEN);
    add(pos, 3, records, entries);
    std::sort(records.begin(), records.end());
    records.erase(std::unique(records.begin(), records.end()), records.end());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return a.key != b.key ? a.key < b.key : a.move < b.move;
    });
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const auto& a, const auto& b) {
                                return a.key == b.key && a.move == b.move;
                              }),
                  entries.end());
    kestrum.assign(records);
    polyglot.assign(entries);
  }

  static void add(chess::Position& pos, int depth, std::vector<book::BookRecord>& records,
                  std::vector<book::PolyglotEntry>& entries) {
    chess::Move list[chess::MAX_MOVES];
    const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
    for (int32_t i = 0; i < count; ++i) {
      records.push_back(book::BookRecord{pos.key(), book::encode_move(list[i])});
      entries.push_back(book::PolyglotEntry{pos.polyglot_key(),
                                            book::encode_polyglot_move(list[i], pos.side_to_move),
                                            uint16_t(1 + i), 0});
      if (depth > 1) {
        pos.make_move(list[i]);
        add(pos, depth - 1, records, entries);
        pos.unmake_move(list[i]);
      }
    }
  }
};

void check_answer(const inspect::Answer& answer) {
  check(answer.status == 200 || answer.status == 400 || answer.status == 404);
  check(answer.content_type != nullptr);
  if (std::string_view(answer.content_type).rfind("application/json", 0) == 0) {
    check(!answer.body.empty() && answer.body.front() == '{' && answer.body.back() == '\n');
    check(std::all_of(answer.body.begin(), answer.body.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Books books;
  static const inspect::BookService kestrum_service(books.kestrum, nullptr);
  // A polyglot service reads the polyglot book only.
  static const inspect::BookService polyglot_service(books.kestrum, &books.polyglot);
  if (size == 0) return 0;
  const bool polyglot = data[0] & 1;
  const bool wildcard = data[0] & 2;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t host_end = std::min(text.find('\n'), text.size());
  const std::string host = text.substr(0, host_end);
  const std::string rest = host_end < text.size() ? text.substr(host_end + 1) : "";
  const size_t path_end = std::min(rest.find('\n'), rest.size());
  const std::string path = rest.substr(0, path_end);
  const std::string query = path_end < rest.size() ? rest.substr(path_end + 1) : "";

  const int port = 8080;
  if (inspect::host_header_names_server(host, "127.0.0.1", port, wildcard)) {
    check(host.size() > 5 && host.compare(host.size() - 5, 5, ":8080") == 0);
  }

  inspect::Parameters parameters;
  for (size_t begin = 0; begin < query.size();) {
    const size_t end = std::min(query.find('&', begin), query.size());
    const std::string pair = query.substr(begin, end - begin);
    const size_t equals = pair.find('=');
    parameters.emplace_back(pair.substr(0, equals),
                            equals == std::string::npos ? "" : pair.substr(equals + 1));
    begin = end + 1;
  }
  const inspect::BookService& service = polyglot ? polyglot_service : kestrum_service;
  check_answer(service.answer(path, parameters));
  // The path the page asks most, with the input as its moves.
  check_answer(service.answer("/api/book", {{"moves", query}}));
  return 0;
}
