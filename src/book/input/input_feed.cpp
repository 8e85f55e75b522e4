// SPDX-License-Identifier: MIT
// The files of a run: their expansion and checks, and the producer thread that decodes or copies
// them into the build's pipe.
#include "book/input/input_feed.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "book/input/input_source.h"
#include "book/threads/alarm_blocked.h"

namespace book {

namespace {

// The pipe's size where the system allows it: the build then reads 1 MiB at a time.
constexpr int PIPE_SIZE = 1 << 20;
// How far into a compressed file the text check reads for its 64 KiB of text.
constexpr size_t SAMPLE_INPUT_LIMIT = size_t(16) << 20;

std::string system_reason(const std::string& path, int error) {
  return path + ": " + std::strerror(error);
}

std::string damage_message(const std::string& path, const StreamDecoder& decoder) {
  // A frame that asks for more memory than is allowed is not damaged.
  return path + ": " + compression_name(decoder.format()) +
         (decoder.too_large() ? " data refused at byte " : " data damaged at byte ") +
         std::to_string(decoder.offset()) + ": " + decoder.reason();
}

std::string not_text_message(const std::string& path) {
  return path + ": not PGN text (its first 64 KiB are mostly binary bytes)";
}

const char* special_file_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a special file";
}

// A FIFO named *.pgn in a folder could hold the run forever, and a device's bytes are no games:
// only a name the user gives is read whatever it is.
std::string passed_over_note(const std::string& path, mode_t mode) {
  return path + ": passed over: " + special_file_kind(mode) +
         ", not a regular file (name it to read it)";
}

bool pgn_name(const char* name) {
  if (name[0] == '.') return false;
  const char* at = std::strstr(name, ".pgn");
  for (; at; at = std::strstr(at + 1, ".pgn")) {
    if (at[4] == '\0' || (at[4] == '.' && at[5] != '\0')) return true;
  }
  return false;
}

// Reads the text at the start of the open file fd (decoded when compressed) into sample, up to
// TEXT_SAMPLE_SIZE bytes. Returns false with message set when it cannot be read or is damaged.
bool read_sample(int fd, const std::string& path, std::vector<unsigned char>& sample,
                 Compression& compression, std::string& message) {
  std::vector<unsigned char> raw(TEXT_SAMPLE_SIZE);
  StreamDecoder decoder([&](const unsigned char* data, size_t size) {
    const size_t take = std::min(size, TEXT_SAMPLE_SIZE - sample.size());
    sample.insert(sample.end(), data, data + take);
    return sample.size() < TEXT_SAMPLE_SIZE;
  });
  size_t read_so_far = 0;
  compression = Compression::NONE;
  for (;;) {
    const ssize_t n = read_retrying(fd, raw.data(), raw.size());
    if (n < 0) {
      message = system_reason(path, errno);
      return false;
    }
    if (read_so_far == 0) compression = detect_compression(raw.data(), size_t(n));
    read_so_far += size_t(n);
    if (compression == Compression::NONE) {
      sample.assign(raw.begin(), raw.begin() + n);
      return true;
    }
    if (n == 0) break;
    if (!decoder.push(raw.data(), size_t(n))) {
      if (decoder.stopped()) return true;
      message = damage_message(path, decoder);
      return false;
    }
    if (read_so_far >= SAMPLE_INPUT_LIMIT) return true;
  }
  if (!decoder.finish()) {
    message = damage_message(path, decoder);
    return false;
  }
  return true;
}

// Checks the file at path and adds it to files; a folder adds its PGN files. ancestors: the
// folders being expanded, against symbolic links that loop.
bool add_input(const std::string& path, bool named, bool recursive,
               std::vector<std::pair<dev_t, ino_t>>& ancestors, std::vector<InputFile>& files,
               std::string& message, std::vector<std::string>& notes) {
  // A FIFO named is opened once, by the feed: a writer that opened it for this open would see
  // its reader go away. One in a folder is opened without waiting for a writer, and passed over.
  struct stat named_st;
  if (named && stat(path.c_str(), &named_st) == 0 && S_ISFIFO(named_st.st_mode)) {
    InputFile fifo;
    fifo.path = path;
    files.push_back(std::move(fifo));
    return true;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    message = system_reason(path, errno);
    // "20M" is no file, and no buffer size either.
    if (named && errno == ENOENT && path[0] >= '0' && path[0] <= '9') {
      message += " (a buffer size is digits only)";
    }
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    message = system_reason(path, errno);
    close(fd);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    if (!named && !recursive) return true;
    for (const auto& a : ancestors) {
      if (a.first == st.st_dev && a.second == st.st_ino) return true;
    }
    DIR* dir = opendir(path.c_str());
    if (!dir) {
      message = system_reason(path, errno);
      return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    const size_t before = files.size();
    ancestors.emplace_back(st.st_dev, st.st_ino);
    const std::string prefix = path.back() == '/' ? path : path + "/";
    for (const std::string& name : names) {
      const std::string child = prefix + name;
      struct stat child_st;
      if (stat(child.c_str(), &child_st) != 0) continue;  // a dangling link names no file
      const bool folder = S_ISDIR(child_st.st_mode);
      if (folder ? !recursive : !pgn_name(name.c_str())) continue;
      if (!folder && !S_ISREG(child_st.st_mode)) {
        notes.push_back(passed_over_note(child, child_st.st_mode));
        continue;
      }
      if (!add_input(child, false, recursive, ancestors, files, message, notes)) return false;
    }
    ancestors.pop_back();
    if (named && files.size() == before) {
      message = path + ": a folder without *.pgn or *.pgn.* files" +
                (recursive ? "" : " (-r reads its folders too)");
      return false;
    }
    return true;
  }
  InputFile file;
  file.path = path;
  file.regular = S_ISREG(st.st_mode);
  if (!file.regular && !named) {
    close(fd);
    notes.push_back(passed_over_note(path, st.st_mode));
    return true;
  }
  if (file.regular) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Only a regular file can be read ahead: a pipe's bytes would be gone.
    file.size = st.st_size;
    file.device = st.st_dev;
    file.inode = st.st_ino;
    std::vector<unsigned char> sample;
    const bool read = read_sample(fd, path, sample, file.compression, message);
    close(fd);
    if (!read) return false;
    if (!looks_like_text(sample.data(), sample.size())) {
      message = not_text_message(path);
      return false;
    }
  } else {
    close(fd);
  }
  files.push_back(std::move(file));
  return true;
}

}  // namespace

bool looks_like_text(const unsigned char* data, size_t size) {
  size_t control = 0;
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = data[i];
    control += (c < 0x20 && (c < '\t' || c > '\r') && c != 0x1b) || c == 0x7f;
  }
  return control * 16 <= size;
}

bool collect_inputs(const std::vector<const char*>& words, bool recursive,
                    std::vector<InputFile>& files, std::string& message,
                    std::vector<std::string>* notes) {
  std::vector<std::string> passed_over;
  if (!notes) notes = &passed_over;
  std::vector<std::pair<dev_t, ino_t>> ancestors;
  for (const char* word : words) {
    if (std::strcmp(word, "-") == 0) {
      InputFile in;
      in.path = "-";
      in.standard_input = true;
      struct stat st;
      if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
        in.regular = true;
        in.size = st.st_size - std::max<off_t>(lseek(STDIN_FILENO, 0, SEEK_CUR), 0);
        in.device = st.st_dev;
        in.inode = st.st_ino;
      }
      files.push_back(in);
      continue;
    }
    if (!add_input(word, true, recursive, ancestors, files, message, *notes)) return false;
  }
  return true;
}

InputFeed::InputFeed(std::vector<InputFile> files) : files_(std::move(files)) {
  for (const InputFile& f : files_) {
    if (!f.regular) {
      bytes_total_ = 0;
      break;
    }
    bytes_total_ += uint64_t(f.size);
  }
}

InputFeed::~InputFeed() {
  // A build that stopped early leaves the producer writing into a pipe nobody reads.
  if (read_fd_ >= 0) close(read_fd_);
  if (producer_.joinable()) producer_.join();
}

int InputFeed::start() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  fcntl(ends[1], F_SETPIPE_SZ, PIPE_SIZE);  // a smaller pipe only costs more switches
  read_fd_ = ends[0];
  write_fd_ = ends[1];
  block_.resize(BLOCK_SIZE);
  sample_.reserve(TEXT_SAMPLE_SIZE);
  const AlarmBlocked alarm_blocked;  // the progress timer's signal is the main thread's
  producer_ = std::thread([this] { produce(); });
  return read_fd_;
}

bool InputFeed::finish() {
  if (producer_.joinable()) producer_.join();
  return message_.empty();
}

void InputFeed::produce() {
  for (const InputFile& file : files_) {
    if (!feed_file(file)) break;
  }
  close(write_fd_);
  write_fd_ = -1;
}

bool InputFeed::write_out(const unsigned char* data, size_t size) {
  watch_.see(data, size);
  while (size > 0) {
    const ssize_t n = write(write_fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The build stopped reading: it reports its own failure.
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

bool InputFeed::flush_sample() {
  sample_checked_ = true;
  if (!looks_like_text(sample_.data(), sample_.size())) {
    message_ = not_text_message(current_->path);
    return false;
  }
  return write_out(sample_.data(), sample_.size());
}

bool InputFeed::emit(const unsigned char* data, size_t size) {
  if (!sample_checked_) {
    const size_t take = std::min(size, TEXT_SAMPLE_SIZE - sample_.size());
    sample_.insert(sample_.end(), data, data + take);
    data += take;
    size -= take;
    if (sample_.size() < TEXT_SAMPLE_SIZE) return true;
    if (!flush_sample()) return false;
  }
  return write_out(data, size);
}

bool InputFeed::feed_file(const InputFile& file) {
  current_ = &file;
  watch_ = TextWatch();
  first_lines_.push_back(stream_feeds_ + 1);
  sample_.clear();
  sample_checked_ = false;
  const int fd = file.standard_input ? STDIN_FILENO : open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    message_ = system_reason(file.path, errno);
    return false;
  }
  StreamDecoder decoder(
      [this](const unsigned char* data, size_t size) { return emit(data, size); });
  Compression compression = Compression::NONE;
  uint64_t read_total = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = read_retrying(fd, block_.data(), block_.size());
    if (n < 0) {
      message_ = system_reason(file.path, errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    if (read_total == 0) compression = detect_compression(block_.data(), size_t(n));
    read_total += uint64_t(n);
    bytes_read_.fetch_add(uint64_t(n), std::memory_order_relaxed);
    if (compression == Compression::NONE) {
      ok = emit(block_.data(), size_t(n));
    } else if (!decoder.push(block_.data(), size_t(n))) {
      if (!decoder.stopped()) message_ = damage_message(file.path, decoder);
      ok = false;
    }
    if (!ok) break;
  }
  if (ok && compression != Compression::NONE && !decoder.finish()) {
    if (!decoder.stopped()) message_ = damage_message(file.path, decoder);
    ok = false;
  }
  if (ok && file.regular && !file.standard_input && read_total < uint64_t(file.size)) {
    message_ = file.path + ": " + input_error_text(INPUT_SHORTENED);
    ok = false;
  }
  if (ok && !sample_checked_) ok = flush_sample();
  if (!file.standard_input) close(fd);
  if (ok) notes_.push_back(watch_.notes());
  stream_feeds_ += watch_.line_feeds();
  return ok;
}

std::vector<std::string> InputFeed::end_messages() const {
  std::vector<std::string> lines;
  for (size_t i = 0; i < notes_.size(); ++i) {
    const std::string& path = files_[i].path;
    const std::string name = files_.size() == 1 ? ""
                             : path == "-"      ? std::string("standard input")
                                                : path;
    for (std::string& line : text_end_messages(notes_[i], name)) lines.push_back(std::move(line));
  }
  return lines;
}

bool InputFeed::cut() const {
  for (const TextEndNotes& n : notes_) {
    if (n.cut) return true;
  }
  return false;
}

const InputFile* InputFeed::file_of_line(uint64_t line, uint64_t& file_line) const {
  if (files_.size() < 2 || first_lines_.empty()) return nullptr;
  // A file whose last line has no line feed shares that line with the next: the later one has it.
  const auto after = std::upper_bound(first_lines_.begin(), first_lines_.end(), line);
  const size_t i = after == first_lines_.begin() ? 0 : size_t(after - first_lines_.begin()) - 1;
  file_line = line - first_lines_[i] + 1;
  return &files_[i];
}

}  // namespace book
