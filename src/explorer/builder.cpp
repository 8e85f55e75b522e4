// SPDX-License-Identifier: MIT
// Explorer build: chunks of game text parsed on threads, plies sorted in a fixed buffer, runs
// merged into sorted string tables, one ingestion at the end.
#include "explorer/builder.h"

#include <fcntl.h>
#include <rocksdb/sst_file_writer.h>
#include <rocksdb/table.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>

#include "book/input/input_source.h"
#include "book/output/polyglot_book.h"
#include "book/read/pgn_reader.h"
#include "book/read/recorder.h"
#include "explorer/database.h"
#include "explorer/game_record.h"
#include "explorer/keys.h"
#include "explorer/move_stats.h"
#include "explorer/players.h"
#include "explorer/varint.h"

namespace explorer {

// ---- Content hash ----------------------------------------------------------------------------

namespace {

constexpr uint64_t rotl(uint64_t x, int r) { return x << r | x >> (64 - r); }

}  // namespace

void ContentHash::word(uint64_t w) {
  a = rotl(a ^ (w * 0x9e3779b97f4a7c15ULL), 31) * 0xc2b2ae3d27d4eb4fULL;
  b = rotl(b + (w ^ 0xd6e8feb86659fd93ULL), 29) * 0x165667b19e3779f9ULL ^ a;
}

void ContentHash::add(const char* data, size_t size) {
  length += size;
  while (size > 0 && pending_size_ > 0) {
    pending_[pending_size_++] = uint8_t(*data++);
    --size;
    if (pending_size_ == 8) {
      uint64_t w;
      std::memcpy(&w, pending_, 8);
      word(w);
      pending_size_ = 0;
    }
  }
  while (size >= 8) {
    uint64_t w;
    std::memcpy(&w, data, 8);
    word(w);
    data += 8;
    size -= 8;
  }
  while (size > 0) {
    pending_[pending_size_++] = uint8_t(*data++);
    --size;
  }
}

std::string ContentHash::digest() const {
  uint64_t x = a, y = b;
  for (int i = 0; i < pending_size_; ++i) {
    x = rotl(x ^ pending_[i], 8) * 0x9e3779b97f4a7c15ULL;
  }
  x ^= length;
  for (int round = 0; round < 4; ++round) {
    x = rotl(x ^ y, 27) * 0xc2b2ae3d27d4eb4fULL + 0x52dce729;
    y = rotl(y ^ x, 33) * 0x165667b19e3779f9ULL + 0x38495ab5;
  }
  char out[16];
  put_be(out, x, 8);
  put_be(out + 8, y, 8);
  return std::string(out, 16);
}

namespace {

// ---- Plies in the sort buffer ----------------------------------------------------------------

// One ply of one game, as the sort buffer holds it: 40 bytes.
struct PlyEntry {
  uint64_t hi;
  uint64_t lo;
  uint64_t tail;  // move << 32 | speed << 24 | group << 16 | month, in the order of the key
  uint64_t game;  // the game's id (its index in its chunk until the chunk is collected)
  uint16_t mover_rating;
  uint16_t opponent_rating;
  uint16_t ply;
  uint8_t result;
  uint8_t unused;
};
static_assert(sizeof(PlyEntry) == 40, "the sort buffer's size is given in 40-byte plies");

bool entry_before(const PlyEntry& a, const PlyEntry& b) {
  if (a.hi != b.hi) return a.hi < b.hi;
  if (a.lo != b.lo) return a.lo < b.lo;
  return a.tail < b.tail;
}
bool same_key(const PlyEntry& a, const PlyEntry& b) {
  return a.hi == b.hi && a.lo == b.lo && a.tail == b.tail;
}

void encode_entry_key(const PlyEntry& e, char out[MOVE_KEY_SIZE]) {
  out[0] = MOVE_TAG;
  put_be(out + 1, e.hi, 8);
  put_be(out + 9, e.lo, 2);
  put_be(out + 11, e.tail >> 32, 2);
  out[13] = char(bucket_class(uint8_t(e.tail >> 24), uint8_t(e.tail >> 16)));
  put_be(out + 14, e.tail & 0xffff, 2);
}

MoveStats entry_stats(const PlyEntry& e) {
  return stats_of_game(e.game, e.ply, Result(e.result), e.mover_rating, e.opponent_rating);
}

// The runs and tables are split by the top bits of the polyglot key into this many partitions,
// each sorted and summed as one task on the threads, and consecutive ones written as a table.
// 256 rather than 64, whose 64 partitions of engine-200k (153K plies on average, 341K the
// largest, which holds the starting position) made 34 tables for 15 threads to share unevenly.
constexpr int PARTITION_BITS = 8;
constexpr int PARTITIONS = 1 << PARTITION_BITS;
inline int partition_of(uint64_t hi) { return int(hi >> (64 - PARTITION_BITS)); }

// Runs fn(0) ... fn(count - 1) on up to `threads` threads.
void parallel_for(int count, int threads, const std::function<void(int)>& fn) {
  threads = std::max(1, std::min(threads, count));
  if (threads == 1) {
    for (int i = 0; i < count; ++i) fn(i);
    return;
  }
  std::atomic<int> next{0};  // the next index to run; taken by every thread
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&]() {
      for (int i; (i = next.fetch_add(1)) < count;) fn(i);
    });
  }
  for (std::thread& thread : pool) thread.join();
}

// The sort buffer's plies, partitioned by partition_of into a second array of the same size, on
// the threads: each thread counts and then places a slice of its own.
struct Partitioned {
  size_t start[PARTITIONS + 1] = {};  // partition p is [start[p], start[p + 1])
};

Partitioned partition_plies(const PlyEntry* from, size_t size, PlyEntry* to, int threads) {
  // Slices of at least 256K plies, so that a thread has work worth starting it for (chosen, not
  // measured).
  const size_t slices = std::clamp<size_t>(size >> 18, 1, size_t(std::max(1, threads)));
  std::vector<std::array<size_t, PARTITIONS>> place(slices);
  const auto slice = [&](size_t s) { return from + size * s / slices; };
  parallel_for(int(slices), threads, [&](int s) {
    place[s].fill(0);
    for (const PlyEntry* e = slice(s); e < slice(s + 1); ++e) ++place[s][partition_of(e->hi)];
  });
  Partitioned out;
  size_t at = 0;
  for (int p = 0; p < PARTITIONS; ++p) {
    out.start[p] = at;
    for (size_t s = 0; s < slices; ++s) {
      const size_t n = place[s][p];
      place[s][p] = at;
      at += n;
    }
  }
  out.start[PARTITIONS] = at;
  parallel_for(int(slices), threads, [&](int s) {
    for (const PlyEntry* e = slice(s); e < slice(s + 1); ++e)
      to[place[s][partition_of(e->hi)]++] = *e;
  });
  return out;
}

// Sorts the plies [from, from + size) of one partition into [to, to + size): placed first by the
// ten bits of the key below the partition's, then each of those 1,024 groups sorted alone, which
// takes about half the comparisons of one sort of the whole partition.
void sort_partition(const PlyEntry* from, size_t size, PlyEntry* to) {
  constexpr int GROUP_BITS = 10;
  constexpr int GROUPS = 1 << GROUP_BITS;
  const auto group_of = [](const PlyEntry& e) {
    return size_t(e.hi >> (64 - PARTITION_BITS - GROUP_BITS)) & (GROUPS - 1);
  };
  std::array<size_t, GROUPS + 1> start{};
  for (const PlyEntry* e = from; e < from + size; ++e) ++start[group_of(*e) + 1];
  for (int g = 0; g < GROUPS; ++g) start[g + 1] += start[g];
  std::array<size_t, GROUPS> place;
  std::copy(start.begin(), start.end() - 1, place.begin());
  for (const PlyEntry* e = from; e < from + size; ++e) to[place[group_of(*e)]++] = *e;
  for (int g = 0; g < GROUPS; ++g) {
    if (start[g + 1] - start[g] > 1) std::sort(to + start[g], to + start[g + 1], entry_before);
  }
}

// ---- Reading a chunk of game text ------------------------------------------------------------

// A stretch of the input that ends where a game's tags begin (or at the end of input), and what
// its games gave. Chunks are cut by the bytes alone, so the database does not depend on the
// number of threads.
struct Chunk {
  std::vector<char> text;
  size_t size = 0;
  std::vector<PlyEntry> plies;
  std::string games;                // the games' records, one after the other
  std::vector<uint32_t> game_ends;  // the end of each record in games
  std::map<uint16_t, uint64_t> months;
  bool done = false;  // guarded by the build's mutex
};

// The slots of the tags that a build reads, in the filter the readers use.
struct TagSlots {
  int slot[TAG_COUNT];
  int utc_date;
};

// Takes the recorder's cells (the polyglot key and move, before the move is played) as plies.
class PlySink final : public book::PolyglotCellSink {
 public:
  PlySink(const chess::Position& pos, std::vector<PlyEntry>& plies) : pos_(pos), plies_(plies) {}
  void start_game(PlyEntry game) { game_ = game; }
  void add_cell(const book::PolyglotCell& cell) override {
    PlyEntry e = game_;
    const PositionKey key = position_key(pos_, cell.key);
    e.hi = key.hi;
    e.lo = key.lo;
    // The mover's colour in the move's top bit, which polyglot's codes leave free: a book made
    // from the counts needs to know whose points the results are.
    e.tail |= uint64_t(cell.move_code | (pos_.side_to_move == chess::BLACK ? SIDE_BIT : 0)) << 32;
    e.ply = uint16_t(pos_.ply);
    if (pos_.side_to_move == chess::BLACK) std::swap(e.mover_rating, e.opponent_rating);
    plies_.push_back(e);
  }

 private:
  const chess::Position& pos_;
  std::vector<PlyEntry>& plies_;
  PlyEntry game_{};
};

Result result_of(const book::GameWeights& w) {
  if (w.white_weight == 2) return WHITE_WINS;
  if (w.black_weight == 2) return BLACK_WINS;
  if (w.white_weight == 1 && w.black_weight == 1) return DRAW;
  return UNFINISHED;
}

void read_chunk(Chunk& chunk, const book::GameFilter& filter, const TagSlots& slots,
                int ply_limit) {
  chunk.plies.clear();
  chunk.games.clear();
  chunk.game_ends.clear();
  chunk.months.clear();
  const char* text = chunk.text.data();
  book::InputSource in(text, chunk.size, true);
  auto reader = std::make_unique<book::PgnReader>(in, &filter);
  auto pos = std::make_unique<chess::Position>();
  book::BookShape shape;
  shape.ply_limit = ply_limit;
  PlySink sink(*pos, chunk.plies);
  book::MoveRecorder recorder(*pos, sink, shape);
  GameRecord record;
  uint64_t index = 0;
  while (reader->read_result()) {
    const book::GameTags& tags = reader->tags();
    for (int t = 0; t < TAG_COUNT; ++t) {
      const char* value = slots.slot[t] >= 0 ? tags.value(slots.slot[t]) : nullptr;
      record.tags[t] = value ? value : "";
    }
    record.result = result_of(reader->weights());
    const int white = rating_of_tag(record.tags[WHITE_ELO].c_str());
    const int black = rating_of_tag(record.tags[BLACK_ELO].c_str());
    const bool rated = white > 0 && black > 0;
    const uint8_t speed = speed_of_game(
        record.tags[TIME_CONTROL].empty() ? nullptr : record.tags[TIME_CONTROL].c_str());
    const uint8_t group = rated ? rating_group((white + black) / 2) : UNRATED;
    const char* const utc_date = slots.utc_date >= 0 ? tags.value(slots.utc_date) : nullptr;
    const char* const date = record.tags[DATE].empty() ? nullptr : record.tags[DATE].c_str();
    const uint16_t month = month_of_game(utc_date, date);
    record.utc_date.clear();
    if (utc_date && month != month_of_game(nullptr, date)) record.utc_date = utc_date;
    PlyEntry game{};
    game.tail = uint64_t(speed) << 24 | uint64_t(group) << 16 | month;
    game.game = index++;
    game.mover_rating = uint16_t(rated ? white : 0);
    game.opponent_rating = uint16_t(rated ? black : 0);
    game.result = record.result;
    sink.start_game(game);
    const uint64_t from = in.offset();
    // Every move of both sides counts, whatever the result: the weights only make the recorder
    // hand over every move.
    reader->set_weights(book::GameWeights{1, 1, book::BOTH_SIDES});
    reader->read_game_moves(recorder);
    const uint64_t to = std::min<uint64_t>(in.offset(), chunk.size);
    record.moves = from < to ? plain_move_text(text + from, size_t(to - from)) : std::string();
    encode_game(record, chunk.games);
    chunk.game_ends.push_back(uint32_t(chunk.games.size()));
    ++chunk.months[month];
  }
}

// The end of the last whole game in text[0, size): the offset of a '[' that begins a line after
// an empty line, or 0 when there is none after the first byte.
size_t last_game_start(const char* text, size_t size) {
  for (size_t i = size; i-- > 1;) {
    if (text[i] != '[' || text[i - 1] != '\n') continue;
    if (i >= 2 && text[i - 2] == '\n') return i;
    if (i >= 3 && text[i - 2] == '\r' && text[i - 3] == '\n') return i;
  }
  return 0;
}

// ---- Runs and tables -------------------------------------------------------------------------

// Writes (key, value) records to a run file through a block of its own. Records: key (19 bytes),
// a varint length and the value.
class RunWriter {
 public:
  static constexpr size_t BLOCK = size_t(1) << 20;
  bool open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "wb");
    block_.reserve(BLOCK + 256);
    return file_ != nullptr;
  }
  bool add(const char* key, const std::string& value) {
    block_.append(key, MOVE_KEY_SIZE);
    put_varint(block_, value.size());
    block_ += value;
    return block_.size() < BLOCK || write_block();
  }
  bool close() {
    const bool ok = file_ && write_block() && std::fflush(file_) == 0;
    const bool closed = file_ && std::fclose(file_) == 0;
    file_ = nullptr;
    return ok && closed;
  }
  ~RunWriter() {
    if (file_) std::fclose(file_);
  }

 private:
  bool write_block() {
    const bool ok = std::fwrite(block_.data(), 1, block_.size(), file_) == block_.size();
    block_.clear();
    return ok;
  }
  std::FILE* file_ = nullptr;
  std::string block_;
};

// Reads a run file's records back, a block at a time.
class RunReader {
 public:
  static constexpr size_t BLOCK = size_t(1) << 20;
  bool open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "rb");
    block_.resize(BLOCK);
    return file_ != nullptr;
  }
  // Reads the next record; false at the end (or a fault, which bad() then says).
  bool next() {
    // A record is the key, a varint and a value of at most a few hundred bytes: a block refilled
    // when less than 4 KiB is left holds the next one whole.
    if (size_ - at_ < 4096 && !refill()) return false;
    if (at_ == size_) return false;
    if (size_ - at_ < size_t(MOVE_KEY_SIZE) + 1) return fault();
    key_ = block_.data() + at_;
    size_t at = at_ + MOVE_KEY_SIZE;
    uint64_t length;
    if (!get_varint(block_.data(), size_, at, length) || length > size_ - at) return fault();
    value_.assign(block_.data() + at, length);
    at_ = at + length;
    return true;
  }
  const char* key() const { return key_; }
  const std::string& value() const { return value_; }
  bool bad() const { return bad_; }
  ~RunReader() {
    if (file_) std::fclose(file_);
  }

 private:
  bool fault() {
    bad_ = true;
    return false;
  }
  bool refill() {
    std::memmove(block_.data(), block_.data() + at_, size_ - at_);
    size_ -= at_;
    at_ = 0;
    size_ += std::fread(block_.data() + size_, 1, block_.size() - size_, file_);
    if (std::ferror(file_)) return fault();
    return true;
  }
  std::FILE* file_ = nullptr;
  std::vector<char> block_;
  size_t at_ = 0;
  size_t size_ = 0;
  const char* key_ = nullptr;
  std::string value_;
  bool bad_ = false;
};

// Writes one sorted string table of the database's options.
class TableWriter {
 public:
  explicit TableWriter(bool merge, rocksdb::Options options = database_options())
      : merge_(merge), options_(std::move(options)) {}
  // Opens the table at path when the first record comes.
  void set_path(std::string path) { path_ = std::move(path); }
  // A record as the table's kind writes it; put and merge whatever the kind.
  bool add(const rocksdb::Slice& key, const rocksdb::Slice& value) {
    return write(key, value, merge_);
  }
  bool put(const rocksdb::Slice& key, const rocksdb::Slice& value) {
    return write(key, value, false);
  }
  bool merge(const rocksdb::Slice& key, const rocksdb::Slice& value) {
    return write(key, value, true);
  }
  // Finishes the table; false after a fault. written() says whether it holds any record.
  bool finish() {
    if (!open_) return error_.empty();
    open_ = false;
    written_ = true;
    return check(writer_->Finish());
  }
  bool written() const { return written_; }
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

 private:
  bool check(const rocksdb::Status& status) {
    if (!status.ok() && error_.empty()) error_ = path_ + ": " + status.ToString();
    return status.ok();
  }
  bool write(const rocksdb::Slice& key, const rocksdb::Slice& value, bool merge) {
    if (!open_) {
      writer_ = std::make_unique<rocksdb::SstFileWriter>(rocksdb::EnvOptions(), options_);
      if (!check(writer_->Open(path_))) return false;
      open_ = true;
    }
    return check(merge ? writer_->Merge(key, value) : writer_->Put(key, value));
  }

  bool merge_;
  rocksdb::Options options_;
  std::unique_ptr<rocksdb::SstFileWriter> writer_;
  std::string path_;
  bool open_ = false;
  bool written_ = false;
  std::string error_;
};

// The games' tables: blocks of many games, which compress as text does, and a game is read
// seldom. On engine-200k, 128 KiB blocks made the games store 64 MB -> 57 MB against 16 KiB at
// zstd level 3; level 6 made it 55 MB for 1.0 s more of CPU, level 1 61 MB for 0.25 s less.
rocksdb::Options game_table_options() {
  rocksdb::Options options = database_options();
  rocksdb::BlockBasedTableOptions table;
  table.block_size = 128 << 10;
  table.format_version = 5;
  options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table));
  options.compression_opts.level = 3;
  options.bottommost_compression_opts.level = 3;
  return options;
}

// Aggregates sorted plies [begin, end) by key and hands each key's encoded stats to emit.
template <typename Emit>
bool aggregate(const PlyEntry* begin, const PlyEntry* end, Emit emit) {
  char key[MOVE_KEY_SIZE];
  std::string value;
  for (const PlyEntry* e = begin; e < end;) {
    MoveStats stats = entry_stats(*e);
    const PlyEntry* next = e + 1;
    for (; next < end && same_key(*next, *e); ++next) add(stats, entry_stats(*next));
    encode_entry_key(*e, key);
    value.clear();
    encode_stats(stats, value);
    if (!emit(key, value)) return false;
    e = next;
  }
  return true;
}

// Compacts the database when its ingestions have left tables in more than a few levels; false
// with error set when a compaction fails.
//
// Each ingestion puts its tables in the deepest level where their key ranges meet no other table,
// so every add over earlier keys takes a level of its own, and a probe reads one table per level;
// the size-driven compactions leave such levels alone. (engine-200k added ten times: a probe's
// median 968 us and 99th percentile 4.6 ms without compaction, bench/RESULTS-explorer.md.) While
// more than MOST_LEVELS levels hold tables, the newer levels are compacted into an older one: the
// deepest level that is no larger than all the levels above it together, else the level under the
// newest. Compacting every level into the last, as before, rewrote the whole database every third
// add (engine-200k x30: 80 % of the time); this rewrites about 2.8 adds' bytes an add at x30 and
// 15 at x300, against 4.8 and 50 (counted in a model of equal adds), with the same three levels for
// a probe. A build stopped during a compaction leaves the database whole: RocksDB's compactions are
// atomic too.
bool compact_deep_levels(rocksdb::DB& db, int threads, std::string& error) {
  constexpr size_t MOST_LEVELS = 3;
  for (;;) {
    rocksdb::ColumnFamilyMetaData meta;
    db.GetColumnFamilyMetaData(&meta);
    std::vector<const rocksdb::LevelMetaData*> held;  // the deepest (oldest) first
    for (auto level = meta.levels.rbegin(); level != meta.levels.rend(); ++level) {
      if (!level->files.empty()) held.push_back(&*level);
    }
    if (held.size() <= MOST_LEVELS) return true;
    size_t into = held.size() - 2;
    for (size_t i = 0; i + 1 < held.size(); ++i) {
      uint64_t above = 0;
      for (size_t k = i + 1; k < held.size(); ++k) above += held[k]->size;
      if (held[i]->size <= above) {
        into = i;
        break;
      }
    }
    std::vector<std::string> files;
    for (size_t k = into; k < held.size(); ++k) {
      for (const rocksdb::SstFileMetaData& file : held[k]->files) files.push_back(file.name);
    }
    rocksdb::CompactionOptions compact;
    compact.compression = rocksdb::kDisableCompressionOption;  // the database's own
    compact.output_file_size_limit = uint64_t(256) << 20;
    compact.max_subcompactions = uint32_t(std::max(1, threads));
    const rocksdb::Status compacted = db.CompactFiles(compact, files, held[into]->level);
    if (!compacted.ok()) {
      error = compacted.ToString();
      return false;
    }
  }
}

// ---- The build -------------------------------------------------------------------------------

class Build {
 public:
  Build(const BuildSettings& settings, BuildReport& report, std::string& message)
      : settings_(settings), report_(report), message_(message) {}
  ~Build() {
    if (freeing_.joinable()) freeing_.join();
  }

  BuildStatus run(std::vector<book::InputFile> files);

 private:
  bool fail(const std::string& message) {
    if (message_.empty()) message_ = message;
    return false;
  }
  bool prepare_folder();
  bool check_inputs(const std::vector<book::InputFile>& files);
  bool read_input(std::vector<book::InputFile> files);
  void collect(Chunk& chunk);
  bool flush_buffer();
  bool write_tables();
  bool write_meta_table();
  bool start_game_table();
  bool finish_game_table();
  void start_last_game_tables();
  void join_game_writers();
  bool ingest();

  const BuildSettings& settings_;
  BuildReport& report_;
  std::string& message_;
  std::unique_ptr<BuildLock> lock_;
  std::unique_ptr<Database> database_;
  Meta meta_;
  bool new_database_ = false;
  std::string work_;  // the work folder
  book::GameFilter filter_;
  TagSlots slots_{};
  int ply_limit_ = DEFAULT_PLY_LIMIT;
  // The inputs' hashes and names; standard input's hash is taken while it is read.
  std::vector<std::pair<std::string, std::string>> inputs_;
  ContentHash stream_hash_;
  bool hash_stream_ = false;

  // The sort buffer, and as much room again: the plies are partitioned into it, then each
  // partition sorted back into the buffer's room (neither array is touched before it is used).
  std::unique_ptr<PlyEntry[]> buffer_;
  std::unique_ptr<PlyEntry[]> sorted_;
  size_t buffered_ = 0;
  // Partitions the buffer into sorted_ and sorts each partition, on the threads, into buffer_'s
  // room; hands each partition's sorted plies to write(p, begin, end), on the threads.
  Partitioned partition_buffer();
  // Sorts partition p of parts into buffer_'s room; returns where it is.
  PlyEntry* sort_part(const Partitioned& parts, int p) {
    const size_t begin = parts.start[p];
    sort_partition(sorted_.get() + begin, parts.start[p + 1] - begin, buffer_.get() + begin);
    return buffer_.get() + begin;
  }
  uint64_t partition_plies_[PARTITIONS] = {};  // plies of each partition over every run
  std::thread freeing_;                        // gives the buffers back after the tables
  uint64_t runs_ = 0;
  uint64_t next_id_ = 0;
  uint64_t first_id_ = 0;  // of the build's first game
  std::map<uint16_t, uint64_t> months_;

  // Games: written to tables of about GAME_TABLE_BYTES each on threads of their own.
  static constexpr size_t GAME_TABLE_BYTES = size_t(32) << 20;
  // The chunks' records as the chunks gave them, not copied: the main thread only hands over.
  struct GameBatch {
    uint64_t first_id = 0;
    size_t bytes = 0;
    std::vector<std::string> records;         // a chunk's records, one after the other
    std::vector<std::vector<uint32_t>> ends;  // and the end of each
  };
  GameBatch batch_;
  void launch_game_table(std::shared_ptr<GameBatch> batch);
  std::deque<std::thread> game_writers_;
  std::mutex game_mutex_;  // guards game_tables_ and game_error_
  std::vector<std::string> game_tables_;
  std::string game_error_;
  int game_table_count_ = 0;

  std::vector<std::string> tables_;     // every table to ingest
  std::vector<book::InputFile> files_;  // the inputs, for the progress line's total
  bool began_database_ = false;  // the folder held no database, and this build holds its lock
  bool folder_existed_ = false;  // and the folder was there, empty
};

bool Build::prepare_folder() {
  const std::string& dir = settings_.folder;
  int version = 0;
  const FolderState state = folder_state(dir, version);
  if (state != FolderState::NEW && state != FolderState::DATABASE &&
      state != FolderState::UNFINISHED) {
    return fail(folder_refusal(dir, state, version));
  }
  struct stat st;
  const bool existed = stat(dir.c_str(), &st) == 0;
  // A new folder is marked unfinished before anything else is written into it, so that a first
  // build stopped at any moment leaves a folder that says so.
  if (state == FolderState::NEW && !mark_unfinished(dir)) {
    return fail(dir + ": cannot create the database: " + std::strerror(errno));
  }
  bool busy = false;
  lock_ = BuildLock::take(dir, busy);
  if (!lock_) {
    return fail(busy
                    ? "another build is adding games to " + dir + "; run this one when it has ended"
                    : dir + ": cannot take the build lock: " + std::strerror(errno));
  }
  if (state != FolderState::DATABASE) {
    // Only the build that holds the lock may undo the folder it found new, or begin again the
    // first build that another left unfinished (the lock says that one is no longer running).
    began_database_ = true;
    folder_existed_ = existed;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (name != LOCK_FILE && name != UNFINISHED_FILE) {
        std::filesystem::remove_all(entry.path(), ec);
      }
    }
    if (!stamp_folder(dir)) {
      return fail(dir + ": cannot create the database: " + std::strerror(errno));
    }
  }
  database_ = Database::open(dir, false, message_);
  if (!database_) return false;
  if (!database_->read_meta(meta_, message_)) return false;
  new_database_ = meta_.games == 0;
  next_id_ = meta_.next_id;
  if (settings_.first_id_given) {
    if (settings_.first_id < meta_.next_id) {
      return fail(dir + " holds games up to id " + std::to_string(meta_.next_id - 1) +
                  "; --first-id must be " + std::to_string(meta_.next_id) + " or more");
    }
    if (settings_.first_id > MOST_GAME_ID) {
      return fail("--first-id " + std::to_string(settings_.first_id) + " is past the last id, " +
                  std::to_string(MOST_GAME_ID));
    }
    next_id_ = settings_.first_id;
  }
  first_id_ = next_id_;
  if (settings_.ply_limit_given) {
    ply_limit_ = settings_.ply_limit;
    if (!new_database_ && meta_.ply_limit != uint32_t(ply_limit_)) {
      return fail(dir + " counts " + std::to_string(meta_.ply_limit) +
                  " plies of every game; games added to it are counted alike (leave out "
                  "--max-ply or give --max-ply " +
                  std::to_string(meta_.ply_limit) + ")");
    }
  } else {
    ply_limit_ = new_database_ ? DEFAULT_PLY_LIMIT : int(meta_.ply_limit);
  }
  // What a build that was stopped left behind; the lock says that no build is running.
  work_ = dir + "/" + WORK_FOLDER;
  std::error_code ec;
  std::filesystem::remove_all(work_, ec);
  if (mkdir(work_.c_str(), 0777) != 0) {
    return fail(work_ + ": " + std::strerror(errno));
  }
  return true;
}

bool Build::check_inputs(const std::vector<book::InputFile>& files) {
  std::vector<char> block(size_t(1) << 20);
  for (const book::InputFile& file : files) {
    if (!file.regular) {
      hash_stream_ = true;
      continue;
    }
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(file.path + ": " + std::strerror(errno));
    ContentHash hash;
    for (;;) {
      const ssize_t n = ::read(fd, block.data(), block.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ::close(fd);
        return fail(file.path + ": " + std::strerror(errno));
      }
      if (n == 0) break;
      hash.add(block.data(), size_t(n));
    }
    ::close(fd);
    inputs_.push_back({hash.digest(), file.path});
  }
  if (files.empty()) hash_stream_ = true;
  if (settings_.force) return true;
  for (size_t i = 0; i < inputs_.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (inputs_[j].first == inputs_[i].first) {
        return fail(inputs_[i].second + " holds the same games as " + inputs_[j].second +
                    "; --force adds them twice");
      }
    }
    std::string value;
    const rocksdb::Status status = database_->db().Get(
        rocksdb::ReadOptions(), std::string(1, INPUT_TAG) + inputs_[i].first, &value);
    if (status.ok()) {
      return fail(inputs_[i].second + " was added to " + settings_.folder + " before (as " + value +
                  "); --force adds it again");
    }
    if (!status.IsNotFound()) return fail(settings_.folder + ": " + status.ToString());
  }
  return true;
}

void Build::collect(Chunk& chunk) {
  const uint64_t base = next_id_;
  // Plies, with their games' ids; the buffer goes to disk when full.
  size_t at = 0;
  while (at < chunk.plies.size()) {
    const size_t room = settings_.buffer_plies - buffered_;
    const size_t n = std::min(room, chunk.plies.size() - at);
    PlyEntry* to = buffer_.get() + buffered_;
    const PlyEntry* from = chunk.plies.data() + at;
    for (size_t i = 0; i < n; ++i) {
      to[i] = from[i];
      to[i].game += base;
    }
    buffered_ += n;
    at += n;
    if (buffered_ == settings_.buffer_plies && !flush_buffer()) return;
  }
  report_.plies += chunk.plies.size();
  // Games, in id order, into the current batch of the games store.
  next_id_ += chunk.game_ends.size();
  report_.games += chunk.game_ends.size();
  batch_.bytes += chunk.games.size();
  batch_.records.push_back(std::move(chunk.games));
  batch_.ends.push_back(std::move(chunk.game_ends));
  chunk.games.clear();
  chunk.game_ends.clear();
  if (batch_.bytes >= GAME_TABLE_BYTES) start_game_table();
  for (const auto& [month, games] : chunk.months) months_[month] += games;
}

bool Build::start_game_table() {
  if (batch_.ends.empty()) return true;
  // At most four tables written at once: their batches are the memory of the games store.
  while (game_writers_.size() >= 4) {
    game_writers_.front().join();
    game_writers_.pop_front();
  }
  launch_game_table(std::make_shared<GameBatch>(std::move(batch_)));
  batch_ = GameBatch{};
  batch_.first_id = next_id_;
  return true;
}

void Build::start_last_game_tables() {
  // The last batch cut into tables of at least 1 MiB written at once, one a thread: a small
  // input's whole games store is its last batch (real-chesscom-21k: 30 ms on one thread).
  const size_t pieces =
      std::clamp<size_t>(batch_.bytes >> 20, 1, size_t(std::max(1, settings_.threads)));
  if (pieces > 1) {
    GameBatch all = std::move(batch_);
    batch_ = GameBatch{};
    batch_.first_id = next_id_;
    uint64_t id = all.first_id;
    size_t done = 0;  // bytes handed over
    size_t c = 0;
    for (size_t piece = 1; piece <= pieces && c < all.records.size(); ++piece) {
      auto batch = std::make_shared<GameBatch>();
      batch->first_id = id;
      const size_t until = all.bytes * piece / pieces;
      while (c < all.records.size() && (done < until || piece == pieces)) {
        done += all.records[c].size();
        batch->bytes += all.records[c].size();
        id += all.ends[c].size();
        batch->records.push_back(std::move(all.records[c]));
        batch->ends.push_back(std::move(all.ends[c]));
        ++c;
      }
      launch_game_table(std::move(batch));
    }
    return;
  }
  if (!batch_.ends.empty()) {
    launch_game_table(std::make_shared<GameBatch>(std::move(batch_)));
    batch_ = GameBatch{};
    batch_.first_id = next_id_;
  }
}

void Build::launch_game_table(std::shared_ptr<GameBatch> batch) {
  const std::string path = work_ + "/games-" + std::to_string(game_table_count_++) + ".sst";
  game_writers_.emplace_back([this, batch, path]() {
    TableWriter table(false, game_table_options());
    table.set_path(path);
    char key[GAME_KEY_SIZE];
    uint64_t id = batch->first_id;
    bool ok = true;
    for (size_t c = 0; c < batch->records.size() && ok; ++c) {
      const std::string& records = batch->records[c];
      uint32_t start = 0;
      for (const uint32_t end : batch->ends[c]) {
        encode_game_key(id++, key);
        ok = ok && table.add(rocksdb::Slice(key, GAME_KEY_SIZE),
                             rocksdb::Slice(records.data() + start, end - start));
        start = end;
      }
    }
    ok = table.finish() && ok;
    const std::lock_guard<std::mutex> guard(game_mutex_);
    if (!ok && game_error_.empty()) game_error_ = table.error();
    if (ok && table.written()) game_tables_.push_back(path);
  });
}

void Build::join_game_writers() {
  while (!game_writers_.empty()) {
    game_writers_.front().join();
    game_writers_.pop_front();
  }
}

bool Build::finish_game_table() {
  start_game_table();
  join_game_writers();
  if (!game_error_.empty()) return fail(game_error_);
  std::sort(game_tables_.begin(), game_tables_.end());
  return true;
}

Partitioned Build::partition_buffer() {
  if (!sorted_) sorted_.reset(new PlyEntry[settings_.buffer_plies]);
  const Partitioned parts =
      partition_plies(buffer_.get(), buffered_, sorted_.get(), settings_.threads);
  for (int p = 0; p < PARTITIONS; ++p) partition_plies_[p] += parts.start[p + 1] - parts.start[p];
  buffered_ = 0;
  return parts;
}

bool Build::flush_buffer() {
  if (buffered_ == 0) return true;
  // Partitioned by the polyglot key's top bits, then each partition sorted and written as a run
  // on the threads.
  const uint64_t run = runs_++;
  std::string error;
  std::mutex error_mutex;  // guards error
  const Partitioned parts = partition_buffer();
  std::atomic<bool> ok{true};
  parallel_for(PARTITIONS, settings_.threads, [&](int p) {
    const PlyEntry* begin = sort_part(parts, p);
    const PlyEntry* end = begin + (parts.start[p + 1] - parts.start[p]);
    const std::string path = work_ + "/run-" + std::to_string(run) + "-" + std::to_string(p);
    RunWriter writer;
    bool written = writer.open(path) &&
                   aggregate(begin, end, [&writer](const char* key, const std::string& value) {
                     return writer.add(key, value);
                   });
    written = writer.close() && written;
    if (!written) {
      const std::lock_guard<std::mutex> guard(error_mutex);
      if (error.empty()) error = path + ": " + std::strerror(errno);
      ok = false;
    }
  });
  ++report_.runs;
  if (!ok) return fail(error);
  return true;
}

bool Build::write_tables() {
  // With no run on disk the buffer is written straight as the tables.
  const bool direct = runs_ == 0;
  if (!direct && !flush_buffer()) return false;
  Partitioned parts;
  if (direct) parts = partition_buffer();
  // Consecutive partitions are written as one table: a table is synced when written, and 64 of
  // a small input cost more than it does (real-chesscom-21k on one thread: 0.26 s of 0.46). A
  // table takes at least 1M plies, or fewer when the threads want four tables each to share.
  uint64_t total = 0;
  for (const uint64_t n : partition_plies_) total += n;
  const uint64_t least =
      std::min<uint64_t>(uint64_t(1) << 20, total / (4 * uint64_t(std::max(1, settings_.threads))));
  std::vector<int> starts{0};
  uint64_t in_group = 0;
  for (int p = 0; p + 1 < PARTITIONS; ++p) {
    in_group += partition_plies_[p];
    if (in_group >= least) {
      starts.push_back(p + 1);
      in_group = 0;
    }
  }
  starts.push_back(PARTITIONS);
  const int groups = int(starts.size()) - 1;
  std::vector<std::string> paths(groups);
  std::vector<std::string> errors(groups);
  std::vector<char> written(groups, 0);
  // Into a new database the counts are put; into one that has some, they are merged.
  const bool merge = !new_database_;
  // The largest tables first, so that no thread is left with a large one at the end.
  std::vector<int> by_size(groups);
  std::vector<uint64_t> sizes(groups, 0);
  for (int g = 0; g < groups; ++g) {
    by_size[g] = g;
    for (int p = starts[g]; p < starts[g + 1]; ++p) sizes[g] += partition_plies_[p];
  }
  std::stable_sort(by_size.begin(), by_size.end(),
                   [&](int a, int b) { return sizes[a] > sizes[b]; });
  parallel_for(groups, settings_.threads, [&](int task) {
    const int g = by_size[task];
    TableWriter table(merge);
    table.set_path(work_ + "/moves-" + std::to_string(g) + ".sst");
    bool ok = true;
    for (int p = starts[g]; p < starts[g + 1] && ok; ++p) {
      if (direct) {
        const PlyEntry* begin = sort_part(parts, p);
        const PlyEntry* end = begin + (parts.start[p + 1] - parts.start[p]);
        ok = aggregate(begin, end, [&table](const char* key, const std::string& value) {
          return table.add(rocksdb::Slice(key, MOVE_KEY_SIZE), value);
        });
      } else {
        // The runs of the partition merged by key, the stats of equal keys added.
        std::vector<std::unique_ptr<RunReader>> readers;
        for (uint64_t r = 0; r < runs_ && ok; ++r) {
          auto reader = std::make_unique<RunReader>();
          const std::string path = work_ + "/run-" + std::to_string(r) + "-" + std::to_string(p);
          if (!reader->open(path)) {
            errors[g] = path + ": " + std::strerror(errno);
            ok = false;
          } else if (reader->next()) {
            readers.push_back(std::move(reader));
          } else if (reader->bad()) {
            errors[g] = path + ": cannot be read back";
            ok = false;
          }
        }
        const auto after = [&readers](size_t a, size_t b) {
          const int order = std::memcmp(readers[a]->key(), readers[b]->key(), MOVE_KEY_SIZE);
          return order != 0 ? order > 0 : a > b;
        };
        std::priority_queue<size_t, std::vector<size_t>, decltype(after)> heap(after);
        for (size_t i = 0; i < readers.size(); ++i) heap.push(i);
        std::string key, value;
        MoveStats stats, more;
        while (ok && !heap.empty()) {
          const size_t first = heap.top();
          heap.pop();
          key.assign(readers[first]->key(), MOVE_KEY_SIZE);
          // Copied: the reader's next record takes its place.
          value = readers[first]->value();
          bool decoded = decode_stats(value.data(), value.size(), stats);
          bool several = false;
          const auto advance = [&](size_t i) {
            if (readers[i]->next()) {
              heap.push(i);
            } else if (readers[i]->bad()) {
              ok = false;
            }
          };
          advance(first);
          while (ok && decoded && !heap.empty() &&
                 std::memcmp(readers[heap.top()]->key(), key.data(), MOVE_KEY_SIZE) == 0) {
            const size_t i = heap.top();
            heap.pop();
            const std::string& w = readers[i]->value();
            decoded = decode_stats(w.data(), w.size(), more);
            add(stats, more);
            several = true;
            advance(i);
          }
          if (!decoded) ok = false;
          if (!ok) {
            if (errors[g].empty()) errors[g] = work_ + ": a run cannot be read back";
            break;
          }
          if (several) {
            value.clear();
            encode_stats(stats, value);
          }
          ok = table.add(key, value);
        }
      }
    }
    ok = table.finish() && ok;
    if (!ok && errors[g].empty()) errors[g] = table.error();
    if (ok && table.written()) {
      paths[g] = table.path();
      written[g] = 1;
    }
  });
  for (int g = 0; g < groups; ++g) {
    if (!errors[g].empty()) return fail(errors[g]);
  }
  for (int g = 0; g < groups; ++g) {
    if (written[g]) tables_.push_back(paths[g]);
  }
  // The buffers given back on a thread of their own while the games' last tables, the record and
  // the ingestion go on: freeing a gigabyte of touched pages took 0.07 s (engine-200k).
  freeing_ = std::thread([buffer = std::move(buffer_), sorted = std::move(sorted_)]() mutable {
    buffer.reset();
    sorted.reset();
  });
  return true;
}

bool Build::write_meta_table() {
  TableWriter table(false);
  table.set_path(work_ + "/meta.sst");
  std::vector<std::pair<std::string, std::string>> inputs = inputs_;
  if (hash_stream_) inputs.push_back({stream_hash_.digest(), "standard input"});
  std::sort(inputs.begin(), inputs.end());
  inputs.erase(std::unique(inputs.begin(), inputs.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
               inputs.end());
  const std::time_t now = std::time(nullptr);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  bool ok = true;
  for (const auto& [hash, name] : inputs) {
    ok = ok && table.put(std::string(1, INPUT_TAG) + hash, name + ", " + when);
  }
  Meta meta = meta_;
  meta.games += report_.games;
  meta.moves += report_.plies;
  meta.next_id = next_id_;
  meta.ply_limit = uint32_t(ply_limit_);
  ok = ok && table.put(std::string(1, META_TAG), encode_meta(meta));
  for (const auto& [month, games] : months_) {
    std::string value;
    put_varint(value, games);
    ok = ok && table.merge(month_key(month), value);
  }
  // The games of a build for one player are that player's: the players' list keeps their ids.
  if (settings_.filter && !settings_.filter->player().empty() && report_.games > 0) {
    ok = ok &&
         table.put(player_key(first_id_, settings_.filter->player()), player_value(report_.games));
  }
  ok = table.finish() && ok;
  if (!ok) return fail(table.error());
  tables_.push_back(table.path());
  report_.total_games = meta.games;
  return true;
}

bool Build::ingest() {
  // One ingestion of every table: the database has all of them or, stopped before, none.
  rocksdb::IngestExternalFileOptions options;
  options.move_files = true;
  std::vector<std::string> files = game_tables_;
  files.insert(files.end(), tables_.begin(), tables_.end());
  std::sort(files.begin(), files.end());
  const rocksdb::Status status = database_->db().IngestExternalFile(files, options);
  if (!status.ok()) return fail(settings_.folder + ": cannot add the games: " + status.ToString());
  std::string error;
  if (!compact_deep_levels(database_->db(), settings_.threads, error)) {
    return fail(settings_.folder + ": the games were added, but the database could not be " +
                "compacted: " + error);
  }
  return true;
}

bool Build::read_input(std::vector<book::InputFile> files) {
  files_ = files;
  // Where the text comes from: standard input or one uncompressed file as it is, anything else
  // through the feed, which decodes and joins the files.
  int fd = STDIN_FILENO;
  std::unique_ptr<book::InputFeed> feed;
  bool close_fd = false;
  if (files.size() == 1 && files[0].regular && files[0].compression == book::Compression::NONE) {
    fd = ::open(files[0].path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(files[0].path + ": " + std::strerror(errno));
    close_fd = true;
  } else {
    if (files.empty()) {
      book::InputFile standard_input;
      standard_input.path = "-";
      standard_input.standard_input = true;
      files.push_back(std::move(standard_input));
    }
    feed = std::make_unique<book::InputFeed>(std::move(files));
    fd = feed->start();
    if (fd < 0) return fail(std::string("cannot start reading the files: ") + std::strerror(errno));
  }

  filter_ = settings_.filter ? *settings_.filter : book::GameFilter();
  for (int t = 0; t < TAG_COUNT; ++t) slots_.slot[t] = filter_.keep_tag(TAG_NAMES[t]);
  slots_.utc_date = filter_.keep_tag("UTCDate");

  // Chunks of about CHUNK_SIZE bytes (chosen, not measured: some 1,000 games of ordinary PGN,
  // and many chunks in flight for the threads), cut where a game's tags begin.
  constexpr size_t CHUNK_SIZE = size_t(1) << 20;
  const int workers = settings_.threads > 1 ? settings_.threads : 0;
  const size_t chunk_count = size_t(std::max(2, 2 * workers + 2));
  std::vector<std::unique_ptr<Chunk>> chunks(chunk_count);
  for (auto& c : chunks) c = std::make_unique<Chunk>();
  std::mutex mutex;              // guards queue, stop and every chunk's done
  std::condition_variable wake;  // signals a chunk queued or done, or stop
  std::deque<Chunk*> queue;      // read, waiting for a worker
  bool stop = false;
  std::vector<std::thread> pool;
  for (int w = 0; w < workers; ++w) {
    pool.emplace_back([&]() {
      for (;;) {
        Chunk* chunk;
        {
          std::unique_lock<std::mutex> lock(mutex);
          wake.wait(lock, [&]() { return stop || !queue.empty(); });
          if (queue.empty()) return;
          chunk = queue.front();
          queue.pop_front();
        }
        read_chunk(*chunk, filter_, slots_, ply_limit_);
        {
          const std::lock_guard<std::mutex> lock(mutex);
          chunk->done = true;
        }
        wake.notify_all();
      }
    });
  }

  std::vector<char> carry;  // the text after the last cut, which begins the next chunk
  bool at_end = false;
  int read_error = 0;
  size_t next_to_fill = 0;
  size_t next_to_collect = 0;
  size_t in_flight = 0;
  bool ok = true;
  const auto collect_oldest = [&]() {
    Chunk& chunk = *chunks[next_to_collect % chunk_count];
    {
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait(lock, [&]() { return chunk.done; });
    }
    if (ok) {
      collect(chunk);
      if (!message_.empty()) ok = false;
    }
    ++next_to_collect;
    --in_flight;
  };
  uint64_t total = 0;
  for (const book::InputFile& file : files_) total += file.regular ? uint64_t(file.size) : 0;
  auto shown = std::chrono::steady_clock::now();
  const auto show_progress = [&](bool last) {
    if (!settings_.progress) return;
    const auto now = std::chrono::steady_clock::now();
    if (!last && now - shown < std::chrono::seconds(1)) return;
    shown = now;
    if (last) {
      std::fputs("\r\033[K", settings_.progress);
    } else {
      std::fprintf(settings_.progress, "\r%.0f MB", double(report_.bytes) / 1e6);
      if (total > 0) std::fprintf(settings_.progress, " of %.0f MB", double(total) / 1e6);
      std::fprintf(settings_.progress, ", %llu games\033[K",
                   static_cast<unsigned long long>(report_.games));
    }
    std::fflush(settings_.progress);
  };
  while (!at_end && ok) {
    show_progress(false);
    if (in_flight == chunk_count) collect_oldest();
    Chunk& chunk = *chunks[next_to_fill % chunk_count];
    chunk.done = false;
    chunk.text.resize(std::max(chunk.text.size(), CHUNK_SIZE + carry.size()));
    // An empty carry's data() may be null, which memcpy may not be given even for no bytes.
    if (!carry.empty()) std::memcpy(chunk.text.data(), carry.data(), carry.size());
    size_t size = carry.size();
    carry.clear();
    size_t cut = 0;
    for (;;) {
      if (size == chunk.text.size()) chunk.text.resize(2 * chunk.text.size());
      const ssize_t n = ::read(fd, chunk.text.data() + size, chunk.text.size() - size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        read_error = errno;
        at_end = true;
        break;
      }
      if (n == 0) {
        at_end = true;
        break;
      }
      if (hash_stream_) stream_hash_.add(chunk.text.data() + size, size_t(n));
      report_.bytes += uint64_t(n);
      size += size_t(n);
      if (size >= CHUNK_SIZE && (cut = last_game_start(chunk.text.data(), size)) > 0) break;
    }
    if (at_end) {
      chunk.size = size;
    } else {
      chunk.size = cut;
      carry.assign(chunk.text.data() + cut, chunk.text.data() + size);
    }
    ++next_to_fill;
    ++in_flight;
    if (workers == 0) {
      read_chunk(chunk, filter_, slots_, ply_limit_);
      chunk.done = true;
    } else {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(&chunk);
      }
      wake.notify_all();
    }
  }
  while (in_flight > 0) collect_oldest();
  show_progress(true);
  {
    const std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  wake.notify_all();
  for (std::thread& t : pool) t.join();
  if (close_fd) ::close(fd);
  if (!ok) return false;
  if (read_error != 0) {
    return fail(std::string("cannot read the input: ") + std::strerror(read_error));
  }
  if (feed && !feed->finish()) return fail(feed->message());
  return true;
}

BuildStatus Build::run(std::vector<book::InputFile> files) {
  const bool prepared = prepare_folder();
  const auto cleanup = [this]() {
    join_game_writers();
    if (freeing_.joinable()) freeing_.join();
    std::error_code ec;
    std::filesystem::remove_all(work_, ec);
    if (!began_database_) return;
    // A database this build began and did not fill: the folder goes back to what it was (empty,
    // or none), the lock file last, while the lock is held.
    database_.reset();
    for (const auto& entry : std::filesystem::directory_iterator(settings_.folder, ec)) {
      if (entry.path().filename() != LOCK_FILE) std::filesystem::remove_all(entry.path(), ec);
    }
    std::filesystem::remove(std::filesystem::path(settings_.folder) / LOCK_FILE, ec);
    lock_.reset();
    if (!folder_existed_) std::filesystem::remove(settings_.folder, ec);
  };
  if (!prepared) {
    cleanup();
    return BuildStatus::REFUSED;
  }
  if (!check_inputs(files)) {
    cleanup();
    return BuildStatus::REFUSED;
  }
  buffer_.reset(new PlyEntry[settings_.buffer_plies]);
  if (settings_.threads > 1 && settings_.expected_plies > 0) {
    // The pages the input's plies will fill, touched first on the threads: else the main thread
    // takes each page's fault as it appends the chunks' plies, and the readers wait for it.
    const size_t bytes =
        size_t(std::min(settings_.expected_plies, settings_.buffer_plies)) * sizeof(PlyEntry);
    constexpr size_t SLICE = size_t(2) << 20;
    char* start = reinterpret_cast<char*>(buffer_.get());
    parallel_for(int((bytes + SLICE - 1) / SLICE), settings_.threads, [&](int i) {
      const size_t from = size_t(i) * SLICE;
      std::memset(start + from, 0, std::min(SLICE, bytes - from));
    });
  }
  batch_.first_id = next_id_;
  report_.ply_limit = ply_limit_;
  // Game ids go on from the database's last.
  const bool read = read_input(std::move(files));
  if (!read) {
    cleanup();
    return BuildStatus::FAILED;
  }
  // The games' last tables are written while the counts' are.
  start_last_game_tables();
  if (hash_stream_ && !settings_.force) {
    // A stream is known by the hash of all that was read from it, known only now.
    std::string value;
    const rocksdb::Status status = database_->db().Get(
        rocksdb::ReadOptions(), std::string(1, INPUT_TAG) + stream_hash_.digest(), &value);
    if (status.ok()) {
      fail("the games of standard input were added to " + settings_.folder + " before (as " +
           value + "); --force adds them again");
      cleanup();
      return BuildStatus::REFUSED;
    }
  }
  if (report_.games == 0) {
    cleanup();
    report_.total_games = meta_.games;
    return BuildStatus::NOTHING_ADDED;
  }
  // The games' last tables are written while the counts' are.
  if (!write_tables() || !finish_game_table() || !write_meta_table() || !ingest()) {
    cleanup();
    return BuildStatus::FAILED;
  }
  if (began_database_) {
    began_database_ = false;  // it holds the games now
    if (!clear_unfinished(settings_.folder)) {
      fail(settings_.folder + ": the games were added, but the folder cannot be marked finished: " +
           std::strerror(errno));
      cleanup();
      return BuildStatus::FAILED;
    }
  }
  cleanup();
  return BuildStatus::DONE;
}

}  // namespace

uint64_t expected_plies_of(uint64_t text_bytes, int ply_limit) {
  // Bytes of PGN per ply counted to ply 50: engine-200k 16.4, real-chesscom-21k 15.8; 12 is
  // generous. More plies a game count more plies a byte, in proportion at most.
  constexpr uint64_t TEXT_BYTES_PER_PLY = 12;
  uint64_t plies = text_bytes / TEXT_BYTES_PER_PLY + 1;
  if (ply_limit > DEFAULT_PLY_LIMIT) plies = plies / DEFAULT_PLY_LIMIT * uint64_t(ply_limit);
  return plies;
}

uint64_t buffer_plies_for(uint64_t text_bytes, int ply_limit, uint64_t memory_cap) {
  const uint64_t plies = std::max(expected_plies_of(text_bytes, ply_limit), DEFAULT_BUFFER_PLIES);
  return std::max(std::min(plies, memory_cap / BUFFER_BYTES_PER_PLY), MIN_BUFFER_PLIES);
}

// ---- Joining a database built elsewhere ------------------------------------------------------

namespace {

uint64_t game_id_of(const rocksdb::Slice& key) { return get_be(key.data() + 1, 8); }

bool is_game_key(const rocksdb::Iterator& it) {
  return it.Valid() && it.key().size() == size_t(GAME_KEY_SIZE) && it.key()[0] == GAME_TAG;
}

// The lowest and highest game id of a database; false when it holds no game.
bool game_id_range(rocksdb::DB& db, uint64_t& low, uint64_t& high) {
  rocksdb::ReadOptions options;
  options.total_order_seek = true;
  std::unique_ptr<rocksdb::Iterator> it(db.NewIterator(options));
  it->Seek(std::string(1, GAME_TAG));
  if (!is_game_key(*it)) return false;
  low = game_id_of(it->key());
  it->SeekForPrev(std::string(1, GAME_TAG) + std::string(8, '\xff'));
  if (!is_game_key(*it)) return false;
  high = game_id_of(it->key());
  return true;
}

class Join {
 public:
  Join(const std::string& folder, const std::string& other, bool force, int threads,
       JoinReport& report, std::string& message)
      : folder_(folder),
        other_(other),
        force_(force),
        threads_(threads),
        report_(report),
        message_(message) {}

  BuildStatus run() {
    if (!open()) return BuildStatus::REFUSED;
    if (!check()) return BuildStatus::REFUSED;
    const bool done = write_tables() && ingest();
    std::error_code ec;
    std::filesystem::remove_all(work_, ec);
    return done ? BuildStatus::DONE : BuildStatus::FAILED;
  }

 private:
  bool fail(const std::string& message) {
    if (message_.empty()) message_ = message;
    return false;
  }

  bool open() {
    int version = 0;
    for (const std::string* dir : {&folder_, &other_}) {
      const FolderState state = folder_state(*dir, version);
      if (state != FolderState::DATABASE) return fail(folder_refusal(*dir, state, version));
    }
    std::error_code ec;
    if (std::filesystem::equivalent(folder_, other_, ec)) {
      return fail(other_ + " is the database " + folder_ + " itself");
    }
    // Both locked: no build adds to either while they are joined.
    for (const std::string* dir : {&folder_, &other_}) {
      bool busy = false;
      auto lock = BuildLock::take(*dir, busy);
      if (busy) {
        return fail("another build is adding games to " + *dir + "; join them when it has ended");
      }
      // The other may be a copy that this user cannot write to, and then no build of this
      // machine adds to it either.
      if (!lock && dir == &folder_) {
        return fail(*dir + ": cannot take the build lock: " + std::strerror(errno));
      }
      if (lock) locks_.push_back(std::move(lock));
    }
    into_ = Database::open(folder_, false, message_);
    if (!into_ || !into_->read_meta(meta_, message_)) return false;
    from_ = Database::open(other_, true, message_);
    if (!from_ || !from_->read_meta(other_meta_, message_)) return false;
    return true;
  }

  bool check() {
    if (other_meta_.games == 0 || !game_id_range(from_->db(), report_.first_id, report_.last_id)) {
      return fail(other_ + " holds no game to join");
    }
    if (meta_.games > 0 && meta_.ply_limit != other_meta_.ply_limit) {
      return fail(folder_ + " counts " + std::to_string(meta_.ply_limit) +
                  " plies of every game, " + other_ + " " + std::to_string(other_meta_.ply_limit) +
                  "; only databases counted alike are joined");
    }
    // Ids: folder holds no id between the other's lowest and highest, so no id of the two is
    // the same whatever lies between.
    rocksdb::ReadOptions options;
    options.total_order_seek = true;
    std::unique_ptr<rocksdb::Iterator> into(into_->db().NewIterator(options));
    char key[GAME_KEY_SIZE];
    encode_game_key(report_.first_id, key);
    into->Seek(rocksdb::Slice(key, GAME_KEY_SIZE));
    if (is_game_key(*into) && game_id_of(into->key()) <= report_.last_id) {
      return fail("the games' ids clash: " + other_ + " numbers its games " +
                  std::to_string(report_.first_id) + " to " + std::to_string(report_.last_id) +
                  ", and " + folder_ + " holds game " + std::to_string(game_id_of(into->key())) +
                  "; build one of them with --first-id, past the other's ids (" + folder_ +
                  "'s next id is " + std::to_string(meta_.next_id) + ")");
    }
    // Months and inputs that both hold: the same games built twice, most likely.
    std::unique_ptr<rocksdb::Iterator> from(from_->db().NewIterator(options));
    std::string clashes;
    int clashing = 0;
    std::string value;
    for (from->Seek(std::string(1, MONTH_TAG)); from->Valid() && from->key()[0] == MONTH_TAG;
         from->Next()) {
      ++report_.months;
      const rocksdb::Status status = into_->db().Get(rocksdb::ReadOptions(), from->key(), &value);
      if (!status.ok() && !status.IsNotFound()) return fail(folder_ + ": " + status.ToString());
      if (status.ok() && from->key().size() == 3) {
        const uint16_t month = uint16_t(uint8_t(from->key()[1]) << 8 | uint8_t(from->key()[2]));
        if (clashing++ < 6)
          clashes += std::string(clashes.empty() ? "" : ", ") +
                     (month == 0 ? "undated" : month_text(month));
      }
    }
    if (clashing > 6) clashes += " and " + std::to_string(clashing - 6) + " more";
    if (clashing > 0 && !force_) {
      return fail(folder_ + " and " + other_ + " both hold games of " + clashes +
                  "; --force joins them, their counts added");
    }
    for (from->Seek(std::string(1, INPUT_TAG)); from->Valid() && from->key()[0] == INPUT_TAG;
         from->Next()) {
      const rocksdb::Status status = into_->db().Get(rocksdb::ReadOptions(), from->key(), &value);
      if (status.ok() && !force_) {
        return fail(other_ + " was built from a file that was added to " + folder_ + " too (as " +
                    value + "); --force joins them, its games counted twice");
      }
    }
    if (!from->status().ok()) return fail(other_ + ": " + from->status().ToString());
    work_ = folder_ + "/" + WORK_FOLDER;
    std::error_code ec;
    std::filesystem::remove_all(work_, ec);
    if (mkdir(work_.c_str(), 0777) != 0) return fail(work_ + ": " + std::strerror(errno));
    return true;
  }

  // The other database's records, in key order, as tables of one kind of key each (and a new
  // table every TABLE_BYTES): a move's counts and a month's games merged, the rest put, the
  // database's own record written again with both added.
  bool write_tables() {
    constexpr size_t TABLE_BYTES = size_t(256) << 20;
    rocksdb::ReadOptions options;
    options.total_order_seek = true;
    options.fill_cache = false;
    std::unique_ptr<rocksdb::Iterator> it(from_->db().NewIterator(options));
    std::unique_ptr<TableWriter> table;
    char kind = 0;
    size_t bytes = 0;
    const auto finish = [&]() {
      if (!table) return true;
      const bool ok = table->finish();
      if (!ok) return fail(table->error());
      if (table->written()) tables_.push_back(table->path());
      table.reset();
      return true;
    };
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
      const rocksdb::Slice key = it->key();
      if (key.empty() || key[0] == META_TAG) continue;
      if (!table || key[0] != kind || bytes >= TABLE_BYTES) {
        if (!finish()) return false;
        kind = key[0];
        bytes = 0;
        table = std::make_unique<TableWriter>(
            false, kind == GAME_TAG ? game_table_options() : database_options());
        char name[32];
        std::snprintf(name, sizeof name, "/join-%06zu.sst", tables_.size() + 1);
        table->set_path(work_ + name);
      }
      bytes += key.size() + it->value().size();
      if (kind == GAME_TAG) ++report_.games;
      const bool summed = kind == MOVE_TAG || kind == MONTH_TAG;
      if (!(summed ? table->merge(key, it->value()) : table->put(key, it->value()))) {
        return fail(table->error());
      }
    }
    if (!it->status().ok()) return fail(other_ + ": " + it->status().ToString());
    if (!finish()) return false;
    Meta meta = meta_;
    meta.games += other_meta_.games;
    meta.moves += other_meta_.moves;
    meta.ply_limit = other_meta_.ply_limit;
    meta.next_id = std::max(meta_.next_id, other_meta_.next_id);
    report_.total_games = meta.games;
    TableWriter record(false);
    record.set_path(work_ + "/meta.sst");
    if (!record.put(std::string(1, META_TAG), encode_meta(meta)) || !record.finish()) {
      return fail(record.error());
    }
    tables_.push_back(record.path());
    return true;
  }

  bool ingest() {
    rocksdb::IngestExternalFileOptions options;
    options.move_files = true;
    const rocksdb::Status status = into_->db().IngestExternalFile(tables_, options);
    if (!status.ok()) return fail(folder_ + ": cannot join " + other_ + ": " + status.ToString());
    std::string error;
    if (!compact_deep_levels(into_->db(), threads_, error)) {
      return fail(folder_ + ": " + other_ + " was joined, but the database could not be " +
                  "compacted: " + error);
    }
    return true;
  }

  const std::string folder_;
  const std::string other_;
  const bool force_;
  const int threads_;
  JoinReport& report_;
  std::string& message_;
  std::vector<std::unique_ptr<BuildLock>> locks_;
  std::unique_ptr<Database> into_;
  std::unique_ptr<Database> from_;
  Meta meta_;
  Meta other_meta_;
  std::string work_;
  std::vector<std::string> tables_;
};

}  // namespace

BuildStatus join_explorer(const std::string& folder, const std::string& other, bool force,
                          int threads, JoinReport& report, std::string& message) {
  report = JoinReport{};
  message.clear();
  Join join(folder, other, force, threads, report, message);
  return join.run();
}

BuildStatus build_explorer(const BuildSettings& settings, std::vector<book::InputFile> files,
                           BuildReport& report, std::string& message) {
  report = BuildReport{};
  message.clear();
  Build build(settings, report, message);
  return build.run(std::move(files));
}

}  // namespace explorer
