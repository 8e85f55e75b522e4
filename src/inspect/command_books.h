// SPDX-License-Identifier: MIT
// The book a command reads: loading it (a kestrum book, or a polyglot book by --polyglot or by its
// form) and the texts of its faults, said on standard error or, by verify, on standard output.
#pragma once

#include <cstdio>

#include "inspect/book_check.h"
#include "inspect/book_reader.h"
#include "inspect/command_line.h"
#include "inspect/polyglot_reader.h"

namespace inspect {

// Room for the longest fault description.
constexpr int FAULT_TEXT_SIZE = 160;

// The text of fault in book, without the file's name.
// Requires: out holds FAULT_TEXT_SIZE characters.
void describe_fault(const Book& book, const BookFault& fault, char* out);
void describe_polyglot_fault(const PolyglotBook& book, const BookFault& fault, char* out);

// "book file PATH is malformed: ..." on out, after the program's name on standard error. With
// polyglot_hint, a file of whole 16-byte entries gets a hint: a polyglot book whose keys are out
// of order is not recognised as one.
void print_fault(std::FILE* out, const char* path, const Book& book, const BookFault& fault,
                 bool polyglot_hint = true);
void print_polyglot_fault(std::FILE* out, const char* path, const PolyglotBook& book,
                          const BookFault& fault);

// Loads the book at path. Returns 1 when loaded, else 0 after saying why.
int load_book(const char* path, Book& book);

// Whether the book that book has loaded is to be read as a polyglot book: when --polyglot says so,
// or when its first entries read as one and its first records not as a kestrum book. If so,
// polyglot views its bytes.
bool read_as_polyglot(const Options& options, const Book& book, PolyglotBook& polyglot);

// Loads the book of options for a search (probe, tree, serve): a kestrum book into book, or a
// polyglot book into both. Returns 1 when it is loaded, else 0 after saying why. The book is not
// checked here: its lookups check what they read (path_fault, which book_faulted reports).
int load_searchable_book(const Options& options, Book& book, PolyglotBook& polyglot,
                         bool& is_polyglot);
// The same, checking the whole book at once: returns 1 when it is well-formed, else 0 after
// saying why. Lookups in a well-formed book change nothing, so threads may share it.
int load_checked_book(const Options& options, Book& book, PolyglotBook& polyglot,
                      bool& is_polyglot);

// Whether the lookups in the book at path met a fault; if so, says which.
bool book_faulted(const char* path, const Book& book);
bool book_faulted(const char* path, const PolyglotBook& book);

}  // namespace inspect
