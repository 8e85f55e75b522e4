// SPDX-License-Identifier: MIT
// Archives of game files: zip, 7z, RAR and tar (a tar also inside gzip, bzip2, xz or zstd), told
// by their first bytes and read member by member in their stored order through libarchive.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct archive;
struct archive_entry;

namespace book {

enum class Archive { NONE, ZIP, SEVEN_ZIP, RAR, TAR };

// The bytes detect_archive needs to tell a tar, whose signature stands at byte 257.
constexpr size_t ARCHIVE_MAGIC_SIZE = 263;

// The archive whose signature begins data (for a tar, its decoded text when it is compressed),
// NONE for anything else.
Archive detect_archive(const unsigned char* data, size_t size);
// Its name for messages: "zip", "7z", "RAR", "tar".
const char* archive_name(Archive archive);

// Reads an archive from a source of its bytes, which may be compressed around it (a .tar.gz).
// Memory: libarchive's state of one member (a 7z or RAR member's dictionary, up to what the
// archive asks for) and its read buffers, a few MiB for zip and tar.
class ArchiveReader {
 public:
  // Fills out with up to size bytes of the archive; returns their count, 0 at its end, or -1
  // with errno set.
  using Source = std::function<ssize_t(unsigned char* out, size_t size)>;

  // Moves the source as lseek(2) does, for formats that read their index first (7z, a zip's
  // central directory); returns the new offset, or -1. Null for a source that cannot seek.
  using Seek = std::function<int64_t(int64_t offset, int whence)>;

  explicit ArchiveReader(Source source, Seek seek = nullptr);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // Moves to the next member that is a regular file, in stored order. Returns 1 when there is
  // one (name() and encrypted() tell of it), 0 after the last, -1 when the archive cannot be read
  // (message() says why).
  int next_member();
  const std::string& name() const { return name_; }
  // Whether the member is encrypted, which libarchive cannot read without its password.
  bool encrypted() const { return encrypted_; }
  // The member's next bytes. Returns 1 with data and size set, 0 at its end, -1 when it cannot
  // be read (message() says why).
  int read(const unsigned char*& data, size_t& size);
  const std::string& message() const { return message_; }

 private:
  static ssize_t read_callback(archive*, void* self, const void** buffer);
  static int64_t seek_callback(archive*, void* self, int64_t offset, int whence);
  int fail();

  Source source_;
  Seek seek_;
  archive* archive_ = nullptr;
  std::unique_ptr<unsigned char[]> block_;
  bool opened_ = false;
  std::string name_;
  bool encrypted_ = false;
  std::string message_;
};

}  // namespace book
