// SPDX-License-Identifier: MIT
// Explorer database: folder, options, merge operator, record.
#include "explorer/database.h"

#include <dirent.h>
#include <fcntl.h>
#include <rocksdb/filter_policy.h>
#include <rocksdb/merge_operator.h>
#include <rocksdb/slice_transform.h>
#include <rocksdb/table.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "explorer/keys.h"
#include "explorer/move_stats.h"
#include "explorer/varint.h"

namespace explorer {

namespace {

// Makes the folder's entries (a file made, renamed or removed) last through a crash.
bool sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// Writes text as the file at path, whole or not at all (a temporary file renamed), and syncs
// the folder, so that the file is there after a crash.
bool write_whole(const std::string& folder, const std::string& name, const std::string& text) {
  const std::string path = folder + "/" + name;
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool written =
      ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
  const int saved = errno;
  if (::close(fd) != 0 || !written || std::rename(temp.c_str(), path.c_str()) != 0) {
    if (!written) errno = saved;
    std::remove(temp.c_str());
    return false;
  }
  return sync_folder(folder);
}

// Sums the values of one key: MoveStats for a move's counts, a varint for a month's games. Other
// keys are only ever put, never merged; a merge of them keeps the newer value.
class SumOperator final : public rocksdb::AssociativeMergeOperator {
 public:
  bool Merge(const rocksdb::Slice& key, const rocksdb::Slice* existing, const rocksdb::Slice& value,
             std::string* new_value, rocksdb::Logger*) const override {
    if (!existing) {
      new_value->assign(value.data(), value.size());
      return true;
    }
    if (key.size() > 0 && key[0] == MOVE_TAG) {
      MoveStats a, b;
      if (!decode_stats(existing->data(), existing->size(), a) ||
          !decode_stats(value.data(), value.size(), b)) {
        return false;
      }
      add(a, b);
      new_value->clear();
      encode_stats(a, *new_value);
      return true;
    }
    if (key.size() > 0 && key[0] == MONTH_TAG) {
      uint64_t a, b;
      size_t at_a = 0, at_b = 0;
      if (!get_varint(existing->data(), existing->size(), at_a, a) ||
          !get_varint(value.data(), value.size(), at_b, b)) {
        return false;
      }
      new_value->clear();
      put_varint(*new_value, a + b);
      return true;
    }
    new_value->assign(value.data(), value.size());
    return true;
  }
  const char* Name() const override { return "kestrum.explorer.sum.2"; }
};

}  // namespace

std::string encode_meta(const Meta& meta) {
  std::string out;
  put_varint(out, FORMAT_VERSION);
  put_varint(out, meta.games);
  put_varint(out, meta.ply_limit);
  put_varint(out, meta.moves);
  // Written only when it is not the games: a database numbered from 0 keeps the record that
  // earlier versions read.
  if (meta.next_id != meta.games) put_varint(out, meta.next_id);
  return out;
}

bool decode_meta(const std::string& bytes, Meta& meta) {
  size_t at = 0;
  uint64_t version, games, plies, moves;
  if (!get_varint(bytes.data(), bytes.size(), at, version) || version != FORMAT_VERSION ||
      !get_varint(bytes.data(), bytes.size(), at, games) ||
      !get_varint(bytes.data(), bytes.size(), at, plies) || plies > 1000 ||
      !get_varint(bytes.data(), bytes.size(), at, moves)) {
    return false;
  }
  uint64_t next_id = games;
  if (at != bytes.size() &&
      (!get_varint(bytes.data(), bytes.size(), at, next_id) || next_id == games)) {
    return false;
  }
  if (at != bytes.size()) return false;
  meta = Meta{games, uint32_t(plies), moves, next_id};
  return true;
}

rocksdb::Options database_options() {
  rocksdb::Options options;
  options.merge_operator = std::make_shared<SumOperator>();
  // A probe reads the keys of one position: the Bloom filters are of its 11-byte prefix.
  options.prefix_extractor.reset(rocksdb::NewCappedPrefixTransform(POSITION_PREFIX_SIZE));
  rocksdb::BlockBasedTableOptions table;
  // Bloom filters of 10 bits a prefix. Ribbon filters of the same false positive rate made
  // engine-200k's database 1.1 % smaller (2.6 MB) and cost 7 % more instructions in a build;
  // without a filter it was 4 % smaller (9 MB), but a probe then seeks in every level.
  table.filter_policy.reset(rocksdb::NewBloomFilterPolicy(10));
  table.whole_key_filtering = false;
  // 16 KiB blocks: a probe reads one or two. 32 KiB and 64 KiB took 1 % and 2 % less room and
  // made the probe's median 41 -> 61 and 108 us.
  table.block_size = 16 << 10;
  // A full key every 32 keys rather than 16: 1.3 % less room; a seek scans at most 31 keys.
  table.block_restart_interval = 32;
  table.format_version = 5;
  options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table));
  // zstd level 1. Level 2 made engine-200k's database 2.4 % smaller as built (216.3 against
  // 221.6 MB), but after ten adds compacted 1 % larger (1,174.8 against 1,162.5 MB), with the
  // probe's median 126 against 106 us; without compression the counts took 48 % more room, with
  // LZ4 11 % more.
  options.compression = rocksdb::kZSTD;
  options.bottommost_compression = rocksdb::kZSTD;
  options.compression_opts.level = 1;
  options.bottommost_compression_opts = options.compression_opts;
  options.bottommost_compression_opts.enabled = true;
  options.create_if_missing = true;
  options.max_open_files = 512;
  // Compactions after an add run on several cores (chosen, not measured).
  options.IncreaseParallelism(8);
  options.max_subcompactions = 8;
  options.keep_log_file_num = 2;
  return options;
}

FolderState folder_state(const std::string& path, int& version) {
  version = 0;
  DIR* dir = opendir(path.c_str());
  if (!dir) return errno == ENOENT ? FolderState::NEW : FolderState::UNREADABLE;
  bool empty = true;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(dir);
  if (empty) return FolderState::NEW;
  // The mark first: a first build writes it before its lock and its stamp, so that a folder of
  // a first build stopped at any moment holds it.
  if (std::FILE* mark = std::fopen((path + "/" + UNFINISHED_FILE).c_str(), "r")) {
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, mark) != nullptr;
    std::fclose(mark);
    if (read && std::strcmp(line, UNFINISHED_TEXT) == 0) return FolderState::UNFINISHED;
  }
  // The mark's own temporary file: a first build stopped while it wrote the mark.
  struct stat st;
  if (stat((path + "/" + UNFINISHED_FILE + ".tmp").c_str(), &st) == 0)
    return FolderState::UNFINISHED;
  const std::string stamp = path + "/" + STAMP_FILE;
  std::FILE* f = std::fopen(stamp.c_str(), "r");
  if (!f) return errno == ENOENT ? FolderState::NOT_A_DATABASE : FolderState::UNREADABLE;
  char line[128] = {};
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  int v = 0;
  if (!read || std::sscanf(line, "kestrum explorer database, version %d", &v) != 1) {
    return FolderState::NOT_A_DATABASE;
  }
  version = v;
  return v == FORMAT_VERSION ? FolderState::DATABASE : FolderState::OTHER_VERSION;
}

bool stamp_folder(const std::string& path) {
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return false;
  return write_whole(path, STAMP_FILE,
                     "kestrum explorer database, version " + std::to_string(FORMAT_VERSION) + "\n");
}

bool mark_unfinished(const std::string& path) {
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return false;
  return write_whole(path, UNFINISHED_FILE, UNFINISHED_TEXT);
}

bool clear_unfinished(const std::string& path) {
  if (std::remove((path + "/" + UNFINISHED_FILE).c_str()) != 0 && errno != ENOENT) return false;
  return sync_folder(path);
}

std::string folder_refusal(const std::string& path, FolderState state, int version) {
  switch (state) {
    case FolderState::NOT_A_DATABASE:
      return path +
             " is not an explorer database (it holds other files); give an empty or new folder";
    case FolderState::OTHER_VERSION:
      return path + " is an explorer database of version " + std::to_string(version) +
             ", and this kestrum reads version " + std::to_string(FORMAT_VERSION) +
             " only; it is left as it is";
    case FolderState::UNFINISHED:
      return path + " holds an explorer database whose first build did not finish (it was " +
             "stopped, or is still running); kestrum --pgn --explorer " + path + " builds it again";
    case FolderState::UNREADABLE: return path + ": " + std::strerror(errno);
    case FolderState::NEW: return path + " holds no explorer database";
    case FolderState::DATABASE: break;
  }
  return {};
}

std::unique_ptr<Database> Database::open(const std::string& path, bool read_only,
                                         std::string& message) {
  std::unique_ptr<Database> database(new Database);
  database->path_ = path;
  rocksdb::Options options = database_options();
  rocksdb::DB* db = nullptr;
  rocksdb::Status status;
  if (read_only) {
    options.create_if_missing = false;
    status = rocksdb::DB::OpenForReadOnly(options, path, &db);
  } else {
    status = rocksdb::DB::Open(options, path, &db);
  }
  if (!status.ok()) {
    message = path + ": cannot open the database: " + status.ToString();
    return nullptr;
  }
  database->db_.reset(db);
  return database;
}

Database::~Database() {
  if (db_) db_->Close();
}

bool Database::read_meta(Meta& meta, std::string& message) {
  std::string value;
  const rocksdb::Status status = db_->Get(rocksdb::ReadOptions(), std::string(1, META_TAG), &value);
  if (status.IsNotFound()) {
    meta = Meta{};
    return true;
  }
  if (!status.ok() || !decode_meta(value, meta)) {
    message = path_ + ": the database's own record cannot be read" +
              (status.ok() ? std::string() : ": " + status.ToString());
    return false;
  }
  return true;
}

std::unique_ptr<BuildLock> BuildLock::take(const std::string& path, bool& busy) {
  busy = false;
  const std::string file = path + "/" + LOCK_FILE;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    busy = errno == EWOULDBLOCK;
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<BuildLock> lock(new BuildLock);
  lock->fd_ = fd;
  return lock;
}

BuildLock::~BuildLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace explorer
