// SPDX-License-Identifier: MIT
// Experiment: rewrites an explorer database's tables with other table options (block size, zstd
// level, dictionary, restart interval) by a full compaction, to weigh them on the same records.
// FILTER is bloom or ribbon with its bits a key (bloom10, ribbon8), or none.
// Usage: explorer_repack DIR BLOCK_KIB LEVEL DICT_KIB RESTART FILTER
#include <rocksdb/filter_policy.h>
#include <rocksdb/table.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "explorer/database.h"

int main(int argc, char** argv) {
  if (argc != 7) return 2;
  const std::string filter = argv[6];
  rocksdb::Options options = explorer::database_options();
  rocksdb::BlockBasedTableOptions table;
  if (filter.rfind("bloom", 0) == 0) {
    table.filter_policy.reset(rocksdb::NewBloomFilterPolicy(std::atof(filter.c_str() + 5)));
  } else if (filter.rfind("ribbon", 0) == 0) {
    table.filter_policy.reset(rocksdb::NewRibbonFilterPolicy(std::atof(filter.c_str() + 6)));
  }
  table.whole_key_filtering = false;
  table.block_size = size_t(std::atoi(argv[2])) << 10;
  table.format_version = 5;
  table.block_restart_interval = std::atoi(argv[5]);
  options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table));
  options.compression_opts.level = std::atoi(argv[3]);
  options.bottommost_compression_opts = options.compression_opts;
  options.bottommost_compression_opts.enabled = true;
  const int dict = std::atoi(argv[4]) << 10;
  if (dict > 0) {
    options.bottommost_compression_opts.max_dict_bytes = uint32_t(dict);
    options.bottommost_compression_opts.zstd_max_train_bytes = uint32_t(dict) * 100;
  }
  rocksdb::DB* db = nullptr;
  rocksdb::Status s = rocksdb::DB::Open(options, argv[1], &db);
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.ToString().c_str());
    return 1;
  }
  rocksdb::CompactRangeOptions compact;
  compact.bottommost_level_compaction = rocksdb::BottommostLevelCompaction::kForce;
  s = db->CompactRange(compact, nullptr, nullptr);
  if (!s.ok()) std::fprintf(stderr, "%s\n", s.ToString().c_str());
  db->Close();
  delete db;
  return s.ok() ? 0 : 1;
}
