// SPDX-License-Identifier: MIT
// Book output: the safe writer that every book file goes through, and the checks that tell,
// before a run reads its input, whether its book could take the place of what its name holds.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace book {

enum class BookWriteResult {
  OK,
  CANNOT_CREATE,     // no file can be made in the book's directory; errno says why
  CANNOT_WRITE,      // a write, the sync, the close or the rename failed, or the name holds a
                     // directory or a loop of symbolic links; errno says why
  NOT_REGULAR,       // the name holds a FIFO, a socket or a device, which is left as it is
  SAME_AS_INPUT,     // the name holds a file that the run reads
  STICKY_NOT_OWNED,  // the directory is sticky and the file there another user's: no rename of
                     // ours may take its place
  IMMUTABLE,         // the file there is immutable or append-only (chattr +i, +a)
  NOT_A_BOOK,        // the file there is not a book of the kind being written (a PGN file, say)
};

// The kinds of book that are written: the own format (6-byte records) and polyglot's (16-byte
// entries). A file already under a book's name is replaced only by a book of its own kind.
// NOT_A_BOOK is for the files of kestrum-book that are no books (suites): what such a name holds
// is not looked at.
enum class BookKind { OWN, POLYGLOT, NOT_A_BOOK };

// What a book of kind is called in messages: "kestrum book", "polyglot book".
const char* book_kind_name(BookKind kind);

// Why a write ended in result, for a message: error's text (an errno) for CANNOT_CREATE and
// CANNOT_WRITE, the fault's own words for the others (kind is the book being written).
// Requires: result is not OK.
const char* book_write_reason(BookWriteResult result, int error, BookKind kind = BookKind::OWN);

// Whether the regular file open on fd holds a book of kind, read whole: nothing at all, or a whole
// number of records in book order whose moves name squares of the board. For the own format the
// records rise strictly by key, then move code, and every move code's from square is on the
// board; for polyglot's, the keys do not fall and every move names two different squares and a
// promotion of 0 to 4. A PGN file, or any other text, is none. Returns false when it cannot be
// read either.
bool file_holds_book(int fd, BookKind kind);

// A book file's path split into its directory ("." for a path without one) and its name.
struct BookPath {
  std::string dir;
  std::string name;
};
BookPath split_book_path(const std::string& path);

// A file that a run reads, by device and inode: a book written over it would destroy the input.
struct FileIdentity {
  dev_t device;
  ino_t inode;
};
// The identity of the regular file open on fd. Returns false for anything else (a pipe, a
// terminal, a closed descriptor), which no book can be.
bool regular_file_identity(int fd, FileIdentity& identity);

// Writes the file `name` in directory `dir` safely: write_records(f) writes the whole content to
// f, returning false on a short write, into a new temporary file beside it (".name.XXXXXX"),
// which is synced to disk and renamed over `name` only once every write, the flush, the sync and
// the close have succeeded; the directory is synced after the rename, so that a power loss
// leaves the old file or the new one, whole. When `name` is a symbolic link, the file at the end
// of its links is written and the links stay; a name that holds anything but a regular file is
// refused before a temporary file is made. A file already there stays intact on any failure,
// and the new file takes its mode, and its owner and group as far as this process may give
// them; a new name gets the mode any new file gets under the current umask. The temporary file
// is locked (flock) until the rename, and removed on failure (and on SIGINT, SIGTERM or SIGHUP
// once remove_temp_file_on_signals has been called). After the rename, temporary files of this
// name's exact pattern that are regular files older than the process and that no live writer
// holds locked, left by runs that were killed, are removed from the directory. On CANNOT_CREATE
// or CANNOT_WRITE errno tells why (CANNOT_WRITE after the rename: the directory could not be
// synced).
BookWriteResult write_book_with(const char* dir, const char* name,
                                const std::function<bool(std::FILE*)>& write_records);

// Whether write_book_with could write the book `name` in `dir` now, run before reading the input
// so that a run does not read for hours to fail at the end: a temporary file can be made where
// the book goes (it is removed at once), and what the name holds, after its symbolic links, may
// be replaced: nothing, or a regular file that is none of inputs, holds a book of kind
// (file_holds_book: a PGN file under the book's name is the user's work, not an old book), is not
// another user's in a sticky directory (unless this process may override that), and is not
// immutable. Returns OK or the fault, errno saying why for CANNOT_CREATE and CANNOT_WRITE.
BookWriteResult check_book_writable(const char* dir, const char* name, BookKind kind,
                                    const std::vector<FileIdentity>& inputs = {});

// Whether `name` in `dir` holds a regular file, directly or at the end of its symbolic links.
bool book_exists(const char* dir, const char* name);

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove the temporary file of a write in
// progress and then end the process by the signal, as its default action would.
void remove_temp_file_on_signals();
// Removes the temporary file of a write in progress, if there is one; safe in a signal handler.
void remove_temp_file_now();

}  // namespace book
