// SPDX-License-Identifier: MIT
// kestrum over files and folders, compressed or not: the same reports and book as the same text
// piped in with cat, and the inputs it refuses, by name, without touching the earlier book.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "cli/run_binary.h"

namespace {

using testing_support::read_file;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::without_progress;
using testing_support::write_file;

// Games enough to span several of the text check's 64 KiB, with openings and results varied.
std::string games(int count, int seed) {
  // The index (i * 7 + seed) % 5 moves on by 2 a game, since 7 % 5 is 2: with seed 0 the openings
  // come in the order 0, 2, 4, 1, 3 and start over. Results repeat after 3 games, so a pair of
  // opening and result comes back after 15.
  static const char* const OPENINGS[] = {"1. e4 e5 2. Nf3 Nc6 3. Bb5 a6",
                                         "1. d4 d5 2. c4 e6 3. Nc3", "1. e4 c5 2. Nf3 d6 3. d4",
                                         "1. c4 e5 2. Nc3 Nf6", "1. Nf3 d5 2. g3 Nf6 3. Bg2"};
  static const char* const RESULTS[] = {"1-0", "0-1", "1/2-1/2"};
  std::string text;
  // A game takes seven lines: four tags, an empty line, the moves and an empty line. At roughly 90
  // bytes a game, 6000 games come to about half a megabyte, while 700 stay just under 64 KiB.
  for (int i = 0; i < count; ++i) {
    const char* result = RESULTS[(i + seed) % 3];
    text += "[Event \"E" + std::to_string(i) + "\"]\n[White \"W\"]\n[Black \"B\"]\n[Result \"";
    text += result;
    text += "\"]\n\n";
    text += OPENINGS[(i * 7 + seed) % 5];
    text += " ";
    text += result;
    text += "\n\n";
  }
  return text;
}

// Returns void because an ASSERT macro leaves its function with a plain return. A failure ends
// shell() but not its caller; when the caller is SetUp, googletest then skips the test body.
void shell(const std::string& dir, const std::string& command) {
  // The cd takes effect in the child shell alone, so the test program keeps its own working
  // directory, and the names in the command are relative to dir.
  ASSERT_EQ(std::system(("cd '" + dir + "' && " + command).c_str()), 0) << command;
}

// The fixtures: three collections, each compressed in every format, and a folder of mixed files.
class InputFiles : public testing::Test {
 protected:
  void SetUp() override {
    // Three different seeds keep the collections apart, so a run that read them in the wrong order
    // or took one for another would not match the text piped in by cat.
    write_file(in_.file("a.pgn"), games(6000, 0));
    write_file(in_.file("b.pgn"), games(700, 1));
    write_file(in_.file("c.pgn"), games(300, 2));
    // Concatenated compressed files stay valid input, which gives ab.pgn.gz and ab.pgn.zst;
    // mixed.pgn.gz joins two other formats under a misleading name. In dir, notes.txt and
    // .hidden.pgn are there to be left out, and sub/3.pgn to be read with -r alone. The UTF-16
    // files get their byte-order mark from printf, since iconv writes none when the byte order is
    // given.
    shell(in_.path().string(),
          "for f in a b; do gzip -c $f.pgn > $f.pgn.gz && bzip2 -c $f.pgn > $f.pgn.bz2 && "
          "xz -c $f.pgn > $f.pgn.xz && zstd -q -c $f.pgn > $f.pgn.zst; done && "
          "cat a.pgn.gz b.pgn.gz > ab.pgn.gz && cat a.pgn.zst b.pgn.zst > ab.pgn.zst && "
          "cat a.pgn.bz2 b.pgn.xz > mixed.pgn.gz && "
          "mkdir -p dir/sub && cp a.pgn dir/1.pgn && cp b.pgn.zst dir/2.pgn.zst && "
          "cp c.pgn dir/sub/3.pgn && echo notes > dir/notes.txt && cp c.pgn dir/.hidden.pgn && "
          "mkdir -p upper && cp a.pgn upper/A.PGN && cp b.pgn.zst upper/B.Pgn.Zst && "
          "(printf '\\377\\376'; iconv -f UTF-8 -t UTF-16LE b.pgn) > b16le.pgn && "
          "(printf '\\376\\377'; iconv -f UTF-8 -t UTF-16BE b.pgn) > b16be.pgn && "
          "zstd -q -c b16be.pgn > b16be.pgn.zst");
  }
  // Gives the path inside in_, for runs that work in another directory and so cannot use the bare
  // name.
  std::string in(const char* name) const { return in_.file(name); }

  // The run of `kestrum args` in in_, standard input from stdin_name, against the run with the
  // text of the files `cat_names` on standard input.
  void expect_same_as_cat(const std::string& args, const std::string& cat_names,
                          const char* stdin_name = "c.pgn") {
    SCOPED_TRACE(args);
    // Both books go into directories of their own, so that nothing is added to in_, whose folders
    // are themselves inputs.
    TempDir files_run, cat_run;
    shell(in_.path().string(), "cat " + cat_names + " > '" + cat_run.file("input") + "'");
    // The run works in in_, so args may use the fixtures' bare names; the book is given by its
    // path in files_run. The caller puts --pgn into args, as the run it is compared with always
    // has it.
    const RunResult from_files = testing_support::run_program_on_file(
        KESTRUM_BIN, in_.path().string(), args + " --polyglot '" + files_run.file("book") + "'",
        in(stdin_name));
    const RunResult from_cat = testing_support::run_program_on_file(
        KESTRUM_BIN, cat_run.path().string(), "--pgn --polyglot book", cat_run.file("input"));
    EXPECT_EQ(from_files.status, 0) << from_files.err;
    EXPECT_EQ(without_progress(from_files.out), without_progress(from_cat.out));
    // Standard error must agree to the byte, so this helper suits inputs whose notes, if there are
    // any, name no file.
    EXPECT_EQ(from_files.err, from_cat.err);
    const std::string book = read_file(files_run.file("book"));
    // Without this check two empty books would pass as equal.
    EXPECT_FALSE(book.empty());
    EXPECT_EQ(book, read_file(cat_run.file("book")));
  }

  // googletest makes a new fixture object for each test, so a test may add or damage files here
  // without touching the next one's.
  TempDir in_;
};

TEST_F(InputFiles, AreReadAsTheirTextPipedInWithCat) {
  struct Case {
    const char* args;
    const char* cat;
  };
  // The right column gives the expected reading order. For "a.pgn - b.pgn.bz2" the dash stands for
  // standard input, by default c.pgn, so the text is a, c, b. For "dir" it is dir/1.pgn, then
  // 2.pgn.zst, whose text is b.pgn; with -r the file of the subfolder follows.
  const Case CASES[] = {
      {"a.pgn", "a.pgn"},
      {"a.pgn b.pgn", "a.pgn b.pgn"},
      {"a.pgn.gz", "a.pgn"},
      {"a.pgn.bz2", "a.pgn"},
      {"a.pgn.xz", "a.pgn"},
      {"a.pgn.zst", "a.pgn"},
      {"ab.pgn.gz", "a.pgn b.pgn"},     // two gzip members
      {"ab.pgn.zst", "a.pgn b.pgn"},    // two zstd frames
      {"mixed.pgn.gz", "a.pgn b.pgn"},  // a bzip2 stream, then an xz one, whatever the name
      {"b.pgn.xz a.pgn", "b.pgn a.pgn"},
      {"a.pgn - b.pgn.bz2", "a.pgn c.pgn b.pgn"},
      {"dir", "dir/1.pgn b.pgn"},
      {"-r dir", "dir/1.pgn b.pgn dir/sub/3.pgn"},
      {"dir/ a.pgn.gz", "dir/1.pgn b.pgn a.pgn"},
      {"upper", "a.pgn b.pgn"},  // extensions in any case
      {"b16le.pgn", "b.pgn"},    // UTF-16 with its byte-order mark, either way round
      {"b16be.pgn.zst a.pgn", "b.pgn a.pgn"},
  };
  for (const Case& c : CASES) expect_same_as_cat(std::string("--pgn ") + c.args, c.cat);
  // Compressed text on standard input is decoded too.
  expect_same_as_cat("--pgn", "a.pgn", "a.pgn.zst");
  // A dash names standard input outright; the decoding must not depend on whether it was named or
  // taken by default.
  expect_same_as_cat("--pgn -", "b.pgn", "b.pgn.gz");
  expect_same_as_cat("--pgn", "b.pgn", "b16le.pgn");
}

TEST_F(InputFiles, NotesNameTheFileAndItsLineWhenTheRunReadsSeveral) {
  // A game with an illegal move, 2 lines into the second file (and into an archive's member).
  const std::string bad = "[Result \"1-0\"]\n\n1. e4 e5 2. Ke3 1-0\n\n";
  write_file(in("bad.pgn"), "\n" + bad);
  // Without bsdtar the command ends with status 0 and no packed.zip, and the loop below leaves out
  // that case. The members are stored with c.pgn first, so that the bad game follows its 300
  // games.
  shell(in_.path().string(),
        "command -v bsdtar > /dev/null || exit 0; mkdir -p packed && "
        "cp c.pgn bad.pgn packed/ && cd packed && "
        "bsdtar --format zip -cf ../packed.zip c.pgn bad.pgn");
  // c.pgn holds 300 games, so the game after them is number 301: games are counted through the
  // whole run, while lines start again in each file.
  const std::string c_games = "301";
  struct Case {
    const char* args;
    std::string place;
  };
  // A run over one file gives the line alone; with several the path stands before it, and for an
  // archive the member's name follows the archive's path.
  const Case CASES[] = {
      {"bad.pgn", "first: game 1, line 4, \"Ke3\""},
      {"c.pgn bad.pgn", "first: game " + c_games + ", " + in("bad.pgn") + " line 4, \"Ke3\""},
      {"packed.zip",
       "first: game " + c_games + ", " + in("packed.zip") + "/bad.pgn line 4, \"Ke3\""},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.args);
    if (std::string(c.args) == "packed.zip" && !std::filesystem::exists(in("packed.zip"))) continue;
    std::string args = "--pgn";
    // The run works in an empty directory, so each name becomes a quoted full path. That is why
    // the expected places are built with in() as well.
    std::istringstream words(c.args);
    for (std::string word; words >> word;) args += " '" + in(word.c_str()) + "'";
    TempDir work;
    const RunResult run =
        testing_support::run_program_on_file(KESTRUM_BIN, work.path().string(), args, "/dev/null");
    // An illegal move costs the rest of its game but does not fail the run.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(c.place), std::string::npos) << run.err;
  }
}

TEST_F(InputFiles, PlayerNamesInLatin1MatchNamesTypedInUtf8WhateverTheirCase) {
  // The same game twice, its White in Latin-1 ("S\xe4misch") and another name.
  const std::string game =
      "[Result \"1-0\"]\n\n1. d4 Nf6 2. c4 g6 3. Nc3 Bg7 4. e4 d6 5. f3 1-0\n\n";
  // The byte e4 is the letter in Latin-1 and no valid UTF-8 in this place. The second game, by
  // another player, must be passed over, which shows that the name really selects.
  write_file(in("latin1.pgn"),
             "[White \"S\xe4misch, Friedrich\"]\n" + game + "[White \"Other\"]\n" + game);
  // In UTF-8 the capital letter is c3 84 and the small one c3 a4, so a comparison that folds the
  // case of ASCII letters alone would miss the first spelling.
  for (const char* player : {"S\xc3\x84MISCH, FRIEDRICH", "s\xc3\xa4misch, friedrich"}) {
    SCOPED_TRACE(player);
    TempDir work;
    const RunResult run = testing_support::run_program_on_file(
        KESTRUM_BIN, work.path().string(), std::string("--pgn --player '") + player + "'",
        in("latin1.pgn"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("1 game passed over by the choice of games, 1 chosen"),
              std::string::npos)
        << run.err;
  }
}

TEST_F(InputFiles, ArchivesAreReadMemberByMemberAsTheirPgnFilesPipedInWithCat) {
  // GTEST_SKIP returns from the test at once, so it has to stand in the test body and before the
  // archives are made.
  if (std::system("command -v bsdtar > /dev/null") != 0) GTEST_SKIP() << "no bsdtar";
  // Members in stored order: b.pgn before a.pgn, one of them compressed inside the archive.
  shell(in_.path().string(),
        "mkdir -p members && cp b.pgn members/b.pgn && gzip -c a.pgn > members/a.PGN.gz && "
        "cd members && bsdtar --format zip -cf ../ab.zip b.pgn a.PGN.gz && "
        "bsdtar --format 7zip -cf ../ab.7z b.pgn a.PGN.gz && bsdtar -cf ../ab.tar b.pgn a.PGN.gz "
        "&& for z in gzip bzip2 xz zstd; do bsdtar --$z -cf ../ab.tar.$z b.pgn a.PGN.gz; done && "
        "echo readme > README.txt && bsdtar --format zip -cf ../readme.zip README.txt b.pgn");
  // The first three hold a compressed member in a plain container, and the tar variants are
  // compressed as a whole too, so a.PGN.gz is then decoded at two levels. The last puts an
  // ordinary file before an archive.
  for (const char* args : {"ab.zip", "ab.7z", "ab.tar", "ab.tar.gzip", "ab.tar.bzip2", "ab.tar.xz",
                           "ab.tar.zstd", "c.pgn ab.zip"}) {
    const std::string cat = std::string(args)[0] == 'c' ? "c.pgn b.pgn a.pgn" : "b.pgn a.pgn";
    expect_same_as_cat(std::string("--pgn ") + args, cat);
  }
  // Through a pipe, a zip is read as it streams.
  expect_same_as_cat("--pgn", "b.pgn a.pgn", "ab.zip");
  // A member that is no PGN file is passed over, by name.
  TempDir work;
  const RunResult run = testing_support::run_program_on_file(
      KESTRUM_BIN, work.path().string(), "--pgn '" + in("readme.zip") + "'", "/dev/null");
  EXPECT_EQ(run.status, 0);
  // The comparison is exact, so b.pgn, which follows README.txt in the archive, must be read
  // without any note.
  EXPECT_EQ(run.err,
            "kestrum: " + in("readme.zip") + "/README.txt: passed over: not a *.pgn file\n");
}

TEST_F(InputFiles, BadInputEndsTheRunByNameAndKeepsTheEarlierBook) {
  // Cut and damaged files: past the first 64 KiB of text (bzip2 -1 has blocks of 100 kB), so
  // that they are found while read.
  shell(in_.path().string(),
        "head -c $(($(wc -c < a.pgn.zst) * 3 / 4)) a.pgn.zst > cut.pgn.zst && "
        "bzip2 -1 -c a.pgn > bad.pgn.bz2 && size=$(wc -c < bad.pgn.bz2) && "
        "printf 'XXXXXXXXXXXXXXXX' | dd of=bad.pgn.bz2 bs=1 seek=$((size / 2)) conv=notrunc "
        "2>/dev/null && "
        "head -c 100 a.pgn.gz > short.pgn.gz && "
        "(printf '\\211PNG\\r\\n\\032\\n'; head -c 70000 /dev/urandom) > photo.pgn && "
        "mkdir -p empty && echo x > empty/x.txt && "
        "(printf '\\004\\042\\115\\030'; head -c 70000 /dev/urandom) > games.pgn.lz4");
  // The file keeps three quarters of its compressed bytes, so the data runs out exactly at its
  // end, and the byte in the message is the file's size.
  const std::string cut_size = std::to_string(std::filesystem::file_size(in("cut.pgn.zst")));
  struct Case {
    const char* args;
    std::string err;
    bool before_reading;  // refused before the banner
  };
  // What lies in the first block of text is refused before the banner: short.pgn.gz has 100 bytes
  // in all, photo.pgn starts with a picture's signature. The cut zstd file and the damaged bzip2
  // file fail later. For bzip2 the expected text stops before the byte number, which is left open.
  const Case CASES[] = {
      {"cut.pgn.zst",
       "kestrum: cut.pgn.zst: zstd data damaged at byte " + cut_size +
           ": the compressed data ends early\nkestrum: no book is written\n",
       false},
      {"a.pgn bad.pgn.bz2", "kestrum: bad.pgn.bz2: bzip2 data damaged at byte ", false},
      {"c.pgn cut.pgn.zst", "kestrum: cut.pgn.zst: zstd data damaged at byte ", false},
      {"short.pgn.gz",
       "kestrum: short.pgn.gz: gzip data damaged at byte 100: the compressed data ends early\n",
       true},
      {"a.pgn photo.pgn",
       "kestrum: photo.pgn: not PGN text (its first 64 KiB are mostly binary bytes)\n", true},
      {"a.pgn missing.pgn", "kestrum: missing.pgn: No such file or directory\n", true},
      {"games.pgn.lz4",
       "kestrum: games.pgn.lz4: lz4 data, which kestrum does not read: decompress it first "
       "(lz4 -dc)\n",
       true},
      {"empty",
       "kestrum: empty: a folder without *.pgn, *.pgn.* or archive files (-r reads its folders "
       "too)\n",
       true},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.args);
    TempDir work;
    write_file(work.file("sbook.morvane"), "earlier book");
    const std::string args = std::string("--pgn ") + c.args;
    // The prefix moves the shell into the fixtures' folder, so the bare names of the table are
    // found and come back bare in the messages.
    const RunResult run = testing_support::run_program_on_file(
        KESTRUM_BIN, work.path().string(), args, in("c.pgn"), "cd '" + in_.path().string() + "';");
    EXPECT_EQ(run.status, 1);
    // Compares the start of the error output, since some messages of the table leave out what
    // follows.
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(run.out.empty(), c.before_reading) << run.out;
    EXPECT_EQ(read_file(work.file("sbook.morvane")), "earlier book");
    EXPECT_EQ(work.entry_count(), 1);
  }
}

TEST_F(InputFiles, InputThatEndsInsideAGameKeepsTheEarlierBook) {
  // b.pgn cut inside a game's moves, and inside its tags; a.pgn with a comment after its end.
  const std::string b = read_file(in("b.pgn"));
  // The last game of b.pgn, so that the cut text ends inside it and the 699 games before it stay
  // whole.
  const size_t last = b.rfind("[Event ");
  // Eight characters of the moves are kept: the last game opens with 1. Nf3 d5, so the text ends
  // at "1. Nf3 d", in the middle of a move.
  write_file(in("cut.pgn"), b.substr(0, b.find("1. ", last) + 8));
  // Twelve characters reach to the end of E699, so the Event tag lacks its closing quote and
  // bracket.
  write_file(in("cut-tags.pgn"), b.substr(0, last + 12));
  write_file(in("commented.pgn"), read_file(in("a.pgn")) + "{ the end }\n");
  // The compressed stream is whole and the text in it is cut, so the decoder has nothing to report
  // and the reader has to notice the end by itself.
  shell(in_.path().string(), "zstd -q cut.pgn -o cut-text.pgn.zst");
  const auto line_at = [&b](size_t at) {
    return std::to_string(std::count(b.begin(), b.begin() + long(at), '\n') + 1);
  };
  const std::string game_at = "begun at line " + line_at(last) + ", at line ";
  const std::string in_moves =
      game_at + line_at(b.find("1. ", last)) + ", before its result: it looks cut short\n";
  // A book of a few games, as an earlier run left it.
  std::string earlier_book;
  {
    // The input stops where the first game after byte 1000 begins, so it holds whole games only
    // and the run has no reason to complain.
    TempDir first;
    testing_support::run_program(KESTRUM_BIN, first.path().string(), "",
                                 b.substr(0, b.find("[Event ", 1000)));
    earlier_book = read_file(first.file("sbook.morvane"));
    ASSERT_FALSE(earlier_book.empty());
  }
  struct Case {
    const char* args;  // the fixtures by name; "< NAME" for standard input through a pipe
    std::string note;  // empty: the input is whole, and the book replaced with status 0
  };
  // With several files the note names the one that ends early; the expected text starts at the
  // slash, since a full path comes before it. For cut-tags.pgn the game begins and breaks off on
  // the same line.
  const Case CASES[] = {
      {"--pgn < cut.pgn", "kestrum: the input ends inside the game " + in_moves},
      {"< cut.pgn", "kestrum: the input ends inside the game " + in_moves},
      {"--pgn cut.pgn", "kestrum: the input ends inside the game " + in_moves},
      {"--pgn cut-text.pgn.zst", "kestrum: the input ends inside the game " + in_moves},
      {"--pgn a.pgn cut.pgn", "/cut.pgn ends inside the game " + in_moves},
      {"--pgn cut-tags.pgn", "kestrum: the input ends inside the game " + game_at + line_at(last) +
                                 ", before its result: it looks cut short\n"},
      {"--pgn < commented.pgn", ""},
      {"--pgn c.pgn", ""},
  };
  for (const Case& c : CASES) {
    for (const bool earlier : {true, false}) {
      SCOPED_TRACE(std::string(c.args) + (earlier ? ", over an earlier book" : ", no book"));
      TempDir work;
      if (earlier) write_file(work.file("sbook.morvane"), earlier_book);
      // The fixtures by their full names; standard input through a pipe, as from a
      // decompressor whose input was damaged.
      std::string args, prefix, input = "/dev/null";
      std::istringstream words(c.args);
      // "--pgn < cut.pgn" becomes the argument --pgn and the prefix "cat '.../cut.pgn' |". Words
      // that start with a dash pass unchanged, and the others become quoted full paths.
      for (std::string word; words >> word;) {
        if (word == "<") {
          words >> word;
          prefix = "cat '" + in(word.c_str()) + "' |";
          input = "/dev/stdin";
        } else {
          args += " " + (word[0] == '-' ? word : "'" + in(word.c_str()) + "'");
        }
      }
      const RunResult run = testing_support::run_program_on_file(KESTRUM_BIN, work.path().string(),
                                                                 args, input, prefix);
      const std::string book = read_file(work.file("sbook.morvane"));
      if (c.note.empty()) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("cut short"), std::string::npos) << run.err;
        // The fixtures hold far more games than the earlier book was built from, so an unchanged
        // book would mean that it was not replaced.
        EXPECT_NE(book, earlier_book);
        continue;
      }
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find(c.note), std::string::npos) << run.err;
      if (earlier) {
        EXPECT_EQ(book, earlier_book);
        EXPECT_NE(run.err.find("kestrum: so sbook.morvane is left as it was\n"), std::string::npos);
      } else {
        // With no book to protect, what was read is written after all, yet the status stays 1 so
        // that a script notices the cut.
        EXPECT_FALSE(book.empty());
        EXPECT_NE(run.err.find("kestrum: sbook.morvane is written from the text before that end\n"),
                  std::string::npos);
      }
    }
  }
}

TEST_F(InputFiles, LongRunsOfZeroBytesGetANote) {
  // The zeros follow a whole a.pgn, so they start on a new line, and its games are complete before
  // them.
  shell(in_.path().string(),
        "(cat a.pgn; head -c 3000000 /dev/zero) > zeros.pgn && zstd -q -c zeros.pgn > "
        "zeros.pgn.zst && gzip -c zeros.pgn > zeros.pgn.gz");
  const std::string c = read_file(in("a.pgn"));
  // The first zero byte is at the offset a.pgn.size(), counted from 0. With seven lines for each
  // of 6000 games, its line is 42001.
  const std::string at = "3000000 zero bytes from line " +
                         std::to_string(std::count(c.begin(), c.end(), '\n') + 1) + " on (byte " +
                         std::to_string(c.size()) + "), which no PGN text holds\n";
  // A mapped file is sampled, the others are watched as they pass.
  for (const char* args : {"zeros.pgn", "zeros.pgn.zst", "-", "b.pgn zeros.pgn.zst"}) {
    SCOPED_TRACE(args);
    TempDir work;
    const RunResult run = testing_support::run_program_on_file(
        KESTRUM_BIN, work.path().string(), std::string("--pgn ") + args, in("zeros.pgn.gz"),
        "cd '" + in_.path().string() + "';");
    EXPECT_EQ(run.status, 0);
    // The file is named when the run reads several, which here is the case that starts with b.pgn.
    // Line and byte stay the same there, as both count from the start of zeros.pgn.zst.
    const std::string name = std::string(args)[0] == 'b' ? "zeros.pgn.zst: " : "";
    EXPECT_NE(run.err.find("kestrum: " + name + at), std::string::npos) << run.err;
  }
}

TEST_F(InputFiles, SpecialFilesInAFolderArePassedOverAndReadWhenNamed) {
  shell(in_.path().string(), "mkdir -p special && cp c.pgn special/1.pgn && mkfifo special/2.pgn");
  ASSERT_TRUE(testing_support::make_unix_socket(in("special/3.pgn")));
  TempDir work, plain;
  const RunResult run = testing_support::run_program_on_file(
      KESTRUM_BIN, work.path().string(), "--pgn '" + in("special") + "'", "/dev/null");
  EXPECT_EQ(run.status, 0);
  // Exact text in the order of the names; 1.pgn, the regular file, must cause no note.
  EXPECT_EQ(run.err, "kestrum: " + in("special/2.pgn") +
                         ": passed over: a FIFO, not a regular file (name it to read it)\n"
                         "kestrum: " +
                         in("special/3.pgn") +
                         ": passed over: a socket, not a regular file (name it to read it)\n");
  const RunResult alone = testing_support::run_program_on_file(KESTRUM_BIN, plain.path().string(),
                                                               "--pgn", in("c.pgn"));
  EXPECT_EQ(read_file(work.file("sbook.morvane")), read_file(plain.file("sbook.morvane")));
  // Named, a FIFO is read as standard input would be.
  TempDir named;
  // Opening a FIFO for writing blocks until a reader opens it, so cat runs in the background; in
  // the foreground it would keep kestrum from starting.
  const RunResult fifo = testing_support::run_program_on_file(
      KESTRUM_BIN, named.path().string(), "--pgn '" + in("special/2.pgn") + "'", "/dev/null",
      "(cat '" + in("c.pgn") + "' > '" + in("special/2.pgn") + "' &);");
  EXPECT_EQ(fifo.status, 0) << fifo.err;
  EXPECT_EQ(read_file(named.file("sbook.morvane")), read_file(plain.file("sbook.morvane")));
}

TEST_F(InputFiles, QuietLeavesOnlyErrorsAndNotes) {
  // The default reader's note on the games it cannot follow stays; the book is what it is.
  TempDir quiet, plain;
  const RunResult q = testing_support::run_program_on_file(
      KESTRUM_BIN, in_.path().string(),
      "--quiet 1000 a.pgn.gz --polyglot '" + quiet.file("book") + "'", in("c.pgn"));
  const RunResult p = testing_support::run_program_on_file(
      KESTRUM_BIN, in_.path().string(), "1000 a.pgn.gz --polyglot '" + plain.file("book") + "'",
      in("c.pgn"));
  EXPECT_EQ(q.status, 0);
  EXPECT_EQ(q.out, "");
  EXPECT_NE(q.err.find("games ended before ply 70"), std::string::npos) << q.err;
  // The notes on standard error are the same with --quiet and without, which takes away the
  // reports on standard output alone.
  EXPECT_EQ(q.err, p.err);
  EXPECT_EQ(read_file(quiet.file("book")), read_file(plain.file("book")));
  const RunResult missing = testing_support::run_program_on_file(
      KESTRUM_BIN, quiet.path().string(), "--quiet nothing.pgn", in("c.pgn"));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "kestrum: nothing.pgn: No such file or directory\n");
}

TEST_F(InputFiles, TerminalGetsAStatusLineAndASummaryWhileStandardOutputStaysAsItIs) {
  if (std::system("command -v script > /dev/null") != 0) GTEST_SKIP() << "no script(1)";
  // Standard error on a terminal (script's), standard output to a file.
  TempDir work;
  // script runs the quoted command on a terminal of its own, and -e passes on its exit status. The
  // redirection inside the quotes sends standard output to a file, so the terminal gets standard
  // error; the outer one saves what the terminal showed.
  const std::string command = "cd '" + in_.path().string() +
                              "' && script -qec \"'" KESTRUM_BIN
                              "' --pgn a.pgn.zst b.pgn --polyglot '" +
                              work.file("book") + "' > '" + work.file("out") + "'\" /dev/null > '" +
                              work.file("terminal") + "' < /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  TempDir piped;
  const RunResult cat =
      testing_support::run_program(KESTRUM_BIN, piped.path().string(), "--pgn --polyglot book",
                                   read_file(in("a.pgn")) + read_file(in("b.pgn")));
  EXPECT_EQ(without_progress(read_file(work.file("out"))), without_progress(cat.out));
  EXPECT_EQ(read_file(work.file("book")), read_file(piped.file("book")));
  const std::string terminal = read_file(work.file("terminal"));
  // 6000 games of a.pgn and 700 of b.pgn.
  EXPECT_NE(terminal.find("kestrum: 6700 games read, "), std::string::npos) << terminal;
  EXPECT_EQ(cat.err.find("games read"), std::string::npos);  // not for a file or a pipe
}

TEST_F(InputFiles, BookThatIsOneOfTheInputsIsRefusedBeforeReading) {
  // The second case names a folder as input: the clash shows only once dir has been expanded to
  // the files in it.
  for (const char* args : {"--polyglot b.pgn a.pgn b.pgn", "--polyglot dir/1.pgn dir"}) {
    SCOPED_TRACE(args);
    const std::string games = read_file(in("b.pgn")), first = read_file(in("dir/1.pgn"));
    const RunResult run = testing_support::run_program_on_file(
        KESTRUM_BIN, in_.path().string(), std::string("--pgn ") + args, in("c.pgn"));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(": the input is read from this file\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Morvane"), std::string::npos);  // before the banner
    EXPECT_EQ(read_file(in("b.pgn")), games);
    EXPECT_EQ(read_file(in("dir/1.pgn")), first);
  }
}

TEST_F(InputFiles, TerminalOnStandardInputIsToldThatKestrumWaitsForGames) {
  if (std::system("command -v script > /dev/null") != 0) GTEST_SKIP() << "no script(1)";
  // script's terminal on standard input, ended at once (its own input is empty).
  for (const bool with_file : {false, true}) {
    SCOPED_TRACE(with_file);
    TempDir work;
    // The order of the redirections matters: 2>&1 first points standard error at the terminal,
    // then standard output alone is dropped. timeout ends a run that would wait for input for
    // good.
    const std::string command = "cd '" + work.path().string() + "' && timeout 60 script -qec \"'" +
                                KESTRUM_BIN + "' " + (with_file ? in("c.pgn") : "") +
                                " 2>&1 > /dev/null\" /dev/null < /dev/null > '" +
                                work.file("terminal") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const bool told =
        read_file(work.file("terminal"))
            .find("kestrum: waiting for PGN on standard input (end it with Ctrl-D)") !=
        std::string::npos;
    // With a file named, standard input is not read, so there is nothing to wait for.
    EXPECT_EQ(told, !with_file);
  }
}

}  // namespace
