// SPDX-License-Identifier: MIT
// End-to-end tests of kestrum-perft's command line: counts, help, version and the exit statuses
// it shares with kestrum and kestrum-book.
#include <gtest/gtest.h>

#include <string>

#include "cli/run_binary.h"

namespace {

using testing_support::run_program;
using testing_support::RunResult;
using testing_support::TempDir;

RunResult run_perft(const std::string& args, const std::string& shell_prefix = "") {
  TempDir dir;
  return run_program(KESTRUM_PERFT_BIN, dir.path().string(), args, "", shell_prefix);
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(PerftCli, CountsTheNodesOfTheInitialPositionOrAFen) {
  struct Case {
    const char* args;
    const char* nodes;
  };
  // Published perft counts: the initial position, and "Kiwipete" (Peter McKenzie's position).
  const Case CASES[] = {
      {"3", "8902"},
      {"1 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1'", "20"},
      {"2 'r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1'", "2039"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.args);
    const RunResult run = run_perft(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(first_line(run.out), c.nodes);
    EXPECT_NE(run.out.find(" nodes/s\n"), std::string::npos);
    EXPECT_EQ(run.err, "");
  }
}

TEST(PerftCli, HelpAndVersionGoToStandardOutput) {
  for (const char* args : {"--help", "-h"}) {
    SCOPED_TRACE(args);
    const RunResult run = run_perft(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(first_line(run.out), "Usage: kestrum-perft DEPTH [FEN]");
    EXPECT_EQ(run.err, "");
  }
  const RunResult version = run_perft("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("kestrum-perft ") + KESTRUM_VERSION + "\n");
}

// A bad command line: the reason and the usage on standard error, nothing on standard output,
// exit status 2.
TEST(PerftCli, BadCommandLinesSayWhyAndExitWithStatusTwo) {
  struct Case {
    const char* args;
    const char* reason;
  };
  const Case CASES[] = {
      {"", "kestrum-perft: no DEPTH given"},
      {"0", "kestrum-perft: DEPTH \"0\" must be a number from 1 to 12"},
      {"13", "kestrum-perft: DEPTH \"13\" must be a number from 1 to 12"},
      {"3x", "kestrum-perft: DEPTH \"3x\" must be a number from 1 to 12"},
      {"--depth", "kestrum-perft: DEPTH \"--depth\" must be a number from 1 to 12"},
      {"--version 3", "kestrum-perft: DEPTH \"--version\" must be a number from 1 to 12"},
      {"2 '8/8/8/8/8/8/8/8/8 w - - 0 1' extra",
       "kestrum-perft: a DEPTH and a FEN at most, not \"extra\" as well"},
      {"2 'rnbqkbnr/ppppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1'",
       "kestrum-perft: error in fen line"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.args);
    const RunResult run = run_perft(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(first_line(run.err), c.reason);
  }
}

// Standard output is the whole result: a closed one fails the run, with a note on standard error.
TEST(PerftCli, UnwritableStandardOutputExitsWithStatusOne) {
  for (const char* args : {"3", "--help", "--version"}) {
    SCOPED_TRACE(args);
    const RunResult run = run_perft(args, "exec >&-;");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kestrum-perft: standard output could not be written\n");
  }
}

}  // namespace
