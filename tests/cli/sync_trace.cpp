// Preloaded into a program under test: writes every fsync (with the path of its descriptor) and
// every rename, in order, to the file that KESTRUM_SYNC_TRACE names, then does the real call.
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

}  // namespace

extern "C" int fsync(int fd) {
  char link[64], target[PATH_MAX] = {}, line[PATH_MAX + 16];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  std::snprintf(line, sizeof line, "fsync %s\n", n > 0 ? target : "?");
  trace(line);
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
