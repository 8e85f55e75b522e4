// SPDX-License-Identifier: MIT
// Book output: what a book may replace and how, on nodes, links and files made in a private
// temporary directory; the checks made before reading, and the writer itself.
#include "book/output/book_output.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "book/output/book_format.h"
#include "book/output/polyglot_book.h"
#include "cli/run_binary.h"

namespace {

namespace fs = std::filesystem;
using book::BookWriteResult;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

const char BOOK[] = "book.bin";
constexpr book::BookKind OWN = book::BookKind::OWN;

// A book of the own format of one record, e2e4 in a position of key 0x1234: what a run may replace.
std::string one_record_book() {
  unsigned char bytes[book::BOOK_RECORD_SIZE];
  book::encode_book_record(book::BookRecord{0x1234, 0x2337}, bytes);
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Writes the text as the book `name` in dir through the safe writer.
BookWriteResult write_text(const std::string& dir, const char* name, const std::string& text) {
  return book::write_book_with(dir.c_str(), name, [&](std::FILE* f) {
    return std::fwrite(text.data(), 1, text.size(), f) == text.size();
  });
}

TEST(BookOutput, WhatIsNotARegularFileIsRefusedAndLeftAsItIs) {
  struct Case {
    const char* name;
    bool (*make)(const std::string& path);
    fs::file_type type;
  };
  const Case CASES[] = {
      {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; },
       fs::file_type::fifo},
      {"a unix socket", testing_support::make_unix_socket, fs::file_type::socket},
      // The node of /dev/null, made here: nothing is ever written to it.
      {"a character device",
       [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
       fs::file_type::character},
      {"a symbolic link to a FIFO",
       [](const std::string& p) {
         return mkfifo((p + ".fifo").c_str(), 0644) == 0 &&
                symlink(fs::path(p + ".fifo").filename().c_str(), p.c_str()) == 0;
       },
       fs::file_type::fifo},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file(BOOK);
    if (!c.make(path)) {
      // mknod needs a privilege that a container may withhold.
      ASSERT_EQ(std::string(c.name), "a character device") << std::strerror(errno);
      continue;
    }
    const long entries = dir.entry_count();
    EXPECT_EQ(book::check_book_writable(dir.path().c_str(), BOOK, OWN),
              BookWriteResult::NOT_REGULAR);
    EXPECT_EQ(write_text(dir.path(), BOOK, "book"), BookWriteResult::NOT_REGULAR);
    EXPECT_EQ(fs::status(path).type(), c.type);
    EXPECT_EQ(dir.entry_count(), entries) << "no temporary file is left";
    EXPECT_FALSE(book::book_exists(dir.path().c_str(), BOOK));
  }
}

TEST(BookOutput, FileThatTheRunReadsIsRefusedUnderEveryName) {
  TempDir dir;
  write_file(dir.file("games.pgn"), "[Result \"1-0\"]\n\n1. e4 1-0\n");
  ASSERT_EQ(symlink("games.pgn", dir.file("link.bin").c_str()), 0);
  ASSERT_EQ(link(dir.file("games.pgn").c_str(), dir.file("hard.bin").c_str()), 0);
  write_file(dir.file("other.bin"), "");
  const int fd = open(dir.file("games.pgn").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<book::FileIdentity> inputs(1);
  ASSERT_TRUE(book::regular_file_identity(fd, inputs[0]));
  close(fd);
  for (const char* name : {"games.pgn", "link.bin", "hard.bin"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(book::check_book_writable(dir.path().c_str(), name, OWN, inputs),
              BookWriteResult::SAME_AS_INPUT);
  }
  EXPECT_EQ(book::check_book_writable(dir.path().c_str(), "other.bin", OWN, inputs),
            BookWriteResult::OK);
  EXPECT_EQ(book::check_book_writable(dir.path().c_str(), "new.bin", OWN, inputs),
            BookWriteResult::OK);
  // A pipe is no file that a book could overwrite.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  book::FileIdentity identity{};
  EXPECT_FALSE(book::regular_file_identity(ends[0], identity));
  close(ends[0]);
  close(ends[1]);
}

TEST(BookOutput, SymbolicLinkStaysAndTheFileAtItsEndIsReplaced) {
  TempDir dir;
  const fs::path books = dir.path() / "books";
  const fs::path links = dir.path() / "links";
  fs::create_directory(books);
  fs::create_directory(links);
  write_file((books / "main.bin").string(), one_record_book());
  // links/book.bin -> chain.bin -> ../books/main.bin: relative links, each from its directory.
  ASSERT_EQ(symlink("../books/main.bin", (links / "chain.bin").c_str()), 0);
  ASSERT_EQ(symlink("chain.bin", (links / BOOK).c_str()), 0);
  EXPECT_EQ(book::check_book_writable(links.c_str(), BOOK, OWN), BookWriteResult::OK);
  EXPECT_TRUE(book::book_exists(links.c_str(), BOOK));
  ASSERT_EQ(write_text(links.string(), BOOK, "new book"), BookWriteResult::OK);
  EXPECT_TRUE(fs::is_symlink(links / BOOK));
  EXPECT_TRUE(fs::is_symlink(links / "chain.bin"));
  EXPECT_EQ(read_file((books / "main.bin").string()), "new book");
  EXPECT_EQ(std::distance(fs::directory_iterator(books), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(links), fs::directory_iterator()), 2);

  // A link to a name not there yet makes that file, as a shell's > would.
  ASSERT_EQ(symlink("../books/next.bin", (links / "next.bin").c_str()), 0);
  EXPECT_FALSE(book::book_exists(links.c_str(), "next.bin"));
  ASSERT_EQ(write_text(links.string(), "next.bin", "next book"), BookWriteResult::OK);
  EXPECT_TRUE(fs::is_symlink(links / "next.bin"));
  EXPECT_EQ(read_file((books / "next.bin").string()), "next book");

  // A loop of links is refused before anything is written.
  ASSERT_EQ(symlink("loop2", (links / "loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", (links / "loop2").c_str()), 0);
  errno = 0;
  EXPECT_EQ(book::check_book_writable(links.c_str(), "loop1", OWN), BookWriteResult::CANNOT_WRITE);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(write_text(links.string(), "loop1", "x"), BookWriteResult::CANNOT_WRITE);
}

// Bytes of polyglot entries of these keys and moves, weight 1, learn 0.
std::string polyglot_entries(std::initializer_list<std::pair<uint64_t, uint16_t>> entries) {
  std::string bytes;
  for (const auto& [key, move] : entries) {
    unsigned char entry[book::POLYGLOT_ENTRY_SIZE];
    book::encode_polyglot_entry(book::PolyglotEntry{key, move, 1, 0}, entry);
    bytes.append(reinterpret_cast<const char*>(entry), sizeof entry);
  }
  return bytes;
}

std::string own_records(std::initializer_list<book::BookRecord> records) {
  std::string bytes;
  for (const book::BookRecord& r : records) {
    unsigned char record[book::BOOK_RECORD_SIZE];
    book::encode_book_record(r, record);
    bytes.append(reinterpret_cast<const char*>(record), sizeof record);
  }
  return bytes;
}

TEST(BookOutput, FileThatIsNotABookOfTheKindWrittenIsNotReplaced) {
  constexpr book::BookKind POLYGLOT = book::BookKind::POLYGLOT;
  // e2e4 in polyglot's encoding: from e2 (file 4, row 1), to e4 (file 4, row 3).
  constexpr uint16_t E2E4 = 4 << 6 | 1 << 9 | 4 | 3 << 3;
  std::string pgn = "[Event \"x\"]\n[Result \"1-0\"]\n\n1. e4 e5 1-0\n";
  while (pgn.size() % 48 != 0) pgn += ' ';  // a whole number of records of either kind
  struct Case {
    const char* what;
    std::string content;
    book::BookKind kind;
    BookWriteResult expected;
  };
  const Case CASES[] = {
      {"an empty file, as a kestrum book", "", OWN, BookWriteResult::OK},
      {"an empty file, as a polyglot book", "", POLYGLOT, BookWriteResult::OK},
      {"a kestrum book", own_records({{1, 0x2337}, {1, 0x2436}, {9, 0x1501}}), OWN,
       BookWriteResult::OK},
      {"a polyglot book", polyglot_entries({{5, E2E4}, {5, E2E4 + 1}, {7, E2E4}}), POLYGLOT,
       BookWriteResult::OK},
      {"PGN text, as a kestrum book", pgn, OWN, BookWriteResult::NOT_A_BOOK},
      {"PGN text, as a polyglot book", pgn, POLYGLOT, BookWriteResult::NOT_A_BOOK},
      {"a kestrum book cut short", own_records({{1, 0x2337}}).substr(0, 5), OWN,
       BookWriteResult::NOT_A_BOOK},
      {"kestrum records out of order", own_records({{9, 0x2337}, {1, 0x2337}}), OWN,
       BookWriteResult::NOT_A_BOOK},
      {"a kestrum record off the board", own_records({{1, 0x0a37}}), OWN,
       BookWriteResult::NOT_A_BOOK},
      {"polyglot keys out of order", polyglot_entries({{7, E2E4}, {5, E2E4}}), POLYGLOT,
       BookWriteResult::NOT_A_BOOK},
      {"a polyglot move from a square to itself", polyglot_entries({{5, 0}}), POLYGLOT,
       BookWriteResult::NOT_A_BOOK},
      // A polyglot book of two entries is 32 bytes, no whole number of 6-byte records.
      {"a polyglot book, as a kestrum book", polyglot_entries({{5, E2E4}, {7, E2E4}}), OWN,
       BookWriteResult::NOT_A_BOOK},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file(BOOK), c.content);
    EXPECT_EQ(book::check_book_writable(dir.path().c_str(), BOOK, c.kind), c.expected);
    EXPECT_EQ(read_file(dir.file(BOOK)), c.content);
    EXPECT_EQ(dir.entry_count(), 1);
  }
}

TEST(BookOutput, ReplacedBookKeepsItsModeAndOwner) {
  struct Case {
    mode_t mode;
    bool other_owner;  // owned by another user and group, which only the superuser can give
  };
  const Case CASES[] = {{0640, false}, {0600, false}, {0664, false}, {0640, true}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(testing::Message() << "mode 0" << std::oct << c.mode << std::dec
                                    << (c.other_owner ? ", another user's" : ""));
    if (c.other_owner && geteuid() != 0) continue;
    TempDir dir;
    const std::string path = dir.file(BOOK);
    write_file(path, "old book");
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    const uid_t owner = c.other_owner ? 4242 : geteuid();
    const gid_t group = c.other_owner ? 4343 : getegid();
    ASSERT_EQ(chown(path.c_str(), owner, group), 0);
    ASSERT_EQ(write_text(dir.path(), BOOK, "new book"), BookWriteResult::OK);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(read_file(path), "new book");
  }
}

TEST(BookOutput, HardLinkedBookIsReplacedUnderItsNameOnly) {
  // The documented behaviour: the book's name gets the new file, the other names keep the old.
  TempDir dir;
  write_file(dir.file(BOOK), "old book");
  ASSERT_EQ(link(dir.file(BOOK).c_str(), dir.file("other-name.bin").c_str()), 0);
  ASSERT_EQ(write_text(dir.path(), BOOK, "new book"), BookWriteResult::OK);
  EXPECT_EQ(read_file(dir.file(BOOK)), "new book");
  EXPECT_EQ(read_file(dir.file("other-name.bin")), "old book");
}

// Sets the file's modification time an hour back, before this process started.
void make_old(const std::string& path) {
  const timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(BookOutput, StaleTemporaryFileThatALiveWriterHoldsIsLeft) {
  TempDir dir;
  // Both are older than this process; a writer that is still alive holds the first locked.
  const std::string held = dir.file(".book.bin.Held01");
  const std::string left = dir.file(".book.bin.Left01");
  write_file(held, "a run still writing");
  write_file(left, "a run that was killed");
  make_old(held);
  make_old(left);
  const int holder = open(held.c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(write_text(dir.path(), BOOK, "book"), BookWriteResult::OK);
  EXPECT_TRUE(fs::exists(held));
  EXPECT_FALSE(fs::exists(left));
  // Once its writer is gone, the next write clears it.
  close(holder);
  ASSERT_EQ(write_text(dir.path(), BOOK, "book"), BookWriteResult::OK);
  EXPECT_FALSE(fs::exists(held));
  EXPECT_EQ(dir.entry_count(), 1);
}

TEST(BookOutput, TemporaryFileIsLockedWhileItIsWritten) {
  TempDir dir;
  bool locked = false;
  bool seen = false;
  ASSERT_EQ(book::write_book_with(
                dir.path().c_str(), BOOK,
                [&](std::FILE*) {
                  for (const fs::directory_entry& e : fs::directory_iterator(dir.path())) {
                    const int fd = open(e.path().c_str(), O_RDONLY);
                    seen = fd >= 0;
                    locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
                    close(fd);
                  }
                  return true;
                }),
            BookWriteResult::OK);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(locked);
}

// Runs check in a child process with the identity of the user `nobody` and returns its result.
BookWriteResult check_as_nobody(const std::string& dir) {
  const pid_t pid = fork();
  if (pid == 0) {
    constexpr uid_t NOBODY = 65534;
    if (setgroups(0, nullptr) != 0 || setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
        setresuid(NOBODY, NOBODY, NOBODY) != 0) {
      _exit(100);
    }
    _exit(int(book::check_book_writable(dir.c_str(), BOOK, OWN)));
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return BookWriteResult::OK;
  return BookWriteResult(WEXITSTATUS(status));
}

TEST(BookOutput, AnotherUsersBookInAStickyDirectoryIsRefusedBeforeReading) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a book of another user, which only root can make";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // Like /tmp: sticky, writable by all, root's; the book in it is root's too.
  const std::string shared = dir.file("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  write_file(shared + "/" + BOOK, one_record_book());
  EXPECT_EQ(check_as_nobody(shared), BookWriteResult::STICKY_NOT_OWNED);
  // Not sticky: the rename may replace it, as the directory is writable.
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  EXPECT_EQ(check_as_nobody(shared), BookWriteResult::OK);
  // Root overrides the sticky bit.
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  EXPECT_EQ(book::check_book_writable(shared.c_str(), BOOK, OWN), BookWriteResult::OK);
}

// Sets or clears the immutable or append-only flags of path. Returns false where the file system
// or the process's privileges do not allow it.
bool set_file_flags(const std::string& path, int flags) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int current = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &current) == 0;
  current = (current & ~(FS_IMMUTABLE_FL | FS_APPEND_FL)) | flags;
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &current) == 0;
  close(fd);
  return done;
}

TEST(BookOutput, ImmutableOrAppendOnlyBookIsRefusedBeforeReading) {
  for (const int flag : {FS_IMMUTABLE_FL, FS_APPEND_FL}) {
    SCOPED_TRACE(flag == FS_IMMUTABLE_FL ? "immutable" : "append-only");
    TempDir dir;
    const std::string path = dir.file(BOOK);
    write_file(path, one_record_book());
    if (!set_file_flags(path, flag)) GTEST_SKIP() << "no file flags here: " << std::strerror(errno);
    const BookWriteResult checked = book::check_book_writable(dir.path().c_str(), BOOK, OWN);
    const BookWriteResult written = write_text(dir.path(), BOOK, "new book");
    ASSERT_TRUE(set_file_flags(path, 0));
    EXPECT_EQ(checked, BookWriteResult::IMMUTABLE);
    EXPECT_EQ(written, BookWriteResult::CANNOT_WRITE);
    EXPECT_EQ(read_file(path), one_record_book());
    EXPECT_EQ(dir.entry_count(), 1);
  }
}

}  // namespace
