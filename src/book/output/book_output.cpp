// SPDX-License-Identifier: MIT
// Book output. The records go to a locked temporary file beside the book, which replaces the book
// by rename only once every write, the flush, the sync and the close have succeeded.
#include "book/output/book_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "book/output/book_format.h"
#include "book/output/polyglot_book.h"

namespace book {

namespace {

// The temporary file being written, for the signal handler: the only state a handler may touch.
char pending_temp_path[PATH_MAX];
volatile sig_atomic_t pending_temp_set = 0;

extern "C" void remove_pending_temp_file(int signal) {
  remove_temp_file_now();
  // SA_RESETHAND has restored the default action, which the signal takes once this returns.
  raise(signal);
}

timespec now() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

// When this process started, near enough: temporary files last changed before it belong to runs
// that are over, or that hold them locked.
const timespec PROCESS_START = now();

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// Whether entry is "." + name + "." and six characters as mkstemp makes them.
bool is_temp_name(const char* entry, const char* name) {
  const size_t length = std::strlen(name);
  if (entry[0] != '.' || std::strncmp(entry + 1, name, length) != 0 || entry[length + 1] != '.') {
    return false;
  }
  const char* suffix = entry + length + 2;
  for (int i = 0; i < 6; ++i) {
    if (!std::isalnum(static_cast<unsigned char>(suffix[i]))) return false;
  }
  return suffix[6] == '\0';
}

// Removes the temporary files of name's pattern in dir that are regular files older than this
// process and that no writer holds: a live writer keeps its file locked from its creation to its
// rename, and one that has just made it, not yet locked, is younger than this process. Failures
// are passed over: they only leave a stray file.
void remove_stale_temp_files(const char* dir, const char* name) {
  DIR* d = opendir(dir);
  if (!d) return;
  const int dir_fd = dirfd(d);
  while (const dirent* e = readdir(d)) {
    if (!is_temp_name(e->d_name, name)) continue;
    // O_NOFOLLOW: a link is no temporary file of ours; O_NONBLOCK: a FIFO must not hold us up.
    const int fd =
        openat(dir_fd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && before(st.st_mtim, PROCESS_START) &&
        flock(fd, LOCK_EX | LOCK_NB) == 0) {
      unlinkat(dir_fd, e->d_name, 0);
    }
    close(fd);
  }
  closedir(d);
}

// Syncs the directory, so that a rename in it is on disk. A file system that cannot sync a
// directory (EINVAL) keeps renames as it keeps them.
bool sync_directory(const char* dir) {
  const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0 || errno == EINVAL;
  const int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

// Makes the temporary file from the pattern in path (".name.XXXXXX" in its directory), locks it
// and registers it for the signal handler, with the signals held off so that no file is made
// unregistered. Returns the descriptor, or -1 with errno set.
int make_temp_file(std::string& path) {
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, s);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  const int fd = mkstemp(path.data());
  const int saved = errno;
  if (fd >= 0) {
    // A new file nobody else has opened yet: the lock is ours at once. A file system without
    // locks leaves the file unlocked, guarded only by its age.
    flock(fd, LOCK_EX | LOCK_NB);
    if (path.size() < sizeof pending_temp_path) {
      std::memcpy(pending_temp_path, path.c_str(), path.size() + 1);
      pending_temp_set = 1;
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved;
  return fd;
}

// Removes the temporary file after a failure, keeping errno.
void discard_temp_file(const std::string& path) {
  const int saved = errno;
  pending_temp_set = 0;
  unlink(path.c_str());
  errno = saved;
}

// Symbolic links followed from a book's name before ELOOP, as the system follows them.
constexpr int MAX_LINKS = 40;

// Follows the symbolic links that dir/name starts to the file at their end, which need not exist.
// Returns false with errno set (ELOOP, EISDIR for a link to a name ending in '/', or readlink's
// error).
bool follow_links(std::string& dir, std::string& name) {
  for (int links = 0; links < MAX_LINKS; ++links) {
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) {
      if (n == 0) errno = ENOENT;
      return false;
    }
    target[n] = '\0';
    const BookPath next = split_book_path(target[0] == '/' ? target : dir + "/" + target);
    if (next.name.empty() || next.name == "." || next.name == "..") {
      errno = EISDIR;
      return false;
    }
    dir = next.dir;
    name = next.name;
  }
  errno = ELOOP;
  return false;
}

// Whether this process may override a sticky directory's protection (CAP_FOWNER), read from its
// effective capabilities; without /proc, whether it is the superuser.
bool may_override_sticky() {
  constexpr int CAP_FOWNER_BIT = 3;
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (!status) return geteuid() == 0;
  char line[256];
  unsigned long long capabilities = 0;
  bool found = false;
  while (!found && std::fgets(line, sizeof line, status)) {
    found = std::sscanf(line, "CapEff: %llx", &capabilities) == 1;
  }
  std::fclose(status);
  if (!found) return geteuid() == 0;
  return (capabilities >> CAP_FOWNER_BIT) & 1;
}

// Whether the regular file at path is immutable or append-only, so that no rename may replace it.
// A file that cannot be opened or a file system without these flags says no.
bool is_immutable(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  const bool fixed =
      ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
  close(fd);
  return fixed;
}

// Whether an own-format move code names its from square on the board, and a to square there (or,
// castling, the low byte 1 or 2); a promotion's shifted low byte still lands on the board.
bool own_move_code_on_board(uint16_t code) {
  if (code == KING_SIDE_CASTLING_CODE || code == QUEEN_SIDE_CASTLING_CODE) return true;
  return chess::on_board(move_code_from(code)) && chess::on_board(move_code_low(code));
}

// Whether a polyglot move names two different squares and a promotion of 0 to 4.
bool polyglot_move_well_formed(uint16_t move) {
  const int promotion = move >> 12 & 7;
  return (move & 0x3f) != (move >> 6 & 0x3f) && promotion <= 4;
}

// Whether the records of the file on fd, read in blocks from the start, are a book of kind.
bool records_form_book(int fd, BookKind kind, uint64_t size) {
  const size_t record = kind == BookKind::OWN ? BOOK_RECORD_SIZE : POLYGLOT_ENTRY_SIZE;
  if (size % record != 0) return false;
  // A whole number of records per block: 6 and 16 both divide 48.
  constexpr size_t BLOCK = size_t(48) << 14;
  const std::unique_ptr<unsigned char[]> block(new unsigned char[BLOCK]);
  bool first = true;
  BookRecord last_own{};
  uint64_t last_key = 0;
  for (uint64_t at = 0; at < size;) {
    const size_t want = size_t(std::min<uint64_t>(BLOCK, size - at));
    const ssize_t n = pread(fd, block.get(), want, off_t(at));
    if (n != ssize_t(want)) return false;
    for (size_t i = 0; i < want; i += record) {
      if (kind == BookKind::OWN) {
        const BookRecord r = decode_book_record(block.get() + i);
        if ((!first && !(last_own < r)) || !own_move_code_on_board(r.move_code)) return false;
        last_own = r;
      } else {
        const PolyglotEntry e = decode_polyglot_entry(block.get() + i);
        if ((!first && e.key < last_key) || !polyglot_move_well_formed(e.move)) return false;
        last_key = e.key;
      }
      first = false;
    }
    at += want;
  }
  return true;
}

// What stops a book from taking the place of the file st at path in directory dir, as far as it
// can be told without trying: OK when nothing does.
BookWriteResult check_replaceable(const std::string& dir, const std::string& path,
                                  const struct stat& st, BookKind kind,
                                  const std::vector<FileIdentity>& inputs) {
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;  // the rename over it would fail, after the whole book was written
    return BookWriteResult::CANNOT_WRITE;
  }
  if (!S_ISREG(st.st_mode)) return BookWriteResult::NOT_REGULAR;
  for (const FileIdentity& input : inputs) {
    if (input.device == st.st_dev && input.inode == st.st_ino) {
      return BookWriteResult::SAME_AS_INPUT;
    }
  }
  struct stat dir_st;
  if (stat(dir.c_str(), &dir_st) == 0 && (dir_st.st_mode & S_ISVTX) && st.st_uid != geteuid() &&
      dir_st.st_uid != geteuid() && !may_override_sticky()) {
    return BookWriteResult::STICKY_NOT_OWNED;
  }
  if (is_immutable(path)) return BookWriteResult::IMMUTABLE;
  if (kind == BookKind::NOT_A_BOOK) return BookWriteResult::OK;
  // A file that cannot be opened to be looked at is left to the rename, which says why.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    const bool book = file_holds_book(fd, kind);
    close(fd);
    if (!book) return BookWriteResult::NOT_A_BOOK;
  }
  return BookWriteResult::OK;
}

// Gives the new file on fd the mode of the file it replaces, st, and its owner and group as far
// as this process may; or, replacing nothing (st null), the mode any new file gets under the
// umask, as mkstemp makes it 0600. Returns false when the mode cannot be set.
bool take_mode(int fd, const struct stat* st) {
  if (!st) {
    const mode_t mask = umask(0);
    umask(mask);
    return fchmod(fd, 0666 & ~mask) == 0;
  }
  // Another user's file keeps its owner only for the superuser; the group may still be one of
  // ours. Failing either leaves the file ours, which is no reason to lose the book.
  if (fchown(fd, st->st_uid, st->st_gid) != 0 && fchown(fd, uid_t(-1), st->st_gid) != 0) {
    // Neither could be given: the file stays ours.
  }
  // After the owner: a change of owner clears the set-user and set-group bits.
  return fchmod(fd, st->st_mode & 07777) == 0;
}

}  // namespace

const char* book_kind_name(BookKind kind) {
  return kind == BookKind::OWN        ? "kestrum book"
         : kind == BookKind::POLYGLOT ? "polyglot book"
                                      : "file";
}

bool file_holds_book(int fd, BookKind kind) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return records_form_book(fd, kind, uint64_t(st.st_size));
}

const char* book_write_reason(BookWriteResult result, int error, BookKind kind) {
  assert(result != BookWriteResult::OK);
  switch (result) {
    case BookWriteResult::OK:
    case BookWriteResult::CANNOT_CREATE:
    case BookWriteResult::CANNOT_WRITE: return std::strerror(error);
    case BookWriteResult::NOT_REGULAR: return "not a regular file; it is left as it is";
    case BookWriteResult::SAME_AS_INPUT: return "the input is read from this file";
    case BookWriteResult::STICKY_NOT_OWNED:
      return "another user's file in a sticky directory, which only they may replace";
    case BookWriteResult::IMMUTABLE: return "the file is immutable or append-only";
    case BookWriteResult::NOT_A_BOOK:
      return kind == BookKind::OWN
                 ? "the file there is not a kestrum book, and only a book is replaced: write the "
                   "book under another name, or move the file away first"
                 : "the file there is not a polyglot book, and only a book is replaced: write "
                   "the book under another name, or move the file away first";
  }
  return "";
}

BookPath split_book_path(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool regular_file_identity(int fd, FileIdentity& identity) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  identity = {st.st_dev, st.st_ino};
  return true;
}

void remove_temp_file_now() {
  if (pending_temp_set) unlink(pending_temp_path);
}

void remove_temp_file_on_signals() {
  struct sigaction action {};
  action.sa_handler = remove_pending_temp_file;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

BookWriteResult write_book_with(const char* dir_arg, const char* name_arg,
                                const std::function<bool(std::FILE*)>& write_records) {
  std::string dir = dir_arg;
  std::string name = name_arg;
  if (!follow_links(dir, name)) return BookWriteResult::CANNOT_WRITE;
  const std::string prefix = dir + "/";
  const std::string final_path = prefix + name;
  struct stat old_st;
  const bool replacing = lstat(final_path.c_str(), &old_st) == 0;
  // What else check_book_writable finds shows at the rename, with the system's reason.
  if (replacing && S_ISDIR(old_st.st_mode)) {
    errno = EISDIR;
    return BookWriteResult::CANNOT_WRITE;
  }
  if (replacing && !S_ISREG(old_st.st_mode)) return BookWriteResult::NOT_REGULAR;
  std::string temp_path = prefix + "." + name + ".XXXXXX";
  const int fd = make_temp_file(temp_path);
  if (fd < 0) return BookWriteResult::CANNOT_CREATE;
  // The lock lasts while any descriptor of the file is open: this one holds it from the close of
  // the stream to the rename.
  const int lock_fd = dup(fd);
  std::FILE* f = lock_fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!f || !take_mode(fd, replacing ? &old_st : nullptr)) {
    const int saved = errno;
    if (f) {
      std::fclose(f);
    } else {
      close(fd);
    }
    if (lock_fd >= 0) close(lock_fd);
    errno = saved;
    discard_temp_file(temp_path);
    return BookWriteResult::CANNOT_CREATE;
  }
  int error = 0;
  const auto check = [&error](bool ok) {
    if (!ok && error == 0) error = errno != 0 ? errno : EIO;
  };
  errno = 0;
  check(write_records(f));
  check(std::fflush(f) == 0);
  // On disk before the rename: otherwise a power loss soon after it can leave the name on an
  // empty or partial file.
  check(fsync(fd) == 0);
  check(std::fclose(f) == 0);
  if (error == 0) check(std::rename(temp_path.c_str(), final_path.c_str()) == 0);
  if (error != 0) {
    errno = error;
    discard_temp_file(temp_path);
    close(lock_fd);
    return BookWriteResult::CANNOT_WRITE;
  }
  pending_temp_set = 0;
  close(lock_fd);
  remove_stale_temp_files(dir.c_str(), name.c_str());
  if (!sync_directory(dir.c_str())) return BookWriteResult::CANNOT_WRITE;
  return BookWriteResult::OK;
}

BookWriteResult check_book_writable(const char* dir_arg, const char* name_arg, BookKind kind,
                                    const std::vector<FileIdentity>& inputs) {
  std::string dir = dir_arg;
  std::string name = name_arg;
  if (!follow_links(dir, name)) return BookWriteResult::CANNOT_WRITE;
  const std::string prefix = dir + "/";
  struct stat st;
  if (lstat((prefix + name).c_str(), &st) == 0) {
    const BookWriteResult fault = check_replaceable(dir, prefix + name, st, kind, inputs);
    if (fault != BookWriteResult::OK) return fault;
  }
  std::string temp_path = prefix + "." + name + ".XXXXXX";
  const int fd = mkstemp(temp_path.data());
  if (fd < 0) return BookWriteResult::CANNOT_CREATE;  // errno says why
  close(fd);
  unlink(temp_path.c_str());
  return BookWriteResult::OK;
}

bool book_exists(const char* dir_arg, const char* name_arg) {
  std::string dir = dir_arg;
  std::string name = name_arg;
  struct stat st;
  return follow_links(dir, name) && lstat((dir + "/" + name).c_str(), &st) == 0 &&
         S_ISREG(st.st_mode);
}

}  // namespace book
