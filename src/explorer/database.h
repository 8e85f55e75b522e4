// SPDX-License-Identifier: MIT
// Explorer database: the folder (its version stamp and its build lock), the RocksDB options that
// every reader and writer of it shares (the merge operator that sums, zstd blocks, prefix Bloom
// filters), and its own record.
#pragma once

#include <rocksdb/db.h>
#include <rocksdb/options.h>

#include <cstdint>
#include <memory>
#include <string>

namespace explorer {

// The stamp file in the folder, and its text: the version of the keys and values. A folder
// stamped with another version, or holding files without a stamp, is refused.
constexpr const char* STAMP_FILE = "KESTRUM-EXPLORER";
constexpr int FORMAT_VERSION = 2;
// Held (flock) by the one build that adds to the folder.
constexpr const char* LOCK_FILE = "BUILD-LOCK";
// Where a build writes its sorted string tables before they are ingested; removed when the build
// ends, and by the next build when a killed one left it.
constexpr const char* WORK_FOLDER = "build-work";
// Written into a new folder before anything else and removed when its first build has ingested
// its tables: a folder that holds it is a first build that was stopped (or one still running),
// refused by readers and started again by the next build.
constexpr const char* UNFINISHED_FILE = "KESTRUM-EXPLORER-UNFINISHED";
constexpr const char* UNFINISHED_TEXT =
    "kestrum explorer database: its first build has not finished\n";

// What the database says of itself (the 'm' key).
struct Meta {
  uint64_t games = 0;      // games stored
  uint32_t ply_limit = 0;  // plies counted of every game; every add uses the same
  uint64_t moves = 0;      // plies counted, over all games
  // The id the next add gives its first game: games, unless the database was begun at another
  // id (kestrum --first-id) or has joined a database built elsewhere.
  uint64_t next_id = 0;

  bool operator==(const Meta&) const = default;
};
std::string encode_meta(const Meta& meta);
bool decode_meta(const std::string& bytes, Meta& meta);

// The options of the database: every reader and writer uses them, the sorted string tables the
// build writes too.
rocksdb::Options database_options();

enum class FolderState { NEW, DATABASE, UNFINISHED, NOT_A_DATABASE, OTHER_VERSION, UNREADABLE };
// What the folder at path holds: nothing (missing or empty: NEW), a database of this version,
// a first build that has not finished, files but no stamp, a stamp of another version (its
// number in version), or a folder that cannot be read.
FolderState folder_state(const std::string& path, int& version);
// Creates the folder if need be and writes its stamp. Returns false with errno set.
bool stamp_folder(const std::string& path);
// Creates the folder if need be and writes the mark of an unfinished first build; removes it.
// Both return false with errno set.
bool mark_unfinished(const std::string& path);
bool clear_unfinished(const std::string& path);

// The message for a folder of a state other than NEW and DATABASE.
std::string folder_refusal(const std::string& path, FolderState state, int version);

// An open database.
class Database {
 public:
  // Opens the database in the folder at path, which folder_state found to be DATABASE (or NEW
  // and stamped, for a writer). Returns null with message set when it cannot be opened.
  static std::unique_ptr<Database> open(const std::string& path, bool read_only,
                                        std::string& message);
  ~Database();

  rocksdb::DB& db() { return *db_; }
  const std::string& path() const { return path_; }
  // The database's record; a database without one (new) has the zero Meta.
  bool read_meta(Meta& meta, std::string& message);

 private:
  Database() = default;
  std::unique_ptr<rocksdb::DB> db_;
  std::string path_;
};

// The build lock of the folder at path, held while the object lives. Returns null when another
// build holds it (busy set) or the lock file cannot be made (errno set).
class BuildLock {
 public:
  static std::unique_ptr<BuildLock> take(const std::string& path, bool& busy);
  ~BuildLock();

 private:
  int fd_ = -1;
};

}  // namespace explorer
