// SPDX-License-Identifier: MIT
// The files of a run: their expansion and checks, and the producer thread that decodes or copies
// them into the build's pipe.
#include "book/input/input_feed.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "book/input/input_source.h"
#include "book/input/text_encoding.h"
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

// A format that holds PGN files but is not read, by its first bytes, and what to do with it.
struct UnreadFormat {
  const char* magic;
  size_t length;
  const char* what;
};
const UnreadFormat UNREAD_FORMATS[] = {
    {"\x04\x22\x4d\x18", 4, "lz4 data, which kestrum does not read: decompress it first (lz4 -dc)"},
    {"LZIP", 4, "lzip data, which kestrum does not read: decompress it first (lzip -dc)"},
    {"\x1f\x9d", 2, "compress (.Z) data, which kestrum does not read: decompress it first (zcat)"},
    {"\x5d\x00\x00", 3, "lzma data, which kestrum does not read: decompress it first (xz -dc)"},
    {"MSCF", 4,
     "a cab archive, which kestrum does not read: extract it (gcab -x) and give kestrum "
     "its PGN files"},
    {"\x60\xea", 2,
     "an ARJ archive, which kestrum does not read: extract it (arj x) and give "
     "kestrum its PGN files"},
};

std::string not_text_message(const std::string& path, const unsigned char* start = nullptr,
                             size_t size = 0) {
  for (const UnreadFormat& f : UNREAD_FORMATS) {
    if (size >= f.length && std::memcmp(start, f.magic, f.length) == 0) {
      return path + ": " + f.what;
    }
  }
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

// Whether the name ends in `ending`, or has it followed by a further extension, in any case.
bool has_extension(const char* name, const char* ending, bool or_more) {
  const size_t n = std::strlen(name), k = std::strlen(ending);
  for (size_t at = 0; at + k <= n; ++at) {
    if (strncasecmp(name + at, ending, k) != 0) continue;
    if (name[at + k] == '\0' || (or_more && name[at + k] == '.' && name[at + k + 1] != '\0')) {
      return true;
    }
  }
  return false;
}

// The names a folder is read for: PGN files, compressed or not, and archives, whatever the case
// of their extensions (GAMES.PGN, twic1500g.ZIP).
bool pgn_name(const char* name) {
  if (name[0] == '.') return false;
  return has_extension(name, ".pgn", true) || has_extension(name, ".zip", false) ||
         has_extension(name, ".7z", false) || has_extension(name, ".tar", true) ||
         has_extension(name, ".tgz", false);
}

// Reads into buffer until it holds the bytes that tell a format (ARCHIVE_MAGIC_SIZE, the most
// any signature needs) or the input ends: a pipe's first read may return a few bytes only, and a
// compressed stream cut there would not be known by its magic. Returns the bytes read, or -1.
ssize_t read_first(int fd, unsigned char* buffer, size_t size) {
  size_t have = 0;
  while (have < std::min(size, ARCHIVE_MAGIC_SIZE)) {
    const ssize_t n = read_retrying(fd, buffer + have, size - have);
    if (n < 0) return n;
    if (n == 0) break;
    have += size_t(n);
  }
  return ssize_t(have);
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
    const ssize_t n = read_so_far == 0 ? read_first(fd, raw.data(), raw.size())
                                       : read_retrying(fd, raw.data(), raw.size());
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
      message = path + ": a folder without *.pgn, *.pgn.* or archive files" +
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
    // An archive is told by its first bytes, or a tar by its decoded text's; UTF-16 text by its
    // byte-order mark, and checked as the UTF-8 it is read as.
    file.archive = detect_archive(sample.data(), sample.size());
    if (const int order = utf16_byte_order(sample.data(), sample.size())) {
      file.utf16 = true;
      std::string utf8;
      Utf16Decoder decoder(order == 1);
      decoder.push(sample.data(), sample.size(), utf8);
      sample.assign(utf8.begin(), utf8.end());
    }
    if (file.archive == Archive::NONE && !looks_like_text(sample.data(), sample.size())) {
      message = not_text_message(path, sample.data(), sample.size());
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

InputFeed::InputFeed(std::vector<InputFile> files, int threads)
    : files_(std::move(files)), threads_(threads) {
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
    message_ = not_text_message(parts_.back().name);
    return false;
  }
  return write_out(sample_.data(), sample_.size());
}

bool InputFeed::emit(const unsigned char* data, size_t size) {
  if (!encoding_known_) {
    // The first two bytes of a file's text tell UTF-16 by its byte-order mark.
    while (start_size_ < 2 && size > 0) {
      start_[start_size_++] = *data++;
      --size;
    }
    if (start_size_ < 2) return true;
    encoding_known_ = true;
    if (const int order = utf16_byte_order(start_, 2)) utf16_.emplace(order == 1);
    if (!emit_text(start_, 2)) return false;
  }
  return emit_text(data, size);
}

bool InputFeed::emit_text(const unsigned char* data, size_t size) {
  if (!utf16_) return pass_on(data, size);
  utf8_.clear();
  utf16_->push(data, size, utf8_);
  return pass_on(reinterpret_cast<const unsigned char*>(utf8_.data()), utf8_.size());
}

bool InputFeed::end_text() {
  if (!encoding_known_) {
    encoding_known_ = true;
    if (!pass_on(start_, start_size_)) return false;
  }
  if (!utf16_) return true;
  utf8_.clear();
  utf16_->finish(utf8_);
  return pass_on(reinterpret_cast<const unsigned char*>(utf8_.data()), utf8_.size());
}

bool InputFeed::pass_on(const unsigned char* data, size_t size) {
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

void InputFeed::begin_part(const std::string& name) {
  watch_ = TextWatch();
  encoding_known_ = false;
  start_size_ = 0;
  utf16_.reset();
  parts_.push_back({name, stream_feeds_ + 1, false, {}});
  sample_.clear();
  sample_checked_ = false;
}

void InputFeed::end_part() {
  parts_.back().whole = true;
  parts_.back().notes = watch_.notes();
  stream_feeds_ += watch_.line_feeds();
}

bool InputFeed::pass_text(StreamDecoder& decoder, Compression& compression, const std::string& name,
                          const unsigned char* data, size_t size, bool first) {
  if (first) compression = detect_compression(data, size);
  if (compression == Compression::NONE) return emit(data, size);
  if (decoder.push(data, size)) return true;
  if (!decoder.stopped()) message_ = damage_message(name, decoder);
  return false;
}

bool InputFeed::finish_text(StreamDecoder& decoder, Compression compression,
                            const std::string& name) {
  if (compression != Compression::NONE && !decoder.finish()) {
    if (!decoder.stopped()) message_ = damage_message(name, decoder);
    return false;
  }
  if (!end_text()) return false;
  return sample_checked_ || flush_sample();
}

bool InputFeed::feed_file(const InputFile& file) {
  const std::string& name = file.path;
  const int fd = file.standard_input ? STDIN_FILENO : open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    message_ = system_reason(name, errno);
    return false;
  }
  StreamDecoder decoder([this](const unsigned char* data, size_t size) { return emit(data, size); },
                        threads_);
  Compression compression = Compression::NONE;
  uint64_t read_total = 0;
  bool ok = true;
  bool archive = false;
  for (;;) {
    const ssize_t n = read_total == 0 ? read_first(fd, block_.data(), block_.size())
                                      : read_retrying(fd, block_.data(), block_.size());
    if (n < 0) {
      message_ = system_reason(name, errno);
      ok = false;
      break;
    }
    if (read_total == 0 && (file.archive != Archive::NONE ||
                            detect_archive(block_.data(), size_t(n)) != Archive::NONE)) {
      bytes_read_.fetch_add(uint64_t(n), std::memory_order_relaxed);
      archive = true;
      ok = feed_archive(file, fd, size_t(n));
      break;
    }
    if (read_total == 0) begin_part(name);
    if (n == 0) break;
    ok = pass_text(decoder, compression, name, block_.data(), size_t(n), read_total == 0);
    read_total += uint64_t(n);
    bytes_read_.fetch_add(uint64_t(n), std::memory_order_relaxed);
    if (!ok) break;
  }
  if (ok && !archive) {
    ok = finish_text(decoder, compression, name);
    if (ok && file.regular && !file.standard_input && read_total < uint64_t(file.size)) {
      message_ = name + ": " + input_error_text(INPUT_SHORTENED);
      ok = false;
    }
    if (ok) end_part();
  }
  if (!file.standard_input) close(fd);
  return ok;
}

bool InputFeed::feed_archive(const InputFile& file, int fd, size_t held) {
  // A regular file is read again from its start, so that libarchive can seek in it (a 7z reads
  // its index at the end first).
  const bool seekable = file.regular && !file.standard_input && lseek(fd, 0, SEEK_SET) == 0;
  if (seekable) {
    bytes_read_.fetch_sub(held, std::memory_order_relaxed);
    held = 0;
  }
  ArchiveReader::Seek seek;
  if (seekable) {
    seek = [fd](int64_t offset, int whence) -> int64_t { return lseek(fd, offset, whence); };
  }
  ArchiveReader reader(
      [this, fd, &held](unsigned char* out, size_t size) -> ssize_t {
        if (held > 0) {
          // The block read to tell the archive comes first.
          const size_t n = std::min(held, size);
          std::memcpy(out, block_.data(), n);
          std::memmove(block_.data(), block_.data() + n, held - n);
          held -= n;
          return ssize_t(n);
        }
        const ssize_t n = read_retrying(fd, out, size);
        if (n > 0) bytes_read_.fetch_add(uint64_t(n), std::memory_order_relaxed);
        return n;
      },
      seek);
  for (;;) {
    const int next = reader.next_member();
    if (next < 0) {
      message_ = file.path + ": cannot be read as an archive: " + reader.message();
      return false;
    }
    if (next == 0) return true;
    const std::string name =
        (file.standard_input ? std::string("standard input") : file.path) + "/" + reader.name();
    const size_t slash = reader.name().rfind('/');
    const std::string base = reader.name().substr(slash == std::string::npos ? 0 : slash + 1);
    if (!has_extension(base.c_str(), ".pgn", true)) {
      passed_over_.push_back(name + ": passed over: not a *.pgn file");
      continue;
    }
    if (reader.encrypted()) {
      passed_over_.push_back(name +
                             ": passed over: encrypted (extract it with its password, and give "
                             "kestrum the PGN file)");
      continue;
    }
    begin_part(name);
    StreamDecoder decoder(
        [this](const unsigned char* data, size_t size) { return emit(data, size); }, threads_);
    Compression compression = Compression::NONE;
    bool first = true;
    const unsigned char* data = nullptr;
    size_t size = 0;
    int r;
    while ((r = reader.read(data, size)) == 1) {
      if (!pass_text(decoder, compression, name, data, size, first)) return false;
      first = false;
    }
    if (r < 0) {
      message_ = name + ": cannot be read: " + reader.message();
      return false;
    }
    if (!finish_text(decoder, compression, name)) return false;
    end_part();
  }
}

std::vector<std::string> InputFeed::end_messages() const {
  std::vector<std::string> lines = passed_over_;
  for (const Part& part : parts_) {
    if (!part.whole) continue;
    const std::string name = parts_.size() == 1 ? ""
                             : part.name == "-" ? std::string("standard input")
                                                : part.name;
    for (std::string& line : text_end_messages(part.notes, name)) lines.push_back(std::move(line));
  }
  return lines;
}

bool InputFeed::cut() const {
  for (const Part& part : parts_) {
    if (part.whole && part.notes.cut) return true;
  }
  return false;
}

const std::string* InputFeed::file_of_line(uint64_t line, uint64_t& file_line) const {
  if (parts_.size() < 2) return nullptr;
  // A file whose last line has no line feed shares that line with the next: the later one has it.
  const auto after = std::upper_bound(parts_.begin(), parts_.end(), line,
                                      [](uint64_t l, const Part& p) { return l < p.first_line; });
  const size_t i = after == parts_.begin() ? 0 : size_t(after - parts_.begin()) - 1;
  file_line = line - parts_[i].first_line + 1;
  return &parts_[i].name;
}

}  // namespace book
