// SPDX-License-Identifier: MIT
// Where an explorer database's bytes go: on disk per key kind (the tables' compressed bytes, as
// RocksDB estimates them per key range), and for the counts the raw bytes of keys and values, of
// records of one game against the rest, and the records of one game by the ply they were played
// at (in tens).
// Usage: explorer_bytes DIR
#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "explorer/database.h"
#include "explorer/keys.h"
#include "explorer/move_stats.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: explorer_bytes DIR\n");
    return 2;
  }
  std::string message;
  auto database = explorer::Database::open(argv[1], true, message);
  if (!database) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
  }
  rocksdb::DB& db = database->db();
  std::printf("on disk (compressed, estimated per key range):\n");
  for (const char kind : {explorer::MOVE_TAG, explorer::GAME_TAG, explorer::INPUT_TAG,
                          explorer::MONTH_TAG, explorer::META_TAG}) {
    const std::string start(1, kind), limit(1, char(kind + 1));
    rocksdb::Range range(start, limit);
    uint64_t size = 0;
    rocksdb::SizeApproximationOptions approximation;
    approximation.include_files = true;
    approximation.include_memtables = true;
    db.GetApproximateSizes(approximation, db.DefaultColumnFamily(), &range, 1, &size);
    std::printf("  '%c'  %12" PRIu64 " bytes\n", kind, size);
  }
  struct Tally {
    uint64_t records = 0, key_bytes = 0, value_bytes = 0;
  };
  std::map<std::string, Tally> kinds;
  Tally single, many;
  std::map<int, Tally> single_by_ply;
  rocksdb::ReadOptions options;
  options.total_order_seek = true;
  std::unique_ptr<rocksdb::Iterator> it(db.NewIterator(options));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    const rocksdb::Slice k = it->key(), v = it->value();
    Tally& t = kinds[std::string(1, k[0])];
    ++t.records;
    t.key_bytes += k.size();
    t.value_bytes += v.size();
    if (k[0] != explorer::MOVE_TAG) continue;
    explorer::MoveStats stats;
    if (!explorer::decode_stats(v.data(), v.size(), stats)) continue;
    Tally& s = stats.games() == 1 ? single : many;
    ++s.records;
    s.key_bytes += k.size();
    s.value_bytes += v.size();
    if (stats.games() == 1 && stats.first != explorer::NO_FIRST) {
      Tally& p = single_by_ply[int(stats.first % 1024) / 10];
      ++p.records;
      p.value_bytes += v.size();
    }
  }
  std::printf("raw bytes:\n");
  const auto show = [](const std::string& name, const Tally& t) {
    std::printf("  %-18s %10" PRIu64 " records, keys %11" PRIu64 ", values %11" PRIu64
                " (%.1f a record)\n",
                name.c_str(), t.records, t.key_bytes, t.value_bytes,
                t.records ? double(t.value_bytes) / double(t.records) : 0.0);
  };
  for (const auto& [kind, t] : kinds) show("'" + kind + "'", t);
  show("counts of 1 game", single);
  show("counts of more", many);
  for (const auto& [tens, t] : single_by_ply) {
    show("  1 game, plies " + std::to_string(tens * 10) + "+", t);
  }
  return 0;
}
