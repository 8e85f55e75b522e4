// SPDX-License-Identifier: MIT
// Fuzz target: random bytes as an archive, read member by member from memory, with and without
// seeking, as the feed reads a file and a pipe. Nothing may crash or read past the data.
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "book/input/archive_reader.h"
#include "fuzz_checks.h"

// libarchive asks malloc for the sizes an archive's headers claim (terabytes, from a few bytes)
// and reads a refusal as a damaged archive, as it is in a run. Under the address sanitizer such a
// request aborts instead, unless the allocator may return null; and one the allocator grants
// (4 GB) is then reported by libFuzzer as out of memory, so the allocator refuses every request
// above 1 GiB, as a machine without that room would.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=1024";
}

namespace {

// Member text beyond this is not looked at: a small archive may hold gigabytes.
constexpr size_t OUTPUT_LIMIT = size_t(4) << 20;

void read_all(const uint8_t* data, size_t size, bool seekable) {
  int64_t at = 0;
  book::ArchiveReader::Seek seek;
  if (seekable) {
    seek = [&at, size](int64_t offset, int whence) -> int64_t {
      const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? at : int64_t(size);
      if (base + offset < 0) return -1;
      at = base + offset;
      return at;
    };
  }
  book::ArchiveReader reader(
      [&](unsigned char* out, size_t want) -> ssize_t {
        const size_t n = at >= int64_t(size) ? 0 : std::min(want, size - size_t(at));
        std::memcpy(out, data + at, n);
        at += int64_t(n);
        return ssize_t(n);
      },
      seek);
  size_t text = 0;
  for (int members = 0; members < 64 && reader.next_member() == 1; ++members) {
    const unsigned char* bytes = nullptr;
    size_t n = 0;
    int r;
    while (text < OUTPUT_LIMIT && (r = reader.read(bytes, n)) == 1) {
      fuzz::check(n > 0 && bytes != nullptr);
      text += n;
    }
    if (text >= OUTPUT_LIMIT) return;
    // A failure names its reason.
    if (r < 0) fuzz::check(!reader.message().empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  read_all(data, size, true);
  read_all(data, size, false);
  return 0;
}
