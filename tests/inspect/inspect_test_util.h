// SPDX-License-Identifier: MIT
// Helpers of the book toolbox tests: book bytes from records, books loaded from bytes, books made
// from lines of play or built by the kestrum binary from a fixture, and runs of kestrum-book.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "book/output/book_format.h"
#include "book/output/polyglot_book.h"
#include "chess/movetext.h"
#include "chess/position.h"
#include "cli/run_binary.h"
#include "inspect/book_reader.h"

namespace inspect::test {

using testing_support::read_file;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

inline std::string book_bytes(const std::vector<BookRecord>& records) {
  std::string bytes;
  unsigned char record[book::BOOK_RECORD_SIZE];
  for (const BookRecord& r : records) {
    book::encode_book_record(r, record);
    bytes.append(reinterpret_cast<const char*>(record), sizeof record);
  }
  return bytes;
}

// Loads into book a file of these bytes (the mapping outlives the file).
inline void load_bytes(const std::string& bytes, Book& book) {
  TempDir dir;
  write_file(dir.file("book"), bytes);
  EXPECT_EQ(book.load(dir.file("book").c_str()), LoadResult::OK);
}

// The whole records of a book, in file order.
inline std::vector<BookRecord> records_of(const Book& book) {
  std::vector<BookRecord> records;
  for (uint64_t i = 0; i < book.size(); ++i) records.push_back(book.record(i));
  return records;
}

// The whole records of a book file of these bytes.
inline std::vector<BookRecord> records_in(const std::string& bytes) {
  Book book;
  load_bytes(bytes, book);
  return records_of(book);
}

// A well-formed book holding every move of the lines (coordinate moves from the initial
// position, space-separated) in the position where it is played.
inline std::vector<BookRecord> records_of_lines(const std::vector<std::string>& lines) {
  std::vector<BookRecord> records;
  chess::Position pos;
  for (const std::string& line : lines) {
    EXPECT_TRUE(pos.load_fen(chess::START_FEN));
    std::istringstream in(line);
    std::string text;
    while (in >> text) {
      chess::Move list[chess::MAX_MOVES];
      const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
      const chess::Move* m = chess::parse_move(text.c_str(), list, count);
      if (!m) {
        ADD_FAILURE() << text << " is not legal in " << line;
        break;
      }
      records.push_back(BookRecord{pos.key(), book::encode_move(*m)});
      pos.make_move(*m);
    }
  }
  std::sort(records.begin(), records.end());
  records.erase(std::unique(records.begin(), records.end()), records.end());
  return records;
}

// The polyglot entries of the position after each line (coordinate moves), for move texts.
struct PolyglotLine {
  const char* line;  // moves played from the initial position
  const char* move;  // the entry's move, as the position's legal move in coordinates
  uint16_t weight;
};

inline std::vector<book::PolyglotEntry> polyglot_entries(const std::vector<PolyglotLine>& lines) {
  std::vector<book::PolyglotEntry> entries;
  for (const PolyglotLine& l : lines) {
    chess::Position pos;
    EXPECT_TRUE(pos.load_fen(chess::START_FEN));
    std::istringstream in(std::string(l.line) + " " + l.move);
    std::vector<std::string> tokens;
    for (std::string t; in >> t;) tokens.push_back(t);
    for (size_t i = 0; i < tokens.size(); ++i) {
      chess::Move list[chess::MAX_MOVES];
      const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
      const chess::Move* m = chess::parse_move(tokens[i].c_str(), list, count);
      if (!m) {
        ADD_FAILURE() << tokens[i] << " is not legal after " << l.line;
        break;
      }
      if (i + 1 == tokens.size()) {
        entries.push_back(book::PolyglotEntry{
            pos.polyglot_key(), book::encode_polyglot_move(*m, pos.side_to_move), l.weight, 0});
      }
      pos.make_move(*m);
    }
  }
  std::sort(entries.begin(), entries.end(), book::polyglot_entry_before);
  return entries;
}

// The bytes of a polyglot book file of these entries.
inline std::string polyglot_bytes(const std::vector<book::PolyglotEntry>& entries) {
  std::string bytes;
  unsigned char entry[book::POLYGLOT_ENTRY_SIZE];
  for (const book::PolyglotEntry& e : entries) {
    book::encode_polyglot_entry(e, entry);
    bytes.append(reinterpret_cast<const char*>(entry), sizeof entry);
  }
  return bytes;
}

// Runs kestrum in dir on a fixture of tests/data and returns the bytes of the book it wrote.
inline std::string build_book(const TempDir& dir, const std::string& fixture) {
  const RunResult run = testing_support::run_program(KESTRUM_BIN, dir.path().string(), "",
                                                     read_file(KESTRUM_TEST_DATA "/" + fixture));
  EXPECT_EQ(run.status, 0) << run.out;
  return read_file(dir.file(book::BOOK_FILE_NAME));
}

struct BookRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs kestrum-book in dir; args go through the shell as they stand.
inline BookRun run_book_tool(const TempDir& dir, const std::string& args) {
  TempDir io;
  const RunResult run = testing_support::run_program(KESTRUM_BOOK_BIN, dir.path().string(),
                                                     args + " 2>'" + io.file("stderr") + "'", "");
  return BookRun{run.status, run.out, read_file(io.file("stderr"))};
}

}  // namespace inspect::test
