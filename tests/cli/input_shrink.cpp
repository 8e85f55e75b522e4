// SPDX-License-Identifier: MIT
// Preloaded into kestrum under test: shortens the regular file on standard input to
// KESTRUM_SHRINK_TO bytes right after the first read from it or its mapping, as another program
// truncating the file in the middle of a run would.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace {

void shrink_once() {
  static bool done = false;
  const char* size = std::getenv("KESTRUM_SHRINK_TO");
  if (done || !size) return;
  done = true;
  const int fd = open("/proc/self/fd/0", O_WRONLY);
  if (fd < 0) return;
  if (ftruncate(fd, off_t(std::atoll(size))) != 0) {
    // The test sees the run go through whole and fails.
  }
  close(fd);
}

}  // namespace

extern "C" ssize_t read(int fd, void* out, size_t size) {
  using Read = ssize_t (*)(int, void*, size_t);
  static const Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
  const ssize_t n = real(fd, out, size);
  if (fd == STDIN_FILENO && n > 0) shrink_once();
  return n;
}

extern "C" void* mmap(void* address, size_t length, int protection, int flags, int fd,
                      off_t offset) {
  using Mmap = void* (*)(void*, size_t, int, int, int, off_t);
  static const Mmap real = reinterpret_cast<Mmap>(dlsym(RTLD_NEXT, "mmap"));
  void* map = real(address, length, protection, flags, fd, offset);
  if (fd == STDIN_FILENO && map != MAP_FAILED) shrink_once();
  return map;
}
