// Book format. The records go to a temporary file beside the book, which replaces the book by
// rename only once every write, the flush, the sync and the close have succeeded.
#include "book/book_format.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

namespace book {

namespace {

// A rank of the mailbox board, the unit of the promotion shift.
constexpr int RANK_STEP = 10;

// The shift of a promotion's low byte, by the piece placed: one rank for a queen, two for a
// rook, three for a bishop, four for a knight; down for white, up for black.
constexpr int promotion_shift(int placed) {
  const int ranks = chess::QUEEN + 1 - chess::piece_kind(placed);
  return chess::piece_colour(placed) == chess::WHITE ? -RANK_STEP * ranks : RANK_STEP * ranks;
}

}  // namespace

uint16_t encode_move(const chess::Move& m) {
  const int code = m.from << MOVE_CODE_FROM_SHIFT;
  if (m.special != 0) return uint16_t(code + m.special);
  if (m.placed == m.moved) return uint16_t(code + m.to);
  return uint16_t(code + m.to + promotion_shift(m.placed));
}

const chess::Move* decode_move(uint16_t code, const chess::Move* list, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (encode_move(list[i]) == code) return &list[i];
  }
  return nullptr;
}

void encode_book_record(const BookRecord& record, unsigned char out[BOOK_RECORD_SIZE]) {
  out[0] = uint8_t(record.key);
  out[1] = uint8_t(record.key >> 8);
  out[2] = uint8_t(record.key >> 16);
  out[3] = uint8_t(record.key >> 24);
  out[4] = uint8_t(record.move_code);
  out[5] = uint8_t(record.move_code >> 8);
}

BookRecord decode_book_record(const unsigned char in[BOOK_RECORD_SIZE]) {
  const uint32_t key =
      uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
  return BookRecord{key, uint16_t(in[4] | in[5] << 8)};
}

bool write_book_record(std::FILE* f, const BookRecord& record) {
  unsigned char bytes[BOOK_RECORD_SIZE];
  encode_book_record(record, bytes);
  return std::fwrite(bytes, 1, BOOK_RECORD_SIZE, f) == BOOK_RECORD_SIZE;
}

BookWriteResult write_book(const char* dir, const char* name, const Cell* cells, uint64_t count) {
  return write_book_with(dir, name, [&](std::FILE* f) {
    for (uint64_t i = 0; i < count; ++i) {
      if (!write_book_record(f, cells[i])) return false;
    }
    return true;
  });
}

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
// that are over.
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
// process. Failures are passed over: they only leave a stray file.
void remove_stale_temp_files(const char* dir, const char* name) {
  DIR* d = opendir(dir);
  if (!d) return;
  const int fd = dirfd(d);
  while (const dirent* e = readdir(d)) {
    if (!is_temp_name(e->d_name, name)) continue;
    struct stat st {};
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && before(st.st_mtim, PROCESS_START)) unlinkat(fd, e->d_name, 0);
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

// Makes the temporary file from the pattern in path (".name.XXXXXX" in its directory) and
// registers it for the signal handler, with the signals held off so that no file is made
// unregistered. Returns the descriptor, or -1 with errno set.
int make_temp_file(std::string& path) {
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, s);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  const int fd = mkstemp(path.data());
  const int saved = errno;
  if (fd >= 0 && path.size() < sizeof pending_temp_path) {
    std::memcpy(pending_temp_path, path.c_str(), path.size() + 1);
    pending_temp_set = 1;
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

}  // namespace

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

BookWriteResult write_book_with(const char* dir, const char* name,
                                const std::function<bool(std::FILE*)>& write_records) {
  const std::string prefix = std::string(dir) + "/";
  const std::string final_path = prefix + name;
  std::string temp_path = prefix + "." + name + ".XXXXXX";
  // mkstemp creates the file exclusively, with mode 0600; give it the mode any new file would
  // get under the current umask.
  const int fd = make_temp_file(temp_path);
  if (fd < 0) return BookWriteResult::CANNOT_CREATE;
  const mode_t mask = umask(0);
  umask(mask);
  std::FILE* f = fdopen(fd, "wb");
  if (!f || fchmod(fd, 0666 & ~mask) != 0) {
    const int saved = errno;
    if (f) {
      std::fclose(f);
    } else {
      close(fd);
    }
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
    return BookWriteResult::CANNOT_WRITE;
  }
  pending_temp_set = 0;
  remove_stale_temp_files(dir, name);
  if (!sync_directory(dir)) return BookWriteResult::CANNOT_WRITE;
  return BookWriteResult::OK;
}

BookWriteResult check_book_writable(const char* dir, const char* name) {
  const std::string prefix = std::string(dir) + "/";
  struct stat st;
  if (stat((prefix + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // The rename over it would fail, after the whole book was written.
    errno = EISDIR;
    return BookWriteResult::CANNOT_WRITE;
  }
  std::string temp_path = prefix + "." + name + ".XXXXXX";
  const int fd = mkstemp(temp_path.data());
  if (fd < 0) return BookWriteResult::CANNOT_CREATE;  // errno says why
  close(fd);
  unlink(temp_path.c_str());
  return BookWriteResult::OK;
}

}  // namespace book
