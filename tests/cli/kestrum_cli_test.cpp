// SPDX-License-Identifier: MIT
// End-to-end tests: the real kestrum binary in a temporary directory, its standard output (with
// the timing-dependent progress lines taken out), exit status and book bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "book/output/book_format.h"
#include "chess/position.h"
#include "cli/earlier_books.h"
#include "cli/run_binary.h"

namespace {

using testing_support::read_file;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::without_progress;

// What a run prints before it reads. Tests compare it as the start of the whole output, and its
// absence shows that a run was refused early.
const std::string HEAD =
    "    Morvane IX\n"
    "    creating opening book\n"
    "-----------------------------\n"
    "   games positions buffer%\n"
    "-----------------------------\n";

// Writes bytes as lower-case hex digits in file order, so numbers stored low byte first read
// reversed: the move code 0x2337 appears as 3723.
std::string hex(const std::string& bytes) {
  std::string text;
  char digits[3];
  // unsigned char keeps a byte of 0x80 or more positive. As a signed char, 0xce would be widened
  // to ffffffce, and the three-byte buffer would cut that to "ff".
  for (const unsigned char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", c);
    text += digits;
  }
  return text;
}

// Builds the closing reports of a run. cells and percent describe the buffer after the last merge.
// After the pruning the usage equals the moves kept, and its percentage is written as 0, so the
// helper fits runs whose final moves fill less than 1% of the buffer.
std::string final_reports(int positions, int games, int cells, int percent, int threshold,
                          int moves) {
  char text[512];
  std::snprintf(text, sizeof text,
                "end of file, parsed %i positions in %i games\n"
                "\nsorting buffer ............ done\n"
                "compressing buffer ........ done, buffer usage=%i (%i%%)\n"
                "selecting moves ........... done\n"
                "deleting moves (val<=%i) ... done, buffer usage=%i (%i%%)\n"
                "there is %i moves in the opening book\n",
                positions, games, cells, percent, threshold, moves, 0, moves);
  return text;
}

// args and prefix are shell text: quotes, redirections and variable settings in them take effect.
// prefix stands before the program's name.
RunResult run_kestrum(const TempDir& dir, const std::string& args, const std::string& input,
                      const std::string& prefix = "") {
  return testing_support::run_program(KESTRUM_BIN, dir.path().string(), args, input, prefix);
}

// Writes one game with its result both in the tag and after the moves. The default reader looks
// for a '.' after a game's last move; the dots of the Date tag stop that search before the next
// Result tag, and without them it runs on into the moves.
std::string tagged_game(const char* result, const char* moves, bool with_date = true) {
  std::string text = "[Event \"Club game\"]\n[Site \"Here\"]\n";
  if (with_date) text += "[Date \"2024.01.01\"]\n";
  text += "[Round \"1\"]\n[White \"A\"]\n[Black \"B\"]\n[Result \"";
  text += result;
  text += "\"]\n\n";
  text += moves;
  text += " ";
  text += result;
  text += "\n\n";
  return text;
}

// One line of six plies with each of the three results, ten lines of text a game with the date and
// nine without. Its small totals can be worked out by hand, which is why many tests below use it.
std::string ruy_lopez_trio(bool with_date) {
  const char* moves = "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6";
  return tagged_game("1-0", moves, with_date) + tagged_game("0-1", moves, with_date) +
         tagged_game("1/2-1/2", moves, with_date);
}

TEST(Kestrum, BuildsTheBookOfThreeGamesWithEveryResult) {
  TempDir dir;
  const RunResult run = run_kestrum(dir, "", ruy_lopez_trio(true));
  EXPECT_EQ(run.status, 0);
  // The win scores white's 3 moves, the loss black's 3 and the draw all 6, which makes 12
  // positions in 6 different cells. Each cell has 2 + 1 = 3 points, above the threshold of 2, so
  // all 6 stay.
  EXPECT_EQ(without_progress(run.out), HEAD + final_reports(12, 3, 6, 0, 2, 6));
  // Six records of 6 bytes, a key of 4 and a move code of 2. The exact bytes pin down the keys,
  // the codes and the order of the records together.
  EXPECT_EQ(hex(read_file(dir.file("sbook.morvane"))),
            "ce9617344751dc058a3a3e1adfa1ec6e495ced896d7a3723f453f8dd4155e153aef22e1b");
}

TEST(Kestrum, ExplorerRunsTheProgramInLibKestrumBesideItsOwnFolderNeverOneOnPath) {
  // kestrum copied into bin/ of a folder: the explorer's program of the build folder, on PATH,
  // is not taken; once it is in lib/kestrum of that folder, it builds the database.
  TempDir dir;
  std::filesystem::create_directories(dir.file("bin"));
  // The copy runs from bin/ of the temporary directory, so a search beside the program's own
  // folder leads to lib/kestrum there and not into the build folder.
  std::filesystem::copy_file(KESTRUM_BIN, dir.file("bin/kestrum"));
  // The single quotes protect the folder's name, and $PATH in double quotes is expanded by the
  // shell that starts the run. The folder comes first, so a search of PATH would find the
  // explorer's program at once.
  const std::string on_path = "PATH='" +
                              std::filesystem::path(KESTRUM_EXPLORER_BIN).parent_path().string() +
                              ":'\"$PATH\";";
  const std::string args = "--pgn --explorer db";
  RunResult run = testing_support::run_program(dir.file("bin/kestrum"), dir.path().string(), args,
                                               ruy_lopez_trio(true), on_path);
  EXPECT_EQ(run.status, 1);
  // The message names the one place that was looked at, and the next check shows that no database
  // folder was begun.
  EXPECT_EQ(run.err, "kestrum: --explorer needs the explorer's program " + dir.file("lib") +
                         "/kestrum/kestrum-explorer: No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("db")));
  std::filesystem::create_directories(dir.file("lib/kestrum"));
  // A link is enough for the second run; nothing else changes in the folder, so the program's
  // presence there is what decides.
  std::filesystem::create_symlink(KESTRUM_EXPLORER_BIN, dir.file("lib/kestrum/kestrum-explorer"));
  run = testing_support::run_program(dir.file("bin/kestrum"), dir.path().string(), args,
                                     ruy_lopez_trio(true));
  EXPECT_EQ(run.status, 0) << run.err;
  // rfind with position 0 tests whether the output starts with this text. The explorer counts
  // every move of both sides, so three games of six plies give 18, not the 12 positions that the
  // book scores.
  EXPECT_EQ(run.out.rfind("explorer db: added 3 games, 18 plies", 0), 0u) << run.out;
}

TEST(Kestrum, DotSearchRunsIntoTheNextGameWithoutDateTags) {
  // After black's last move the search for '.' passes the next result tag, so the second game's
  // moves continue the first game's position: only two games start.
  TempDir dir;
  const RunResult run = run_kestrum(dir, "", ruy_lopez_trio(false));
  EXPECT_EQ(run.status, 0);
  // The first game, won by white, scores 3 moves and the drawn third game 6, together 9. White's
  // moves then have 2 + 1 = 3 points and stay; black's have 1 and fall under the threshold, so 3
  // records remain.
  EXPECT_EQ(without_progress(run.out), HEAD + final_reports(9, 2, 6, 0, 2, 3));
  EXPECT_EQ(hex(read_file(dir.file("sbook.morvane"))), "dc058a3a3e1aed896d7a3723e153aef22e1b");
}

TEST(Kestrum, EmptyInputGivesAnEmptyBook) {
  TempDir dir;
  const RunResult run = run_kestrum(dir, "", "");
  EXPECT_EQ(run.status, 0);
  // The empty run still prints every report, with zeros, and leaves an empty file and not a
  // missing one.
  EXPECT_EQ(without_progress(run.out), HEAD + final_reports(0, 0, 0, 0, 2, 0));
  EXPECT_EQ(read_file(dir.file("sbook.morvane")), "");
}

TEST(Kestrum, UnfinishedGameCountsButScoresNothing) {
  TempDir dir;
  const RunResult run = run_kestrum(dir, "", tagged_game("*", "1. e4 e5 2. Nf3"));
  // The game counts as one game, but the result * earns no points, so there are no positions and
  // no cells.
  EXPECT_EQ(without_progress(run.out), HEAD + final_reports(0, 1, 0, 0, 2, 0));
}

TEST(Kestrum, OneWonGameOfOneMoveRecordsTheInitialKeyAndE4) {
  // A single win gives weight 2, which the final threshold of 2 removes; three wins give 6.
  TempDir dir;
  const std::string win = tagged_game("1-0", "1. e4");
  RunResult run = run_kestrum(dir, "", win);
  EXPECT_EQ(without_progress(run.out), HEAD + final_reports(1, 1, 1, 0, 2, 0));
  // The same directory is used again: the first run left an empty book, which this one replaces.
  run = run_kestrum(dir, "", win + win + win);
  EXPECT_EQ(without_progress(run.out), HEAD + final_reports(3, 3, 1, 0, 2, 1));
  // Four bytes of key, then the code of e4, 0x2337, with its low byte first.
  EXPECT_EQ(hex(read_file(dir.file("sbook.morvane"))), "ed896d7a3723");
}

TEST(Kestrum, ReadsOnlyTheFirstSeventyPlies) {
  // The game has 249 plies; white wins, so exactly its first 35 moves are recorded, twice.
  TempDir dir;
  const std::string game = read_file(KESTRUM_TEST_DATA "/game_longer_than_70_plies.pgn");
  const RunResult run = run_kestrum(dir, "", game + game);
  // White's 35 moves in each of the two games give 70 positions in 35 cells. Two wins are worth 4
  // points a move, more than the threshold, so the pruning removes nothing.
  EXPECT_EQ(without_progress(run.out), HEAD + final_reports(70, 2, 35, 0, 2, 35));
  EXPECT_EQ(read_file(dir.file("sbook.morvane")).size(), 35u * book::BOOK_RECORD_SIZE);
}

TEST(Kestrum, SelectionDropsMovesFarBelowTheBest) {
  // In the initial position e4 scores 20 (ten wins), d4 12 (share 60, below 20: dropped) and
  // c4 14 (share 70: kept). Nf3 scores 10 in one more position, alone there, and stays.
  TempDir dir;
  std::string input;
  for (int i = 0; i < 10; ++i) input += tagged_game("1-0", "1. e4");
  for (int i = 0; i < 6; ++i) input += tagged_game("1-0", "1. d4");
  for (int i = 0; i < 7; ++i) input += tagged_game("1-0", "1. c4");
  // Black wins these, so 1. e4 earns nothing from them, which leaves its score at 20; only the
  // reply is scored.
  for (int i = 0; i < 5; ++i) input += tagged_game("0-1", "1. e4 Nf6");
  const RunResult run = run_kestrum(dir, "", input);
  // The 28 games score one move each: 10 + 6 + 7 + 5. They fall into 4 cells, of which d4 is
  // dropped.
  EXPECT_EQ(without_progress(run.out), HEAD + final_reports(28, 28, 4, 0, 2, 3));
  // Records sorted by key, then move code: the initial position's c4 (c2 33 to c4 53: 0x2135)
  // and e4 (0x2337) first, as the initial key is the smaller; then Nf6 after 1. e4.
  const std::string book = read_file(dir.file("sbook.morvane"));
  // Three records of 6 bytes. The size is asserted because substr below throws if its start lies
  // past the end.
  ASSERT_EQ(book.size(), 18u);
  // The move code follows the 4 bytes of key, so the first two codes are at offsets 4 and 10.
  EXPECT_EQ(hex(book.substr(4, 2)) + hex(book.substr(10, 2)), "35213723");
}

// Writes a game in coordinate notation ("e2e4", "e7e8q", castling "e1g1").
std::string coordinates(const chess::Move& m, int side) {
  // Castling is handled first and written as the king's move of two squares, whatever squares the
  // move itself stores.
  if (chess::is_castling(m)) {
    const bool king_side = m.special == chess::CASTLE_KING_SIDE;
    if (side == chess::WHITE) return king_side ? "e1g1" : "e1c1";
    return king_side ? "e8g8" : "e8c8";
  }
  std::string text;
  // Files and ranks count from 0, so file 4 and rank 3 give "e4".
  text += char('a' + chess::square_file(m.from));
  text += char('1' + chess::square_rank(m.from));
  text += char('a' + chess::square_file(m.to));
  text += char('1' + chess::square_rank(m.to));
  // A piece placed that differs from the piece moved means a promotion. The two blanks in front
  // line the letters up with the piece kinds, which makes kind 2 an n and kind 5 a q.
  if (m.placed != m.moved) text += "  nbrqk"[chess::piece_kind(m.placed)];
  return text;
}

// Games won by black whose black moves are all different (key, move code) pairs: each opens with
// a different pair of first moves and then plays random legal moves to 70 plies; a game that
// ends early or repeats a cell of an earlier game is replaced by another.
std::string distinct_black_wins(int games) {
  // The position is set up anew by load_fen for each attempt, so no moves of a rejected game are
  // left in it.
  static chess::Position pos;
  // The seed is fixed, and the standard defines the numbers of mt19937, so every run of the test
  // gets the same games.
  std::mt19937 rng(7);
  std::set<std::pair<uint32_t, uint16_t>> seen;
  std::string text;
  // g moves on only when a game is accepted. A rejected attempt is repeated with the same two
  // first moves but with later random numbers, so it takes another course.
  for (int g = 0; g < games;) {
    pos.load_fen(chess::START_FEN);
    std::string moves;
    // The cells of this attempt stay apart from seen until the game is accepted; otherwise a
    // rejected game would block cells that are not in the text.
    std::set<std::pair<uint32_t, uint16_t>> cells;
    bool ok = true;
    for (int ply = 0; ok && ply < 70; ++ply) {
      chess::Move list[chess::MAX_MOVES];
      const int32_t count = pos.generate_moves(list, chess::MAX_MOVES, pos.in_check());
      // No legal move means mate or stalemate before ply 70. Such a game would give fewer than 35
      // black moves and upset the totals of the test, so it is thrown away.
      if (count == 0) {
        ok = false;
        break;
      }
      int pick = int(rng() % uint32_t(count));
      // Both sides have 20 legal first moves, so g / 20 and g % 20 give each game its own pair:
      // game 45 takes white's move 2 and black's reply 5. That covers 400 games; with more, the
      // pairs would repeat, black's first cell would already be in seen, and the loop would never
      // end.
      if (ply == 0) pick = g / 20 % count;
      if (ply == 1) pick = g % 20 % count;
      const chess::Move m = list[pick];
      // Black wins, so black's moves are the ones that are scored, and only they have to be
      // distinct.
      if (pos.side_to_move == chess::BLACK) {
        const std::pair<uint32_t, uint16_t> cell{pos.key(), book::encode_move(m)};
        // The cell must be new against the earlier games and also within this one, where a
        // repeated position with the same reply would add its points to an existing cell.
        ok = !seen.count(cell) && cells.insert(cell).second;
      } else {
        moves += std::to_string(ply / 2 + 1) + ". ";
      }
      moves += coordinates(m, pos.side_to_move) + " ";
      pos.make_move(m);
    }
    if (!ok) continue;
    // From here on the cells of the accepted game are closed to the games after it.
    seen.insert(cells.begin(), cells.end());
    text += "[Result \"0-1\"]\n\n" + moves + "0-1\n\n";
    ++g;
  }
  return text;
}

TEST(Kestrum, FullBufferIsMergedAndPrunedWhileReading) {
  // 390 games give 13650 distinct cells of weight 2. Each time 1000 are in the buffer it is full
  // of distinct cells: threshold 1 deletes none, threshold 2 all of them. The last 650 remain
  // for the end, where the final threshold 2 + 2 deletes them.
  TempDir dir;
  // The 390 games have 35 scored moves each, 13650 in all: 13 buffers of 1000 cells and a rest of
  // 650.
  const RunResult run = run_kestrum(dir, "1000", distinct_black_wins(390));
  std::string expected = HEAD;
  // One pass for each full buffer. Nothing goes at threshold 1, so the threshold rises to 2 and
  // empties the buffer, which lets the next 1000 cells in.
  for (int i = 0; i < 13; ++i) {
    expected +=
        "\nsorting buffer ............ done\n"
        "compressing buffer ........ done, buffer usage=1000 (100%)\n"
        "deleting moves (val<=1) ... done, buffer usage=1000 (100%)\n"
        "deleting moves (val<=2) ... done, buffer usage=0 (0%)\n";
  }
  expected +=
      "end of file, parsed 13650 positions in 390 games\n"
      "\nsorting buffer ............ done\n"
      "compressing buffer ........ done, buffer usage=650 (65%)\n"
      "selecting moves ........... done\n"
      "deleting moves (val<=4) ... done, buffer usage=0 (0%)\n"
      "there is 0 moves in the opening book\n";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(without_progress(run.out), expected);
}

TEST(Kestrum, OptionONamesTheBook) {
  for (const char* option : {"-o", "--book", "--book="}) {
    SCOPED_TRACE(option);
    TempDir dir;
    std::filesystem::create_directory(dir.file("books"));
    // An option that ends in '=' takes its value joined on, the others after a space.
    const std::string sep = option[std::strlen(option) - 1] == '=' ? "" : " ";
    const RunResult run =
        run_kestrum(dir, option + sep + "books/mine.morvane", ruy_lopez_trio(true));
    EXPECT_EQ(run.status, 0);
    // The whole book of the three games, 6 records of 6 bytes, must stand under the given name,
    // and the default name must stay unused.
    EXPECT_EQ(read_file(dir.file("books/mine.morvane")).size(), 36u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("sbook.morvane")));
  }
}

TEST(Kestrum, ExistingBookIsReplaced) {
  TempDir dir;
  // The file there has to be a book of this program's format, since a run refuses to replace a
  // file of another kind.
  testing_support::write_file(dir.file("sbook.morvane"), testing_support::earlier_own_book());
  const RunResult run = run_kestrum(dir, "", ruy_lopez_trio(true));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_file(dir.file("sbook.morvane")).size(), 36u);
}

TEST(Kestrum, DirectoryThatCannotTakeTheBookIsReportedBeforeReadingAndKeptAsItWas) {
  TempDir taken;
  std::filesystem::create_directory(taken.file("sbook.morvane"));
  const RunResult run = run_kestrum(taken, "--pgn", ruy_lopez_trio(true));
  EXPECT_EQ(run.status, 1);
  // The message is the whole output: no banner comes before it, so the check ran before the
  // reading started.
  EXPECT_EQ(run.out, "cannot write book file sbook.morvane\n");
  EXPECT_TRUE(std::filesystem::is_directory(taken.file("sbook.morvane")));
  EXPECT_EQ(taken.entry_count(), 1);  // no temporary file left by the check
}

TEST(Kestrum, ReadOnlyDirectoryIsReported) {
  // The permission bits set below do not hold root back, so the run would succeed and the test
  // would fail for no reason.
  if (geteuid() == 0) GTEST_SKIP() << "needs a user other than root";
  TempDir dir;
  std::filesystem::permissions(
      dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const RunResult run = run_kestrum(dir, "", ruy_lopez_trio(true));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("cannot create book file sbook.morvane\n"), std::string::npos);
}

TEST(Kestrum, WriteFailureKeepsTheEarlierBookAndLeavesNoTemporaryFile) {
  TempDir dir;
  testing_support::write_file(dir.file("sbook.morvane"), testing_support::earlier_own_book());
  // A file size limit of 0 makes writing the book fail. The system also sends SIGXFSZ, which would
  // kill the program; the trap with an empty action makes it ignored, so the write returns an
  // error that the run can report.
  const RunResult run = run_kestrum(dir, "", ruy_lopez_trio(true), "trap '' XFSZ; ulimit -f 0;");
  EXPECT_EQ(run.status, 1);
  // The failure comes at the very end, so the usual reports are all there before the message.
  EXPECT_EQ(without_progress(run.out),
            HEAD + final_reports(12, 3, 6, 0, 2, 6) + "cannot write book file sbook.morvane\n");
  EXPECT_EQ(read_file(dir.file("sbook.morvane")), testing_support::earlier_own_book());
  // One entry: the earlier book, and no temporary file beside it.
  EXPECT_EQ(dir.entry_count(), 1);
}

TEST(Kestrum, WriteFailureGivesTheSystemsReasonOnStandardError) {
  struct Case {
    const char* name;
    bool remove_directory;  // else a directory stands under the book's name
    const char* report;     // on standard output, as it always was
    const char* reason;     // on standard error
  };
  const Case CASES[] = {
      {"working directory removed", true, "cannot create book file sbook.morvane\n",
       "kestrum: sbook.morvane: No such file or directory\n"},
      {"a directory under the book's name", false, "cannot write book file sbook.morvane\n",
       "kestrum: sbook.morvane: Is a directory\n"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    // The error output goes into a directory of its own, since the working directory may be
    // removed, and a file in it could change the outcome.
    TempDir dir, io;
    const std::string work = dir.file("work");
    std::filesystem::create_directory(work);
    // exec without a command redirects the shell itself, so the program started after it inherits
    // the new standard error.
    std::string prefix = "exec 2>'" + io.file("err") + "';";
    if (c.remove_directory) {
      // The shell removes the directory it stands in. The program then starts in a place without a
      // name, where no file can be created; the && keeps it from starting if the removal failed.
      prefix += "rmdir '" + work + "' &&";
    } else {
      std::filesystem::create_directory(work + "/sbook.morvane");
      // A file inside makes the directory one that a rename could not replace, as it could an
      // empty one.
      testing_support::write_file(work + "/sbook.morvane/inside", "x");
    }
    const RunResult run =
        testing_support::run_program(KESTRUM_BIN, work, "", ruy_lopez_trio(true), prefix);
    EXPECT_EQ(run.status, 1);
    // Said before any input is read.
    EXPECT_EQ(run.out, c.report);
    EXPECT_EQ(read_file(io.file("err")), c.reason);
  }
}

TEST(Kestrum, ReportsThatCannotBeWrittenEndInStatusOneAndTheBookIsStillWritten) {
  // A run with working output supplies the book that the runs below must still write.
  TempDir reference;
  ASSERT_EQ(run_kestrum(reference, "", ruy_lopez_trio(true)).status, 0);
  const std::string book = read_file(reference.file("sbook.morvane"));
  ASSERT_FALSE(book.empty());
  // Writing to /dev/full always fails with "no space left", and >&- starts the program with no
  // standard output at all. Both must end the same way.
  for (const char* redirect : {"exec >/dev/full;", "exec >&-;"}) {
    SCOPED_TRACE(redirect);
    TempDir dir, io;
    const RunResult run = run_kestrum(dir, "", ruy_lopez_trio(true),
                                      std::string(redirect) + "exec 2>'" + io.file("err") + "';");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The book is whole though the status is 1: lost reports count as an error, but they do not
    // cost the user the book.
    EXPECT_EQ(read_file(dir.file("sbook.morvane")), book);
    EXPECT_EQ(read_file(io.file("err")),
              "kestrum: the reports could not be written to standard output\n");
  }
  // Nothing but the book: with standard output closed, no file took its descriptor.
  TempDir dir, io;
  // A newly opened file gets the lowest free descriptor. With standard output closed that could be
  // 1, and the reports would then be written into that file.
  ASSERT_EQ(
      run_kestrum(dir, "", ruy_lopez_trio(true), "exec >&- 2>'" + io.file("err") + "';").status, 1);
  EXPECT_EQ(dir.entry_count(), 1);
}

TEST(Kestrum, ReaderThatWentAwayEndsTheRunWithStatusOneAndTheBookWritten) {
  TempDir reference;
  ASSERT_EQ(run_kestrum(reference, "", ruy_lopez_trio(true)).status, 0);
  TempDir dir, io;
  testing_support::write_file(io.file("games.pgn"), ruy_lopez_trio(true));
  // Gives the raw wait status, which also tells of an end by a signal.
  const int status = testing_support::run_program_with_reader_gone(
      KESTRUM_BIN, dir.path().string(), "", io.file("games.pgn"), io.file("err"));
  // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process; the run
  // has to exit by itself instead, with the book written first.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_file(dir.file("sbook.morvane")), read_file(reference.file("sbook.morvane")));
  EXPECT_EQ(read_file(io.file("err")),
            "kestrum: the reports could not be written to standard output\n");
}

TEST(Kestrum, OutputThatCannotTakeTheBookIsRefusedBeforeReading) {
  struct Case {
    const char* name;
    const char* args;
    const char* input;  // the file in the directory on standard input, or "" for games elsewhere
    const char* out;
    const char* err;
  };
  // The refusals fall into three kinds: something other than a regular file under the name, the
  // run's own input, also when reached through a link or as standard input, and a regular file
  // that is not a book of the format to be written.
  const Case CASES[] = {
      {"a FIFO under the book's name", "", "", "cannot write book file sbook.morvane\n",
       "kestrum: sbook.morvane: not a regular file; it is left as it is\n"},
      {"--polyglot on a unix socket", "--polyglot socket", "", "cannot write book file socket\n",
       "kestrum: socket: not a regular file; it is left as it is\n"},
      {"--polyglot on the input", "--polyglot games.pgn", "games.pgn",
       "cannot write book file games.pgn\n",
       "kestrum: games.pgn: the input is read from this file\n"},
      {"--polyglot on a link to the input", "--polyglot link.bin", "games.pgn",
       "cannot write book file link.bin\n",
       "kestrum: link.bin: the input is read from this file\n"},
      {"the book on standard input", "", "sbook.morvane", "cannot write book file sbook.morvane\n",
       "kestrum: sbook.morvane: the input is read from this file\n"},
      // The user's games, though not the input of this run, are no book to replace.
      {"--polyglot on a PGN file", "--pgn --polyglot games.pgn", "",
       "cannot write book file games.pgn\n",
       "kestrum: games.pgn: the file there is not a polyglot book, and only a book is replaced: "
       "write the book under another name, or move the file away first\n"},
      {"-o on a PGN file", "-o games.pgn", "", "cannot write book file games.pgn\n",
       "kestrum: games.pgn: the file there is not a kestrum book, and only a book is replaced: "
       "write the book under another name, or move the file away first\n"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    TempDir dir, io;
    const std::string games = ruy_lopez_trio(true);
    testing_support::write_file(dir.file("games.pgn"), games);
    // The same games outside the working directory serve as input when the case names none, so
    // that the book's name and the input are then different files.
    testing_support::write_file(io.file("games.pgn"), games);
    ASSERT_EQ(symlink("games.pgn", dir.file("link.bin").c_str()), 0);
    // One case reads the book itself, which then must be a real book file. In the others a FIFO
    // stands under the default name, so the cases that write elsewhere also show that it is left
    // alone.
    if (std::string(c.input) == "sbook.morvane") {
      testing_support::write_file(dir.file("sbook.morvane"), testing_support::earlier_own_book());
    } else {
      ASSERT_EQ(mkfifo(dir.file("sbook.morvane").c_str(), 0644), 0);
    }
    ASSERT_TRUE(testing_support::make_unix_socket(dir.file("socket")));
    const std::string input = *c.input ? dir.file(c.input) : io.file("games.pgn");
    const RunResult run =
        testing_support::run_program_on_file(KESTRUM_BIN, dir.path().string(), c.args, input);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);  // said before the banner, before any input is read
    EXPECT_EQ(run.err, c.err);
    // Whatever was refused must still be there unchanged: the games by their bytes, the link, the
    // FIFO and the socket by their kind.
    EXPECT_EQ(read_file(dir.file("games.pgn")), games);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.bin")));
    if (std::string(c.input) != "sbook.morvane") {
      EXPECT_TRUE(std::filesystem::is_fifo(dir.file("sbook.morvane")));
    }
    EXPECT_TRUE(std::filesystem::is_socket(dir.file("socket")));
  }
}

// A book of the format that the file name's run writes.
std::string earlier_book(const std::string& name) {
  // A run replaces a book of its own format only, so the file put there has to match what that run
  // would write.
  return name == "sbook.morvane" ? testing_support::earlier_own_book()
                                 : testing_support::earlier_polyglot_book();
}

TEST(Kestrum, RunThatScoredNoMoveLeavesAnExistingBookAsItWas) {
  struct Case {
    const char* args;
    const char* book;
    std::string input;
  };
  // No move is scored when the input is empty, and equally when its only game has the result *;
  // both must keep the book.
  const Case CASES[] = {
      {"", "sbook.morvane", ""},
      {"", "sbook.morvane", tagged_game("*", "1. e4 e5")},
      {"--pgn --polyglot book.bin", "book.bin", ""},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(std::string(c.args) + ": " + c.input);
    TempDir dir;
    testing_support::write_file(dir.file(c.book), earlier_book(c.book));
    const RunResult run = run_kestrum(dir, c.args, c.input);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(dir.file(c.book)), earlier_book(c.book));
    EXPECT_EQ(dir.entry_count(), 1);
    // The reports stay as they are; the note comes last.
    EXPECT_NE(without_progress(run.out).find("there is 0 moves in the opening book\n"),
              std::string::npos);
    const std::string note =
        std::string("kestrum: no move was scored, so ") + c.book + " is left as it was\n";
    // The sizes are unsigned, so without this check a shorter output would make the subtraction
    // below wrap around.
    ASSERT_GE(run.err.size(), note.size());
    EXPECT_EQ(run.err.substr(run.err.size() - note.size()), note);
  }
  // With no book there, an empty run writes the empty book, as it always did
  // (EmptyInputGivesAnEmptyBook); and a run that scored moves replaces the book even when
  // pruning leaves it empty.
  TempDir dir;
  testing_support::write_file(dir.file("sbook.morvane"), testing_support::earlier_own_book());
  // One win gives e4 2 points, which the final threshold of 2 removes. A move was scored all the
  // same, so the empty book replaces the earlier one with status 0.
  const RunResult run = run_kestrum(dir, "", tagged_game("1-0", "1. e4"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_file(dir.file("sbook.morvane")), "");
}

TEST(Kestrum, BookThroughASymbolicLinkReplacesItsTargetAndKeepsItsMode) {
  TempDir dir;
  const std::string books = dir.file("books");
  std::filesystem::create_directory(books);
  testing_support::write_file(books + "/main.morvane", testing_support::earlier_own_book());
  // A mode that is unlike the usual default, so that a new file put in place of the target without
  // copying the mode would show.
  ASSERT_EQ(chmod((books + "/main.morvane").c_str(), 0640), 0);
  // The link's target is relative and in another folder, so the new book has to be put into
  // books/, not beside the link.
  ASSERT_EQ(symlink("books/main.morvane", dir.file("sbook.morvane").c_str()), 0);
  const RunResult run = run_kestrum(dir, "", ruy_lopez_trio(true));
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("sbook.morvane")));
  EXPECT_EQ(read_file(books + "/main.morvane").size(), 36u);
  struct stat st {};
  ASSERT_EQ(stat((books + "/main.morvane").c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits with the set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The folder and the link: no temporary file is left in the working directory.
  EXPECT_EQ(dir.entry_count(), 2);
}

// A run that starts while another writes its book must leave that run's temporary file alone,
// however old: the first run is held in the sync of its book until the second has finished.
TEST(Kestrum, RunStartedWhileAnotherWritesItsBookLeavesThatRunsTemporaryFile) {
#ifdef KESTRUM_SANITIZED
  GTEST_SKIP() << "the address sanitizer's runtime must come first, before a preloaded library";
#endif
  // io holds the files by which the test and the held run signal each other, outside dir, where
  // the entries are counted at the end.
  TempDir dir, io, first_book, second_book;
  const std::string first_games = ruy_lopez_trio(true);
  // Two wins are worth 4 points already; the runs below double the text to 8. The opening move
  // differs from that of the first games, so the two books cannot be equal.
  const std::string second_games = tagged_game("1-0", "1. d4") + tagged_game("1-0", "1. d4");
  ASSERT_EQ(run_kestrum(first_book, "", first_games).status, 0);
  ASSERT_EQ(run_kestrum(second_book, "", second_games + second_games).status, 0);
  RunResult first;
  // The held run blocks its caller, so it gets a thread of its own. It writes to first, which must
  // not be read before the join.
  std::thread held([&] {
    first = run_kestrum(dir, "", first_games,
                        "export KESTRUM_SYNC_PAUSE='" + io.path().string() + "' LD_PRELOAD='" +
                            KESTRUM_SYNC_TRACE_LIB "';");
  });
  bool paused = false;
  // Waits for the file paused for at most 6000 steps of 10 ms, about a minute, so a run that never
  // reaches its sync fails the test and does not hang it.
  for (int i = 0; i < 6000 && !(paused = std::filesystem::exists(io.file("paused"))); ++i) {
    usleep(10000);
  }
  // Started only while the first run is held; its temporary file is then in dir, which is the
  // state under test.
  const RunResult second = paused ? run_kestrum(dir, "", second_games + second_games) : RunResult{};
  // Written even if the pause was never seen, so that a run held late is let go and the join can
  // return.
  testing_support::write_file(io.file("resume"), "");
  // The join must come before the assertions. An ASSERT that fails returns from the test, and
  // destroying a thread that is still joinable ends the whole program.
  held.join();
  ASSERT_TRUE(paused);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  // The first run renamed last.
  EXPECT_EQ(read_file(dir.file("sbook.morvane")), read_file(first_book.file("sbook.morvane")));
  // Shows that the two books differ, without which the check before it could not tell which run
  // came last.
  EXPECT_NE(read_file(dir.file("sbook.morvane")), read_file(second_book.file("sbook.morvane")));
  EXPECT_EQ(dir.entry_count(), 1);
}

// A power loss right after the rename must find the new book whole under its name: the file is
// on disk before the rename, and the rename after the directory is synced.
TEST(Kestrum, BookIsSyncedBeforeTheRenameAndItsDirectoryAfter) {
#ifdef KESTRUM_SANITIZED
  GTEST_SKIP() << "the address sanitizer's runtime must come first, before a preloaded library";
#endif
  TempDir dir, io;
  // The trace is kept out of dir, whose own sync and entries are what the test looks at.
  const std::string trace = io.file("trace");
  const RunResult run = run_kestrum(
      dir, "", ruy_lopez_trio(true),
      "export KESTRUM_SYNC_TRACE='" + trace + "' LD_PRELOAD='" KESTRUM_SYNC_TRACE_LIB "';");
  ASSERT_EQ(run.status, 0);
  const std::string lines = read_file(trace);
  // The sync lines are expected with resolved paths, while the temporary directory may be reached
  // through a link, so its path is resolved before the comparison.
  const std::string real_dir = std::filesystem::canonical(dir.path()).string();
  // The temporary file's name begins with a dot and the book's name; what follows varies, so only
  // the beginning is looked for.
  const size_t temp_sync = lines.find("fsync " + real_dir + "/.sbook.morvane.");
  const size_t rename = lines.find("rename ./.sbook.morvane.");
  // The newline ends the path here, so this finds the sync of the directory itself and not that of
  // a file in it.
  const size_t dir_sync = lines.find("fsync " + real_dir + "\n");
  ASSERT_NE(temp_sync, std::string::npos) << lines;
  ASSERT_NE(rename, std::string::npos) << lines;
  ASSERT_NE(dir_sync, std::string::npos) << lines;
  EXPECT_LT(temp_sync, rename) << lines;
  EXPECT_LT(rename, dir_sync) << lines;
  // The search starts at the rename, so the book's name must be the target of that rename or of a
  // later one.
  EXPECT_NE(lines.find(" ./sbook.morvane\n", rename), std::string::npos) << lines;
}

// Four games: a dotted tag after the Result tag, a comment, an illegal move, a set-up position.
const char* const LOSSES =
    "[Event \"a\"]\n[Date \"2024.01.01\"]\n[Result \"1-0\"]\n[UTCDate \"2024.01.01\"]\n\n"
    "1. e4 e5 2. Nf3 1-0\n\n"
    "[Event \"b\"]\n[Date \"2024.01.02\"]\n[Result \"0-1\"]\n\n1. e4 {best} e5 2. Nf3 Nc6 0-1\n\n"
    "[Event \"c\"]\n[Date \"2024.01.03\"]\n[Result \"1/2-1/2\"]\n\n1. e4 e5 2. Ke3 1/2-1/2\n\n"
    "[Event \"d\"]\n[SetUp \"1\"]\n[FEN \"8/8/8/8/8/8/8/K6k w - - 0 1\"]\n[Result \"*\"]\n\n"
    "1. Kb1 *\n";

// The text with a comment opened before its first "2. Nf3" and never closed.
std::string with_unclosed_comment(std::string text) {
  // The text must contain "2. Nf3": insert throws if find returns npos. text is a copy, so the
  // caller's string stays as it is.
  return text.insert(text.find("2. Nf3"), "{ unclosed ");
}

// Two games of other variants, a Chess960 game from its FEN, and a game of standard chess.
const char* const VARIANTS =
    "[Event \"a\"]\n[Variant \"Atomic\"]\n[Result \"1-0\"]\n\n1. e4 e5 1-0\n\n"
    "[Event \"b\"]\n[Variant \"Chess960\"]\n[FEN \"8/8/8/8/8/8/8/K6k w - - 0 1\"]\n[Result "
    "\"*\"]\n\n"
    "1. Kb1 *\n\n"
    "[Event \"c\"]\n[Variant \"Crazyhouse\"]\n[Result \"0-1\"]\n\n1. d4 0-1\n\n"
    "[Event \"d\"]\n[Variant \"Standard\"]\n[Result \"1-0\"]\n\n1. c4 1-0\n";

// Each game takes seven lines and holds the SetUp and FEN tags of a position with two kings, which
// the --pgn reader passes over.
std::string set_up_games(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "[Event \"d\"]\n[SetUp \"1\"]\n[FEN \"8/8/8/8/8/8/8/K6k w - - 0 1\"]\n";
    text += "[Result \"*\"]\n\n1. Kb1 *\n\n";
  }
  return text;
}

TEST(Kestrum, NoteOnStandardErrorSaysWhatWasLost) {
  struct Case {
    const char* args;
    std::string input;
    std::string err;
  };
  const Case CASES[] = {
      {"", ruy_lopez_trio(true), ""},
      {"--pgn", ruy_lopez_trio(true), ""},
      {"", LOSSES,
       "kestrum: 4 of 4 games ended before ply 70 at text that this reader cannot follow:\n"
       "          1  at a comment                                first: game 2, line 12, "
       "\"{best}\"\n"
       "          1  at the text of a tag                        first: game 1, line 4, "
       "\"01.01\"]\"\n"
       "          2  at a token that names no legal move         first: game 3, line 18, "
       "\"Ke3\"\n"
       "kestrum: their later moves are not in the book; for ordinary PGN files, read them with "
       "--pgn\n"},
      {"--pgn", LOSSES,
       "kestrum: 1 of 3 games ended before ply 70 at a move that is not legal (their earlier "
       "moves count):\n"
       "          1  at a token that names no legal move         first: game 3, line 18, "
       "\"Ke3\"\n"
       "kestrum: 1 game from a set-up position passed over (first: line 20, its SetUp tag)\n"},
      {"--explain", tagged_game("1-0", "1. e4 e5 2. Nf3"),
       "kestrum: how the 1 games ended (default reader):\n"
       "          1  at the result marker\n          0  at ply 70\n"
       "          0  at the end of the input\n          0  at a comment\n"
       "          0  at a variation\n          0  at an annotation ($n, !, ?)\n"
       "          0  at a black move number (12...)\n          0  at the text of a tag\n"
       "          0  at the CR of a CR LF after a move number\n"
       "          0  at a token that names no legal move\n"},
      // Set-up games to the end, more of them than the input still holds when they are counted.
      {"--pgn", ruy_lopez_trio(true) + set_up_games(400),
       "kestrum: 400 games from a set-up position passed over (first: line 31, its SetUp tag)\n"},
      {"", "", "kestrum: the input held no game (no Result tag)\n"},
      {"--pgn", "1. e4 e5 1-0\n",
       "kestrum: the input held no game of standard chess from the initial position\n"},
      // A comment never closed swallows the games after it, as pgn-extract reads it: told.
      {"--pgn", with_unclosed_comment(ruy_lopez_trio(true)),
       "kestrum: the comment opened at line 9 is never closed: it runs to the end of the input, "
       "over 2 tag sections whose games are not read\n"},
      // Games of other variants are passed over like set-up games, Chess960 with a FEN among
      // the set-up games.
      {"--pgn", VARIANTS,
       "kestrum: 1 game from a set-up position passed over (first: line 7, its FEN tag)\n"
       "kestrum: 2 games of a variant, not standard chess, passed over (first: line 1, Variant "
       "\"Atomic\")\n"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(std::string(c.args) + ": " + c.input);
    TempDir dir;
    const RunResult run = run_kestrum(dir, c.args, c.input);
    EXPECT_EQ(run.status, 0);
    // The whole of standard error is compared, so a case with an empty text also proves that a
    // harmless run says nothing.
    EXPECT_EQ(run.err, c.err);
  }
  // Standard output and the book stay those of a run that says nothing.
  TempDir quiet, noted;
  // The arguments are shell text, so this redirection is carried out by the shell and does not
  // reach the program.
  const RunResult plain = run_kestrum(quiet, "2>/dev/null", LOSSES);
  const RunResult explained = run_kestrum(noted, "--explain", LOSSES);
  EXPECT_EQ(without_progress(plain.out), without_progress(explained.out));
  EXPECT_EQ(read_file(quiet.file("sbook.morvane")), read_file(noted.file("sbook.morvane")));
}

TEST(Kestrum, NoteSaysWhichBufferKeepsEveryMove) {
  // The note gives the whole command again, the size in place of the one given (or after the
  // name), each word as a shell reads it back, and the memory of that buffer (and its spare
  // array, as large as a buffer of at most 20 MiB).
  const std::string input = read_file(KESTRUM_TEST_DATA "/../../examples/engine-300.pgn");
  struct Case {
    const char* args;
    const char* command;
  };
  // The second column is the command that the note must print: the size is replaced where it
  // stood, and a word with a blank in it gets its quotes back.
  const Case CASES[] = {
      {"1000", "kestrum 11777"},
      {"--explain 1000 -", "kestrum --explain 11777 -"},
      {"--pgn 1000 --tag 'Event~Engine game'", "kestrum --pgn 11777 --tag 'Event~Engine game'"},
      {"--pgn --memory 1M 1000", "kestrum --pgn --memory 1M 11777"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.args);
    TempDir dir;
    const RunResult run = run_kestrum(dir, c.args, input);
    EXPECT_EQ(run.status, 0);
    // The advised size is one more than the 11776 cells recorded, so the buffer never becomes
    // full. At 8 bytes a cell 11777 cells take 92 KiB, and the spare array of the same size makes
    // it 184 KiB.
    const std::string note =
        "kestrum: the buffer of 1000 cells filled up, and pruning dropped moves of up to 2 points "
        "while reading; 11776 cells were recorded, so a buffer of 11777 cells (184 KiB) keeps "
        "them all:\n    " +
        std::string(c.command) + "\n";
    ASSERT_GE(run.err.size(), note.size()) << run.err;
    // Compares the end of the error output, where this note comes last; other notes may stand
    // before it.
    EXPECT_EQ(run.err.substr(run.err.size() - note.size()), note);
  }
  TempDir roomy;
  // Follows the advice: with the size the note gives, the run has nothing to say.
  EXPECT_EQ(run_kestrum(roomy, "11777", input).err, "");
}

TEST(Kestrum, PgnRunWithoutASizeGetsABufferForItsInputWithinTheMemoryCap) {
  // 20,000,000 cells unsaid, for a file and a pipe alike; a cap below it is said.
  const std::string input = read_file(KESTRUM_TEST_DATA "/../../examples/engine-300.pgn");
  struct Case {
    const char* args;
    const char* err;
    const char* usage;  // the buffer usage of the last merge
  };
  // A cap of 1 MiB leaves 65536 cells: 512 KiB for the buffer at 8 bytes a cell, and as much for
  // the spare array. The percentages are cut off, not rounded: 11124 of 65536 cells is 16.97% and
  // prints as 16. With 5000 cells the buffer fills and is pruned, so 3304 cells are left at the
  // last merge.
  const Case CASES[] = {
      {"--pgn", "", "compressing buffer ........ done, buffer usage=11124 (0%)"},
      {"--pgn --memory 1M",
       "kestrum: the buffer holds 65536 cells (1.0 MiB), the most that the memory cap of 1.0 MiB "
       "allows (--memory), for about 221 KiB of PGN\n",
       "compressing buffer ........ done, buffer usage=11124 (16%)"},
      {"--pgn --memory=2G 5000", "",
       "compressing buffer ........ done, buffer usage=3304 (66%)"},  // a size keeps its meaning
      {"5000", "", "compressing buffer ........ done, buffer usage=3304 (66%)"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.args);
    TempDir dir;
    const RunResult run = run_kestrum(dir, c.args, input);
    EXPECT_EQ(run.status, 0);
    // Cuts off the note on a filled buffer, which the cases with 5000 cells also cause. Without
    // that note find returns npos, and the whole text is compared.
    EXPECT_EQ(run.err.substr(0, run.err.find("kestrum: the buffer of")), c.err);
    EXPECT_NE(run.out.find(c.usage), std::string::npos) << run.out;
  }
}

TEST(Kestrum, CommandLineCases) {
  // The complete help text, compared to the byte below, so any change to an option's description
  // has to be made here as well.
  const std::string usage =
      "Usage: kestrum [options] [buffer size in cells] [FILE ...]\n"
      "Builds the opening book sbook.morvane (or a polyglot book) from the PGN games of\n"
      "the FILEs, in order, else of standard input. - is standard input; a folder, its\n"
      "*.pgn and *.pgn.* files; gzip, bzip2, xz or zstd compressed or not. -- ends the\n"
      "options; ./NAME is a file named by digits.\n"
      "\n"
      "The buffer size is optional: at least 1000 cells of 8 bytes (16 with --polyglot,\n"
      "--min-games or --min-score, 24 with --polyglot --keep-all), 800000 by default;\n"
      "with --pgn, 20000000 or as many as a larger input needs, within --memory. A buffer\n"
      "that holds every cell gives the most accurate book; when one fills, a note on\n"
      "standard error gives the command with the size that keeps them all.\n"
      "\n"
      "  --pgn      reads standard PGN: games by their tag sections, main line only\n"
      "  --explain  prints how every game ended, on standard error\n"
      "  --polyglot FILE\n"
      "             writes FILE as a polyglot book (.bin) instead of sbook.morvane;\n"
      "             one cell is then 16 bytes\n"
      "  --explorer DIR\n"
      "             builds the opening explorer database DIR from the games, or\n"
      "             adds them to it: every move of both sides to --max-ply (50\n"
      "             here), with results, ratings, dates (implies --pgn)\n"
      "  --force    with --explorer: adds files that were added before\n"
      "  --first-id N\n"
      "             with --explorer: numbers the games added from N, for a\n"
      "             database of months built on several machines and joined\n"
      "  -o FILE    writes the book to FILE instead of sbook.morvane\n"
      "  --book FILE\n"
      "             the same as -o FILE\n"
      "  -r         reads the folders in a folder FILE too\n"
      "  --quiet    prints only errors and notes\n"
      "  --threads N\n"
      "             reads with N threads, 1 to 64, at most one a CPU it may run on\n"
      "             (default: one a CPU, or KESTRUM_THREADS); the book is the same\n"
      "  --memory SIZE\n"
      "             with --pgn and no buffer size: the buffer, sized to the input,\n"
      "             takes at most SIZE (4G, 512M; default a quarter of the memory)\n"
      "  --version  prints the version and exits\n"
      "  --min-elo N\n"
      "             WhiteElo and BlackElo are both numbers of N or more (--pgn)\n"
      "  --max-elo N\n"
      "             WhiteElo and BlackElo are both numbers of N or less (--pgn)\n"
      "  --speed LIST\n"
      "             the speed of TimeControl is in LIST, such as blitz,rapid:\n"
      "             ultrabullet, bullet, blitz, rapid or classical, by base +\n"
      "             40 x increment under 30, 180, 480, 1500 s or more; or\n"
      "             correspondence (\"-\" or days) (--pgn)\n"
      "  --since DATE\n"
      "             UTCDate, else Date, is DATE or later: YYYY, YYYY.MM or\n"
      "             YYYY.MM.DD (--pgn)\n"
      "  --until DATE\n"
      "             the date is DATE or earlier (--pgn)\n"
      "  --player NAME\n"
      "             White or Black is NAME, without case, accents or punctuation,\n"
      "             or its surname alone (\"Caruana\" for \"Caruana, Fabiano\");\n"
      "             only NAME's moves are scored (--pgn)\n"
      "  --color COLOUR\n"
      "             NAME has the colour COLOUR, white or black (--pgn)\n"
      "  --tag 'NAME OP VALUE'\n"
      "             the tag NAME holds: OP is = != < <= > >= (numbers as\n"
      "             numbers, else as text) or ~ (contains); repeatable (--pgn)\n"
      "  --repertoire\n"
      "             with --player: the opponents' replies are kept too, as played,\n"
      "             a move weighing its games, so that the book is a tree (--pgn)\n"
      "  --no-bots  neither WhiteTitle nor BlackTitle is BOT (--pgn)\n"
      "  --max-ply N\n"
      "             reads N plies of each game instead of 70, 1 to 1000 (--pgn)\n"
      "  --only-white\n"
      "             scores white's moves only (--pgn)\n"
      "  --only-black\n"
      "             scores black's moves only (--pgn)\n"
      "  --weight score|games\n"
      "             score: a move earns 2 a win, 1 a draw (the default);\n"
      "             games: 1 for every game in which it was played, whatever\n"
      "             the result (--pgn)\n"
      "  --min-games N\n"
      "             keeps a move only if it was played in N games in its position,\n"
      "             any result; one cell is then 16 bytes (--pgn)\n"
      "  --min-score X\n"
      "             keeps a move only if its points are at least X times 2 a game\n"
      "             in which it was played, 0 to 1; one cell is then 16 bytes\n"
      "             (--pgn)\n"
      "  --uniform  gives every move kept the weight 1 (--pgn)\n"
      "  --keep-all\n"
      "             keeps every move: no selection of moves and no last pruning\n"
      "             (merges of a full buffer still prune); with --polyglot, moves\n"
      "             of equal weight in the order first met, one cell 24 bytes (--pgn)\n"
      "  -h, --help prints this text\n"
      "An option's value may follow it after '=': --max-ply=20.\n"
      "\n"
      "Environment: KESTRUM_THREADS=N reads with N threads, as --threads N does.\n"
      "Exit status: 0 the book was written (or --help, --version); 1 an input cannot be\n"
      "read, the buffer cannot be allocated, the book cannot be written (a file that is\n"
      "no book is never replaced), or no move was scored and a book is already there;\n"
      "2 a bad command line or KESTRUM_THREADS.\n";
  // A bad command line says what is wrong and where the options are on standard error, and
  // nothing more; a buffer size too small also prints its two-line usage on standard output. The
  // notes of an accepted command line (err nullptr) are checked elsewhere.
  struct Case {
    const char* args;
    int status;
    // True if the run ends before any banner and book: standard output then holds the help, the
    // short usage or nothing. Such a case must give an err, since the check below builds a string
    // from it.
    bool usage_only;
    const char* err;
  };
  // A word of digits is a buffer size and a word with other characters is a file name, so "999" is
  // a size that is too small while "12abc" and "20M" are files that do not exist. After -- even
  // 1000 is a file. Errors in the command line give status 2, input that cannot be opened gives 1,
  // and -h wins over the other words around it.
  const Case CASES[] = {
      {"999", 2, true, "kestrum: buffer size 999 is below the smallest, 1000\n"},
      {"abc", 1, false, "kestrum: abc: No such file or directory\n"},
      {"12abc", 1, false,
       "kestrum: 12abc: No such file or directory (a buffer size is digits only)\n"},
      {"0", 2, true, "kestrum: buffer size 0 is below the smallest, 1000\n"},
      {"-5", 2, true, "kestrum: bad buffer size -5: a number of cells, digits only\n"},
      {"-5000", 2, true, "kestrum: bad buffer size -5000: a number of cells, digits only\n"},
      {"20M", 1, false, "kestrum: 20M: No such file or directory (a buffer size is digits only)\n"},
      {"1000 2000", 2, true,
       "kestrum: a second buffer size, 2000: only one is taken (write ./2000 for a file of that "
       "name)\n"},
      {"-- 1000", 1, false,
       "kestrum: 1000: No such file or directory (a buffer size is digits only)\n"},
      {"--bogus", 2, true, "kestrum: unknown option --bogus\n"},
      {"--pgnn", 2, true, "kestrum: unknown option --pgnn; did you mean --pgn?\n"},
      {"--pgn --mx-ply 20", 2, true, "kestrum: unknown option --mx-ply; did you mean --max-ply?\n"},
      {"--pgn --keep", 2, true, "kestrum: unknown option --keep; did you mean --keep-all?\n"},
      {"--quite", 2, true, "kestrum: unknown option --quite; did you mean --quiet?\n"},
      {"--thread=2", 2, true, "kestrum: unknown option --thread; did you mean --threads?\n"},
      {"--pgn --max-ply=20 --min-elo=2000 --threads=2", 0, false, nullptr},
      {"--pgn=yes", 2, true, "kestrum: --pgn takes no value, not \"yes\"\n"},
      {"--pgn --max-ply=", 2, true,
       "kestrum: --max-ply needs a number of plies from 1 to 1000, not \"\"\n"},
      {"--threads 0", 2, true,
       "kestrum: --threads needs a number of threads from 1 to 64, not \"0\"\n"},
      {"--threads 65", 2, true,
       "kestrum: --threads needs a number of threads from 1 to 64, not \"65\"\n"},
      {"--threads 1", 0, false, nullptr},
      {"-o a.morvane --polyglot b.bin", 2, true, "kestrum: -o and --polyglot exclude each other\n"},
      {"-o a.morvane --book b.morvane", 2, true, "kestrum: --book is given twice\n"},
      {"-o 5000", 2, true,
       "kestrum: -o needs a file name, not the buffer size 5000 (write ./5000 for a file of that "
       "name)\n"},
      {"--memory 4G", 2, true,
       "kestrum: --memory needs --pgn: only --pgn sizes the buffer to the input (without it the "
       "buffer holds 800000 cells unless a size is given)\n"},
      {"--pgn --memory 4x", 2, true,
       "kestrum: --memory needs a size such as 4G or 512M, at least 1M, not \"4x\"\n"},
      {"--pgn --memory 512K", 2, true,
       "kestrum: --memory needs a size such as 4G or 512M, at least 1M, not \"512K\"\n"},
      {"--pgn -x", 2, true, "kestrum: unknown option -x\n"},
      {"--pgn --pgn", 2, true, "kestrum: --pgn is given twice\n"},
      {"--pgn games.pgn", 1, false, "kestrum: games.pgn: No such file or directory\n"},
      {"- --pgn -", 2, true, "kestrum: standard input, -, is given twice\n"},
      {"-", 0, false, nullptr},
      {"-r -- -", 0, false, nullptr},
      {"-h", 0, true, ""},
      {"--help", 0, true, ""},
      {"20M --pgn -h", 0, true, ""},
      {"1000 --help", 0, true, ""},
      {"1000", 0, false, nullptr},
      {"  +1000", 0, false, nullptr},
      {"--pgn 1000", 0, false, nullptr},
      {"1000 --pgn", 0, false, nullptr},
      {"--explain --pgn", 0, false, nullptr},
      {"--polyglot", 2, true, "kestrum: --polyglot needs a file name\n"},
      {"1000 --polyglot dir/", 2, true, "kestrum: --polyglot needs a file name, not \"dir/\"\n"},
      {"--polyglot ''", 2, true, "kestrum: --polyglot needs a file name, not \"\"\n"},
      {"--polyglot --pgn", 2, true,
       "kestrum: --polyglot needs a file name, not the option --pgn (write ./--pgn for a file of "
       "that name)\n"},
      {"--polyglot 5000", 2, true,
       "kestrum: --polyglot needs a file name, not the buffer size 5000 (write ./5000 for a file "
       "of that name)\n"},
      {"--polyglot a.bin --polyglot b.bin", 2, true, "kestrum: --polyglot is given twice\n"},
      // The choice of games reads tags, which only --pgn reads.
      {"--min-elo 2000", 2, true,
       "kestrum: --min-elo needs --pgn: only the standard PGN reader reads the tags\n"},
      {"--no-bots --speed blitz 1000", 2, true,
       "kestrum: --no-bots needs --pgn: only the standard PGN reader reads the tags\n"},
      {"--pgn --color white", 2, true,
       "kestrum: --color needs --player: it is the player's colour\n"},
      {"--pgn --min-elo 20k", 2, true, "kestrum: --min-elo needs a whole number, not \"20k\"\n"},
      {"--pgn --max-elo ''", 2, true, "kestrum: --max-elo needs a whole number, not \"\"\n"},
      {"--pgn --min-elo", 2, true, "kestrum: --min-elo needs a whole number\n"},
      // Read as a number as far as its digits went, "5x" ran on to a message of another kind
      // and exit status 1.
      {"--explorer db --first-id 5x", 2, true,
       "kestrum: --first-id needs a whole number, not \"5x\"\n"},
      {"--pgn --speed blitz,fast", 2, true,
       "kestrum: --speed needs a comma-separated list of ultrabullet, bullet, blitz, rapid, "
       "classical, correspondence, not \"blitz,fast\"\n"},
      {"--pgn --since 2024.13", 2, true,
       "kestrum: --since needs a date YYYY, YYYY.MM or YYYY.MM.DD, not \"2024.13\"\n"},
      {"--pgn --until 24.01.01", 2, true,
       "kestrum: --until needs a date YYYY, YYYY.MM or YYYY.MM.DD, not \"24.01.01\"\n"},
      {"--pgn --color red --player x", 2, true,
       "kestrum: --color needs white or black, not \"red\"\n"},
      {"--pgn --player ''", 2, true, "kestrum: --player needs a player's name, not \"\"\n"},
      {"--pgn --tag 'Event'", 2, true,
       "kestrum: --tag needs 'NAME OP VALUE' with OP one of = != < <= > >= ~, not \"Event\"\n"},
      {"--pgn --tag 'WhiteElo => 1800'", 2, true,
       "kestrum: --tag needs 'NAME OP VALUE' with OP one of = != < <= > >= ~, not \"WhiteElo => "
       "1800\"\n"},
      {"--pgn --tag '=x'", 2, true,
       "kestrum: --tag needs 'NAME OP VALUE' with OP one of = != < <= > >= ~, not \"=x\"\n"},
      {"--pgn --min-elo 1 --min-elo 2", 2, true, "kestrum: --min-elo is given twice\n"},
      {"--pgn --tag 'ECO>=B20' --tag 'ECO<=B99' --speed blitz --speed rapid", 0, false, nullptr},
      {"--pgn --player x --color black --since 2020.01 --until 2020-12-31 --no-bots", 0, false,
       nullptr},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.args);
    TempDir dir;
    const RunResult run = run_kestrum(dir, c.args, "");
    EXPECT_EQ(run.status, c.status);
    if (c.err) {
      // Status 2 adds the line that points to --help; a missing file, status 1, does not, since
      // the options were not at fault.
      EXPECT_EQ(run.err, c.status == 2
                             ? std::string(c.err) + "Try 'kestrum --help' for the options.\n"
                             : std::string(c.err));
    }
    if (c.usage_only) {
      // Of the refused command lines, those with a size below 1000 alone print the short usage on
      // standard output.
      const bool small = std::string(c.err).find("is below the smallest") != std::string::npos;
      EXPECT_EQ(run.out, c.status == 0 ? usage
                         : small       ? "Usage: kestrum <buffer size in cells>\n"
                                         "One cell is 8 bytes\n"
                                       : "");
      EXPECT_EQ(dir.entry_count(), 0);
    } else if (c.status == 0) {
      // The input is empty, so an accepted command line gives the reports of an empty run,
      // whatever options it has.
      EXPECT_EQ(without_progress(run.out), HEAD + final_reports(0, 0, 0, 0, 2, 0));
    } else {
      // A file that cannot be read is refused before the banner.
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(dir.entry_count(), 0);
    }
  }
  // A name that would read as an option or a size is taken when written as a path.
  for (const char* name : {"./5000", "./--pgn"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    // The ./ in front keeps the word from being all digits or starting with a dash, while the file
    // still has the plain name in the directory.
    const RunResult run = run_kestrum(dir, std::string("--polyglot ") + name + " 1000", "");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file(name)));
  }
}

TEST(Kestrum, VersionIsPrintedWithoutABook) {
  TempDir dir;
  const RunResult run = run_kestrum(dir, "--version", "");
  EXPECT_EQ(run.status, 0);
  // The version comes from the build as a string literal, so the test needs no change when it
  // does.
  EXPECT_EQ(run.out, "kestrum " KESTRUM_VERSION "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("sbook.morvane")));
}

TEST(Kestrum, UnreadableInputIsReportedWithoutABook) {
  // A directory opens for reading, but reading it fails.
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    TempDir dir;
    // Standard input is the directory itself. The prefix has no semicolon, so the setting of
    // KESTRUM_THREADS applies to this one command.
    const RunResult run = testing_support::run_program_on_file(
        KESTRUM_BIN, dir.path().string(), "", dir.path().string(),
        std::string("KESTRUM_THREADS=") + threads);
    EXPECT_EQ(run.status, 1);
    // The directory could be opened, so the banner is printed before the first read fails; the
    // error then follows it on a line of its own.
    EXPECT_EQ(without_progress(run.out), HEAD + "\ncannot read standard input: Is a directory\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("sbook.morvane")));
  }
}

TEST(Kestrum, FileShortenedWhileReadEndsTheRunOnceOnEveryPath) {
#ifdef KESTRUM_SANITIZED
  GTEST_SKIP() << "the address sanitizer's runtime must come first, before a preloaded library";
#endif
  // 3 MiB of games, cut to 512 KiB once the first block is read (one thread) or the file mapped
  // (several): the threads that read on past the new end all fault there.
  TempDir io;
  std::string games;
  while (games.size() < (size_t(3) << 20)) games += ruy_lopez_trio(true);
  for (const char* threads : {"1", "2", "4"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    TempDir dir;
    // Written again for each thread count, since the run before has cut the file to 512 KiB.
    testing_support::write_file(io.file("games.pgn"), games);
    // The preloaded library shortens the file on standard input right after the first read or
    // mapping of it. The settings are exported because the semicolon ends their command, and the
    // program would not see them otherwise.
    const RunResult run = testing_support::run_program_on_file(
        KESTRUM_BIN, dir.path().string(), "", io.file("games.pgn"),
        std::string("export KESTRUM_THREADS=") + threads +
            " KESTRUM_SHRINK_TO=524288 LD_PRELOAD='" KESTRUM_INPUT_SHRINK_LIB "';");
    EXPECT_EQ(run.status, 1);
    // One message must come out, however many threads ran into the missing part.
    EXPECT_EQ(without_progress(run.out),
              HEAD + "\ncannot read standard input: the file was shortened while it was read\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("sbook.morvane")));
  }
}

TEST(Kestrum, BadThreadCountIsAUsageError) {
  // 0 and 65 lie just outside the range, and the last value has 20 digits, too many for a 64-bit
  // number, so it must be refused and not wrap into the range.
  for (const char* value : {"0", "abc", "65", "", "99999999999999999999"}) {
    SCOPED_TRACE(value);
    TempDir dir;
    // The quotes let the empty value through as a variable that is set but empty, which is an
    // error too.
    const RunResult run = run_kestrum(dir, "", "", std::string("KESTRUM_THREADS='") + value + "'");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              std::string("kestrum: KESTRUM_THREADS must be a number from 1 to 64, not \"") +
                  value + "\"\n");
    EXPECT_EQ(dir.entry_count(), 0);
  }
}

TEST(Kestrum, FailedAllocationReportsTheTrueByteCount) {
  // A size beyond 32 bits reads as 2^32 - 1 cells; under a 1 GiB address-space limit neither it
  // nor 2^28 cells (2 GiB, past the signed 32-bit range) can be had.
#ifdef KESTRUM_SANITIZED
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  TempDir dir;
  // ulimit -v counts in KiB, so 1048576 is 1 GiB.
  RunResult run = run_kestrum(dir, "99999999999999999999", "", "ulimit -v 1048576;");
  EXPECT_EQ(run.status, 1);
  // (2^32 - 1) cells of 8 bytes are 34359738360 bytes. In 32 bits the product would wrap around
  // and the message would show a wrong size.
  EXPECT_EQ(run.out, "cannot alloc 34359738360 bytes of memory\n");
  run = run_kestrum(dir, "268435456", "", "ulimit -v 1048576;");
  EXPECT_EQ(run.status, 1);
  // 2^28 cells of 8 bytes are 2^31 bytes, one more than a signed 32-bit number holds; it would
  // print as negative.
  EXPECT_EQ(run.out, "cannot alloc 2147483648 bytes of memory\n");
}

}  // namespace

namespace {

TEST(Kestrum, StatusLineOnATerminalIsDrawnAgainAfterEveryMergeWhileReading) {
  if (std::system("command -v script > /dev/null") != 0) GTEST_SKIP() << "no script(1)";
  // Both outputs on script's terminal; a buffer of 1000 cells merges many times a second, so the
  // timer alone would never draw the status line between the merges' reports.
  TempDir work;
  // The redirection of the input is inside the quoted command, so the program reads the games from
  // the file, while both of its outputs stay on the terminal that script saves.
  const std::string command = "cd '" + work.path().string() +
                              "' && script -qec \"'" KESTRUM_BIN "' 1000 < '" KESTRUM_TEST_DATA
                              "/../../examples/engine-300.pgn'\" /dev/null < /dev/null > '" +
                              work.file("terminal") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string terminal = read_file(work.file("terminal"));
  int merges = 0;
  int redrawn = 0;
  // Each merge starts its report with this text. Searching from at + 1 finds the next one, and the
  // loop ends when none is left.
  for (size_t at = terminal.find("\nsorting buffer"); at != std::string::npos;
       at = terminal.find("\nsorting buffer", at + 1)) {
    ++merges;
    // The status line ("kestrum: ... games") stands before each merge but the first.
    const size_t before = terminal.rfind("buffer usage=", at);
    // "buffer usage=" ends the report of the merge before, so the text from there to this merge is
    // what was printed between the two. Before the first merge there is no such report, and it is
    // not counted. The sequence after " games" clears the rest of the terminal's line and so marks
    // a status line.
    if (before != std::string::npos &&
        terminal.substr(before, at - before).find(" games\033[K") != std::string::npos) {
      ++redrawn;
    }
  }
  // Makes sure that the buffer really filled many times; with a single merge the next check would
  // hold without any redrawing.
  EXPECT_GT(merges, 10);
  EXPECT_EQ(redrawn, merges - 1) << terminal;  // every merge but the first follows one
}

}  // namespace
