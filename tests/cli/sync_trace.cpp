// SPDX-License-Identifier: MIT
// Preloaded into a program under test: writes every fsync (with the path of its descriptor) and
// every rename, in order, to the file that KESTRUM_SYNC_TRACE names, then does the real call.
// With KESTRUM_SYNC_PAUSE naming a directory, the fsync of a temporary book file (".NAME.XXXXXX")
// first makes the file "paused" there and waits until "resume" appears: a run held in the middle
// of writing its book.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void trace(const char* line) {
  const char* path = std::getenv("KESTRUM_SYNC_TRACE");
  if (!path) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  const ssize_t ignored = write(fd, line, std::strlen(line));
  (void)ignored;
  close(fd);
}

// Holds the process while the directory KESTRUM_SYNC_PAUSE has no "resume", a minute at most.
void pause_if_asked(const char* path) {
  const char* dir = std::getenv("KESTRUM_SYNC_PAUSE");
  const char* name = std::strrchr(path, '/');
  if (!dir || !name || name[1] != '.') return;
  char marker[PATH_MAX];
  std::snprintf(marker, sizeof marker, "%s/paused", dir);
  close(open(marker, O_WRONLY | O_CREAT, 0644));
  std::snprintf(marker, sizeof marker, "%s/resume", dir);
  for (int i = 0; i < 6000 && access(marker, F_OK) != 0; ++i) usleep(10000);
}

}  // namespace

extern "C" int fsync(int fd) {
  char link[64], target[PATH_MAX] = {}, line[PATH_MAX + 16];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  std::snprintf(line, sizeof line, "fsync %s\n", n > 0 ? target : "?");
  trace(line);
  if (n > 0) pause_if_asked(target);
  using Fsync = int (*)(int);
  static const Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  char line[2 * PATH_MAX + 16];
  std::snprintf(line, sizeof line, "rename %s %s\n", from, to);
  trace(line);
  using Rename = int (*)(const char*, const char*);
  static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  return real(from, to);
}
