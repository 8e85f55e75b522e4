// SPDX-License-Identifier: MIT
// The decoder of compressed input alone: a file read into memory, decoded by StreamDecoder on
// each thread count given, its text counted and thrown away; prints the text's MB a second of
// the median of the runs, for the throughput of the decoding beside a run's.
// Usage: decode_throughput FILE [THREADS ...] (default: 1 and all CPUs), KESTRUM_RUNS runs each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "book/input/decompress.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: decode_throughput FILE [THREADS ...]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) {
    std::fprintf(stderr, "decode_throughput: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<int> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1, int(std::thread::hardware_concurrency())};
  const char* runs_text = std::getenv("KESTRUM_RUNS");
  const int runs = runs_text ? std::max(1, std::atoi(runs_text)) : 5;
  for (const int threads : counts) {
    std::vector<double> seconds;
    uint64_t text = 0;
    for (int r = 0; r < runs; ++r) {
      text = 0;
      const auto start = std::chrono::steady_clock::now();
      book::StreamDecoder decoder(
          [&text](const unsigned char*, size_t n) {
            text += n;
            return true;
          },
          threads);
      const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
      bool ok = true;
      // Pushed in blocks of 1 MiB, as the input feed reads.
      for (size_t at = 0; ok && at < data.size(); at += size_t(1) << 20) {
        ok = decoder.push(bytes + at, std::min(size_t(1) << 20, data.size() - at));
      }
      if (!ok || !decoder.finish()) {
        std::fprintf(stderr, "decode_throughput: %s at byte %llu\n", decoder.reason().c_str(),
                     static_cast<unsigned long long>(decoder.offset()));
        return 1;
      }
      seconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    std::printf("%s: %d thread(s): %.3f s (min %.3f, max %.3f), %.1f MB of text a second\n",
                argv[1], threads, median, seconds.front(), seconds.back(),
                double(text) / 1e6 / median);
  }
  return 0;
}
