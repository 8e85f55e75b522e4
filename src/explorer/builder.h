// SPDX-License-Identifier: MIT
// Explorer build: reads PGN games on threads into a fixed sort buffer of plies, which goes to disk
// as sorted runs when full, then merges the runs into sorted string tables and adds them, the
// games and the database's record to the database in one atomic ingestion. A build stopped at
// any moment leaves the database as it was (doc/EXPLORER.md).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "book/input/input_feed.h"
#include "book/read/game_filter.h"

namespace explorer {

constexpr int DEFAULT_PLY_LIMIT = 50;
// The least sort buffer that kestrum --explorer sizes to its input: 4M plies, 40 bytes each,
// and as many again for its partitioning, 320 MiB (its pages touched only as plies fill them).
constexpr uint64_t DEFAULT_BUFFER_PLIES = uint64_t(4) << 20;
constexpr uint64_t MIN_BUFFER_PLIES = 1024;
// Bytes taken by a ply in the sort buffer (the ply and its room in the partitioned copy).
constexpr uint64_t BUFFER_BYTES_PER_PLY = 80;
// The sort buffer for an input of about text_bytes of PGN (0: not known) counted to ply_limit (0:
// the default): enough for all its plies, at least DEFAULT_BUFFER_PLIES, at most what
// memory_cap bytes hold. Its pages are touched only as plies fill them.
uint64_t buffer_plies_for(uint64_t text_bytes, int ply_limit, uint64_t memory_cap);
// The plies (at most) of about text_bytes of PGN counted to ply_limit (0: the default).
uint64_t expected_plies_of(uint64_t text_bytes, int ply_limit);
// The highest game id: a move's first game is kept as id * 1024 + its ply in 64 bits.
constexpr uint64_t MOST_GAME_ID = (uint64_t(1) << 53) - 1;

struct BuildSettings {
  std::string folder;
  int ply_limit = DEFAULT_PLY_LIMIT;
  bool ply_limit_given = false;  // else a database's own ply limit, or the default for a new one
  bool force = false;            // adds inputs that were added before
  // The id of the first game added, for a database whose months are built on several machines
  // and joined (join_explorer): each machine's games in a range of their own. At least the
  // database's next id; none given, the games go on from it.
  uint64_t first_id = 0;
  bool first_id_given = false;
  int threads = 1;
  uint64_t buffer_plies = DEFAULT_BUFFER_PLIES;
  uint64_t expected_plies = 0;  // the plies the input is thought to hold (0: not known)
  const book::GameFilter* filter = nullptr;  // the games chosen; null for all
  // Where a line of progress (bytes read, games) is rewritten about once a second, or null.
  std::FILE* progress = nullptr;
};

// What a build did.
struct BuildReport {
  uint64_t games = 0;        // games added
  uint64_t plies = 0;        // plies counted
  uint64_t runs = 0;         // times the sort buffer went to disk
  uint64_t bytes = 0;        // bytes of PGN read
  uint64_t total_games = 0;  // in the database after the build
  int ply_limit = 0;
};

enum class BuildStatus { DONE, NOTHING_ADDED, REFUSED, FAILED };

// Builds or adds to the database in settings.folder from the files (collected by
// book::collect_inputs; an empty list reads standard input). On REFUSED or FAILED, message says
// why and the database is as it was.
BuildStatus build_explorer(const BuildSettings& settings, std::vector<book::InputFile> files,
                           BuildReport& report, std::string& message);

// Joins into the database in folder the database in other, built elsewhere (on another machine,
// from other months): its records are written again as sorted string tables under folder and
// ingested at once, the counts of a move added to folder's, the games' records, the months and
// the inputs put beside folder's. Refused, with message saying why, when the two share a game
// id, or unless force says so, a month or an input file; REFUSED or FAILED leave folder as it
// was.
struct JoinReport {
  uint64_t games = 0;        // games joined
  uint64_t first_id = 0;     // their lowest id
  uint64_t last_id = 0;      // and highest
  uint64_t months = 0;       // months joined
  uint64_t total_games = 0;  // in folder after the join
};
BuildStatus join_explorer(const std::string& folder, const std::string& other, bool force,
                          int threads, JoinReport& report, std::string& message);

// A 128-bit hash of bytes, for knowing an input by its content: not a cryptographic hash, but
// two different files share it by chance about once in 2^128.
struct ContentHash {
  uint64_t a = 0x243f6a8885a308d3ULL;
  uint64_t b = 0x13198a2e03707344ULL;
  uint64_t length = 0;

  void add(const char* data, size_t size);
  // The 16 bytes of the hash, as the database's input keys hold them.
  std::string digest() const;

 private:
  unsigned char pending_[8] = {};
  int pending_size_ = 0;
  void word(uint64_t w);
};

}  // namespace explorer
