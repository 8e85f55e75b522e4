// SPDX-License-Identifier: MIT
// Book file: move codes of generated moves, record bytes, and writing the book by rename into a
// temporary directory, including the failures that must leave an earlier book alone.
#include "book/output/book_format.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chess/position.h"

namespace {

namespace fs = std::filesystem;
using book::BookWriteResult;
using book::Cell;
using chess::Square;

// A square by its name, "e4".
Square sq(const char* name) { return chess::make_square(name[0] - 'a', name[1] - '1'); }

// The list starts with room for MAX_MOVES, because generate_moves fills a plain array, and is then
// cut to the count it returns.
std::vector<chess::Move> legal_moves(chess::Position& pos) {
  std::vector<chess::Move> list(chess::MAX_MOVES);
  list.resize(size_t(pos.generate_moves(list.data(), chess::MAX_MOVES, pos.in_check())));
  return list;
}

// The generated move from `from` to `to` (castling: `special` 1 or 2 and no squares; en passant:
// `special` is the square of the pawn taken) that places a piece of kind `promotion`, or the
// moved piece when that is 0.
std::optional<chess::Move> find_move(chess::Position& pos, const char* from, const char* to,
                                     uint8_t special = 0, int promotion = 0) {
  for (const chess::Move& m : legal_moves(pos)) {
    if (m.special != special) continue;
    // Castling is settled by `special` alone. Returning before the squares are compared matters,
    // since the castling cases pass "" for both names and sq would read past the end of them.
    if (chess::is_castling(m)) return m;
    if (m.from != sq(from) || m.to != sq(to)) continue;
    // A promotion places another piece than the one moved, so with `promotion` 0 a pawn's step to
    // the last rank never matches. The kind is compared without colour, which lets one case value
    // serve White and Black.
    if (promotion ? chess::piece_kind(m.placed) == promotion : m.placed == m.moved) return m;
  }
  return std::nullopt;
}

// A position given as a FEN and the moves that lead on from it. En passant needs such moves here,
// because the chance to take comes from the double step just played.
struct Scene {
  const char* fen;
  // Moves played first, as from and to squares: "e2e4 d7d5".
  const char* before;
};

// Returns void because ASSERT_TRUE leaves the function with a plain return. That ends set_up only,
// so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
void set_up(chess::Position& pos, const Scene& scene) {
  ASSERT_TRUE(pos.load_fen(scene.fen)) << scene.fen;
  for (const char* p = scene.before; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    const std::string from(p, 2), to(p + 2, 2);
    // Called without `special` or `promotion`, so the moves in `before` can be neither castling,
    // en passant nor promotions.
    const std::optional<chess::Move> m = find_move(pos, from.c_str(), to.c_str());
    ASSERT_TRUE(m) << "no move " << from << to;
    pos.make_move(*m);
    // A move is exactly four characters, as in "e2e4"; the blank after it is skipped at the top of
    // the loop.
    p += 4;
  }
}

const Scene START = {chess::START_FEN, ""};
// The FEN ends after the side to move, yet the tests look for castling on both sides, so they hold
// only if load_fen grants the rights when that field is absent.
const Scene WHITE_CASTLES = {"r3k2r/8/8/8/8/8/8/R3K2R w", ""};
const Scene BLACK_CASTLES = {"r3k2r/8/8/8/8/8/8/R3K2R b", ""};
// The rook on d8 gives the e7 pawn a capture that promotes, next to the plain step to e8.
const Scene WHITE_PROMOTES = {"3r3k/4P3/8/8/8/8/8/K7 w", ""};
const Scene BLACK_PROMOTES = {"k7/8/8/8/8/8/4p3/7K b", ""};
// a7a6 only passes the turn, so that d7d5 is the last move and the pawn on e5 may take it on d6.
const Scene WHITE_TAKES_EN_PASSANT = {chess::START_FEN, "e2e4 a7a6 e4e5 d7d5"};
const Scene BLACK_TAKES_EN_PASSANT = {chess::START_FEN, "a2a3 d7d5 a3a4 d5d4 e2e4"};

// The codes fit squares numbered 21 + file + 10 * rank, both from 0, with the from square in the
// high byte. e2 is 21 + 4 + 10 = 35 (0x23) and e4 is 55 (0x37), giving 0x2337. Castling is 0x1501
// or 0x1502 for either colour. En passant holds the square of the pawn taken, not the one moved
// to: e5 takes d6 is 65 and d5's 64, 0x4140.
TEST(BookFile, MoveCodesOfGeneratedMoves) {
  struct Case {
    const char* name;
    const Scene* scene;
    const char* from;
    const char* to;
    uint8_t special;
    int promotion;
    uint16_t code;
  };
  // Promotions shift the low byte from the target square by 10 for a queen, 20 rook, 30 bishop and
  // 40 knight, back towards the pawn's own side. White's e8 is 95, so e8=Q ends in 85 (0x55) and
  // e8=N in 55 (0x37); Black's e1 is 25, so e1=Q ends in 35 (0x23). e1=B thus has the same code as
  // e2e4, 0x2337, and a code has a meaning only together with a position's moves.
  const Case CASES[] = {
      {"e2e4", &START, "e2", "e4", 0, 0, 0x2337},
      {"g1f3", &START, "g1", "f3", 0, 0, 0x1b2e},
      {"white O-O", &WHITE_CASTLES, "", "", chess::CASTLE_KING_SIDE, 0, 0x1501},
      {"white O-O-O", &WHITE_CASTLES, "", "", chess::CASTLE_QUEEN_SIDE, 0, 0x1502},
      {"black O-O", &BLACK_CASTLES, "", "", chess::CASTLE_KING_SIDE, 0, 0x1501},
      {"black O-O-O", &BLACK_CASTLES, "", "", chess::CASTLE_QUEEN_SIDE, 0, 0x1502},
      {"e8=Q", &WHITE_PROMOTES, "e7", "e8", 0, chess::QUEEN, 0x5555},
      {"e8=R", &WHITE_PROMOTES, "e7", "e8", 0, chess::ROOK, 0x554b},
      {"e8=B", &WHITE_PROMOTES, "e7", "e8", 0, chess::BISHOP, 0x5541},
      {"e8=N", &WHITE_PROMOTES, "e7", "e8", 0, chess::KNIGHT, 0x5537},
      {"exd8=R", &WHITE_PROMOTES, "e7", "d8", 0, chess::ROOK, 0x554a},
      {"e1=Q", &BLACK_PROMOTES, "e2", "e1", 0, chess::QUEEN, 0x2323},
      {"e1=R", &BLACK_PROMOTES, "e2", "e1", 0, chess::ROOK, 0x232d},
      {"e1=B", &BLACK_PROMOTES, "e2", "e1", 0, chess::BISHOP, 0x2337},
      {"e1=N", &BLACK_PROMOTES, "e2", "e1", 0, chess::KNIGHT, 0x2341},
      {"exd6 e.p.", &WHITE_TAKES_EN_PASSANT, "e5", "d6", sq("d5"), 0, 0x4140},
      {"dxe3 e.p.", &BLACK_TAKES_EN_PASSANT, "d4", "e3", sq("e4"), 0, 0x3637},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    chess::Position pos;
    ASSERT_NO_FATAL_FAILURE(set_up(pos, *c.scene));
    const std::optional<chess::Move> m = find_move(pos, c.from, c.to, c.special, c.promotion);
    ASSERT_TRUE(m);
    EXPECT_EQ(book::encode_move(*m), c.code);
  }
}

// Every kind of move: quiet moves, double steps, captures, castling on both sides, promotions to
// each piece with and without a capture, and en passant, for both colours.
TEST(BookFile, EveryLegalMoveOfAPositionDecodesFromItsOwnCode) {
  // The square a5, which the last check uses as its from square, is empty in each of these: in
  // BLACK_TAKES_EN_PASSANT the a-pawn stops on a4.
  const Scene* SCENES[] = {
      &START,          &WHITE_CASTLES,          &BLACK_CASTLES,         &WHITE_PROMOTES,
      &BLACK_PROMOTES, &WHITE_TAKES_EN_PASSANT, &BLACK_TAKES_EN_PASSANT};
  for (const Scene* scene : SCENES) {
    SCOPED_TRACE(std::string(scene->fen) + " after " + scene->before);
    chess::Position pos;
    ASSERT_NO_FATAL_FAILURE(set_up(pos, *scene));
    std::set<uint16_t> codes;
    const std::vector<chess::Move> moves = legal_moves(pos);
    const int32_t count = int32_t(moves.size());
    for (const chess::Move& m : moves) {
      const uint16_t code = book::encode_move(m);
      codes.insert(code);
      // decode_move returns a pointer into the array it was given, so the addresses are compared.
      // The loop variable has to be a reference for that, and `moves` must not grow meanwhile.
      EXPECT_EQ(book::decode_move(code, moves.data(), count), &m) << std::hex << code;
    }
    // As many codes as moves means that no two moves of the position share one.
    EXPECT_EQ(codes.size(), moves.size());
    // A code no legal move has: a from square without a piece of the side to move.
    EXPECT_EQ(
        book::decode_move(uint16_t(chess::make_square(0, 4) << 8 | 0x2a), moves.data(), count),
        nullptr);
  }
}

// A record is 6 bytes, four of key and two of move code; the middle value of the Cell (2, 0xffff)
// does not show up in it. The second case sets the top bit of both numbers, where a mistaken sign
// extension would show.
TEST(BookFile, RecordIsKeyThenMoveCodeLeastSignificantByteFirst) {
  struct Case {
    Cell cell;
    unsigned char bytes[book::BOOK_RECORD_SIZE];
  };
  const Case CASES[] = {
      {Cell{0x7a6d89ed, 2, 0x2337}, {0xed, 0x89, 0x6d, 0x7a, 0x37, 0x23}},
      {Cell{0xfedcba98, 0xffff, 0x8001}, {0x98, 0xba, 0xdc, 0xfe, 0x01, 0x80}},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.cell.key);
    unsigned char out[book::BOOK_RECORD_SIZE];
    book::encode_book_record(c.cell, out);
    EXPECT_EQ(std::vector<unsigned char>(out, out + book::BOOK_RECORD_SIZE),
              std::vector<unsigned char>(c.bytes, c.bytes + book::BOOK_RECORD_SIZE));
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(book::decode_book_record(out), (book::BookRecord{c.cell.key, c.cell.move_code}));
  }
}

// A directory of its own for a test, removed with all its contents at the end of the scope.
// Copying is barred because two owners would both remove it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kestrum-book-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs the string's own buffer. On failure
    // path_ stays empty, which tests check before anything else, as file("x") would then name
    // "/x".
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    // A test may have taken away write permission, without which the entries could not be
    // unlinked. The error_code overloads are used because an exception must not leave a
    // destructor.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const char* name) const { return path_ + "/" + name; }

  // Names of the entries, sorted.
  std::vector<std::string> entries() const {
    // The iterator has no fixed order, so the set supplies one. Names that begin with a dot are
    // listed too, which is how a leftover temporary file is noticed.
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(path_)) {
      names.insert(e.path().filename().string());
    }
    return std::vector<std::string>(names.begin(), names.end());
  }

 private:
  std::string path_;
};

// A file that cannot be opened also reads as "", so a test that expects an empty file has to check
// separately that it exists.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before the caller goes on.
  std::ofstream(path, std::ios::binary) << bytes;
}

const char BOOK[] = "sbook.morvane";
const std::vector<std::string> ONLY_THE_BOOK = {BOOK};

// Sets the umask for the life of the object.
class ScopedUmask {
 public:
  // umask sets the new mask and returns the previous one in a single call. The mask belongs to the
  // whole process, so it has to be put back for the tests that follow.
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

TEST(BookFile, EmptyBookIsAnEmptyFile) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // A null array is fine with a count of 0.
  EXPECT_EQ(book::write_book(dir.path().c_str(), BOOK, nullptr, 0), BookWriteResult::OK);
  EXPECT_EQ(dir.entries(), ONLY_THE_BOOK);
  EXPECT_EQ(read_file(dir.file(BOOK)), "");
}

TEST(BookFile, WritesRecordsInBufferOrderOverAnExistingBook) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // Longer than the new book, so a book written in place without truncation would keep a tail.
  write_file(dir.file(BOOK), std::string(100, 'x'));
  // Two records share a key and differ in move code, and each must be written, in the order given.
  const Cell cells[] = {{0x01020304, 7, 0x2337}, {0x01020304, 9, 0x2338}, {0xa0b0c0d0, 1, 0x1501}};
  EXPECT_EQ(book::write_book(dir.path().c_str(), BOOK, cells, 3), BookWriteResult::OK);
  EXPECT_EQ(dir.entries(), ONLY_THE_BOOK);
  EXPECT_EQ(read_file(dir.file(BOOK)), std::string("\x04\x03\x02\x01\x37\x23"
                                                   "\x04\x03\x02\x01\x38\x23"
                                                   "\xd0\xc0\xb0\xa0\x01\x15",
                                                   18));
}

TEST(BookFile, ModeOfANewBookFollowsTheUmask) {
  struct Case {
    mode_t mask;
    mode_t mode;
  };
  // The expected mode is 0666 without the bits of the mask: 0666 less 022 is 0644.
  const Case CASES[] = {{022, 0644}, {077, 0600}, {002, 0664}, {0, 0666}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << c.mask);
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // A book that replaces another keeps that one's mode instead (book_output_test.cpp).
    BookWriteResult result;
    {
      // The inner scope ends right after the write, so the mask is restored before an assertion
      // can leave the test.
      ScopedUmask mask(c.mask);
      result = book::write_book(dir.path().c_str(), BOOK, nullptr, 0);
    }
    ASSERT_EQ(result, BookWriteResult::OK);
    struct stat st {};
    ASSERT_EQ(stat(dir.file(BOOK).c_str(), &st), 0);
    // st_mode also holds the file type, which 07777 masks off.
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
}

TEST(BookFile, MissingDirectoryCannotBeCreatedIn) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string missing = dir.file("missing");
  const Cell cell{1, 2, 3};
  EXPECT_EQ(book::write_book(missing.c_str(), BOOK, &cell, 1), BookWriteResult::CANNOT_CREATE);
  EXPECT_TRUE(dir.entries().empty());
}

TEST(BookFile, ReadOnlyDirectoryKeepsItsEarlierBook) {
  // Root may write to a directory whatever its mode, so the failure this test relies on would not
  // happen.
  if (geteuid() == 0) GTEST_SKIP() << "needs a user other than root";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  write_file(dir.file(BOOK), "earlier book");
  // Only the directory is closed to writing; the book file in it stays writable. Writing in place
  // would therefore succeed and change its contents, which the last check would catch.
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  const Cell cell{1, 2, 3};
  EXPECT_EQ(book::write_book(dir.path().c_str(), BOOK, &cell, 1), BookWriteResult::CANNOT_CREATE);
  EXPECT_EQ(dir.entries(), ONLY_THE_BOOK);
  EXPECT_EQ(read_file(dir.file(BOOK)), "earlier book");
}

TEST(BookFile, FailedWriteKeepsTheEarlierBookAndLeavesNoTemporaryFile) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  write_file(dir.file(BOOK), "earlier book");
  std::vector<Cell> cells(1000, Cell{0x11223344, 2, 0x2337});
  // The file size limit applies to the child only; it makes the flush of 6000 bytes fail.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default SIGXFSZ kills the process that passes its limit. Ignored, it lets the write fail
    // with an error that write_book can return.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit is lowered; the hard one keeps the value just read.
    limit.rlim_cur = 64;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
    // The result travels to the parent as the exit status. _exit ends the child at once, so it
    // neither goes on with the test nor runs ~TempDir, which would remove the directory before the
    // parent looks at it.
    _exit(int(book::write_book(dir.path().c_str(), BOOK, cells.data(), uint32_t(cells.size()))));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit status has a meaning only if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), int(BookWriteResult::CANNOT_WRITE));
  EXPECT_EQ(dir.entries(), ONLY_THE_BOOK);
  EXPECT_EQ(read_file(dir.file(BOOK)), "earlier book");
}

TEST(BookFile, FailedRenameLeavesNoTemporaryFile) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // A non-empty directory under the book's name cannot be renamed over.
  ASSERT_TRUE(fs::create_directory(dir.file(BOOK)));
  write_file(dir.file(BOOK) + "/inside", "x");
  const Cell cell{1, 2, 3};
  // CANNOT_WRITE rather than CANNOT_CREATE, because the directory accepts new files and only the
  // last step fails.
  EXPECT_EQ(book::write_book(dir.path().c_str(), BOOK, &cell, 1), BookWriteResult::CANNOT_WRITE);
  EXPECT_EQ(dir.entries(), ONLY_THE_BOOK);
}

// Sets the file's modification time an hour back, before this process started.
void make_old(const std::string& path) {
  // The first time is that of access, the second that of modification. AT_SYMLINK_NOFOLLOW ages a
  // symbolic link itself instead of its target.
  const timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(BookFile, RemovesOnlyItsOwnStaleTemporaryFilesAfterTheRename) {
  TempDir dir, elsewhere;
  ASSERT_FALSE(dir.path().empty());
  // Left by a killed run: the exact pattern, a regular file, older than this process.
  const std::string stale = ".sbook.morvane.Ab3xY9";
  write_file(dir.file(stale.c_str()), "partial");
  make_old(dir.file(stale.c_str()));
  // Kept: names off the pattern, a directory and a symbolic link on it, and a file of a run
  // that may still be writing (changed after this process started).
  const std::vector<std::string> kept = {
      ".sbook.morvane.Ab3xY",  ".sbook.morvane.Ab3xY9z", ".sbook.morvane.Ab-xY9",
      "sbook.morvane.Ab3xY9",  ".other.morvane.Ab3xY9",  ".sbook.morvane.dir123",
      ".sbook.morvane.lnk123", ".sbook.morvane.new123",
  };
  // The first five are old regular files, so their names alone must save them: a suffix of five or
  // seven characters in place of six, a '-' in it, no leading dot, and another book's name.
  for (size_t i = 0; i < 5; ++i) {
    write_file(dir.file(kept[i].c_str()), "x");
    make_old(dir.file(kept[i].c_str()));
  }
  ASSERT_TRUE(fs::create_directory(dir.file(kept[5].c_str())));
  // Aged like the stale file, so that being a directory is all that sets it apart.
  make_old(dir.file(kept[5].c_str()));
  // The target is an old regular file too, so a check that followed the link would take the link
  // for a stale file.
  write_file(elsewhere.file("target"), "x");
  make_old(elsewhere.file("target"));
  ASSERT_EQ(symlink(elsewhere.file("target").c_str(), dir.file(kept[6].c_str()).c_str()), 0);
  make_old(dir.file(kept[6].c_str()));
  // Not made old: its recent time is the one thing that keeps it.
  write_file(dir.file(kept[7].c_str()), "x");

  const Cell cell{1, 2, 3};
  ASSERT_EQ(book::write_book(dir.path().c_str(), BOOK, &cell, 1), BookWriteResult::OK);
  // The stale name is left out, so the comparison fails if that file survives as well as if a kept
  // one is gone.
  std::vector<std::string> expected = kept;
  expected.push_back(BOOK);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.entries(), expected);
  EXPECT_EQ(read_file(elsewhere.file("target")), "x");
}

TEST(BookFile, SignalDuringTheWriteRemovesTheTemporaryFile) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    write_file(dir.file(BOOK), "earlier book");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Has to come before the write, so that the handlers are in place when the callback raises
      // the signal.
      book::remove_temp_file_on_signals();
      book::write_book_with(dir.path().c_str(), BOOK, [&](std::FILE* f) {
        std::fputs("half a book", f);
        // Pushes the bytes out of the buffer, so the signal arrives with a partly written file on
        // disk.
        std::fflush(f);
        raise(signal_number);
        return true;
      });
      // Reached only if the signal did not end the child; the normal exit then fails the
      // WIFSIGNALED check.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    // The child must die of the very signal it got, so a handler that removed the file and then
    // called exit would not pass.
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_EQ(dir.entries(), ONLY_THE_BOOK);
    EXPECT_EQ(read_file(dir.file(BOOK)), "earlier book");
  }
}

}  // namespace
