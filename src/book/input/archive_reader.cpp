// SPDX-License-Identifier: MIT
// Archives through libarchive: the formats that game collections come in, and the compression
// filters around a tar.
#include "book/input/archive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace book {

namespace {

// The block libarchive is given at a time.
constexpr size_t READ_BLOCK = size_t(1) << 20;

// The size test comes first, so data shorter than the signature is a plain mismatch and memcmp
// never reads past its end.
bool starts_with(const unsigned char* data, size_t size, const char* magic, size_t length) {
  return size >= length && std::memcmp(data, magic, length) == 0;
}

}  // namespace

Archive detect_archive(const unsigned char* data, size_t size) {
  // A zip's first local header, or the end record of an empty zip.
  if (starts_with(data, size, "PK\3\4", 4) || starts_with(data, size, "PK\5\6", 4)) {
    return Archive::ZIP;
  }
  if (starts_with(data, size, "7z\xbc\xaf\x27\x1c", 6)) return Archive::SEVEN_ZIP;
  // These six bytes are common to the older RAR format and RAR5, which differ only after them, so
  // one test covers both.
  if (starts_with(data, size, "Rar!\x1a\x07", 6)) return Archive::RAR;
  // POSIX and GNU tar headers both begin "ustar" at byte 257.
  if (size >= ARCHIVE_MAGIC_SIZE && std::memcmp(data + 257, "ustar", 5) == 0) return Archive::TAR;
  return Archive::NONE;
}

const char* archive_name(Archive archive) {
  switch (archive) {
    case Archive::ZIP: return "zip";
    case Archive::SEVEN_ZIP: return "7z";
    case Archive::RAR: return "RAR";
    case Archive::TAR: return "tar";
    case Archive::NONE: break;
  }
  return "";
}

ArchiveReader::ArchiveReader(Source source, Seek seek)
    : source_(std::move(source)),
      seek_(std::move(seek)),
      archive_(archive_read_new()),
      block_(new unsigned char[READ_BLOCK]) {
  // A failed allocation is not reported here: archive_ stays null, and the first next_member turns
  // that into -1 with a message.
  if (!archive_) return;
  archive_read_support_format_zip(archive_);
  archive_read_support_format_7zip(archive_);
  archive_read_support_format_rar(archive_);
  archive_read_support_format_rar5(archive_);
  archive_read_support_format_tar(archive_);
  archive_read_support_format_gnutar(archive_);
  for (auto filter : {archive_read_support_filter_gzip, archive_read_support_filter_bzip2,
                      archive_read_support_filter_xz, archive_read_support_filter_zstd}) {
    filter(archive_);
  }
}

ArchiveReader::~ArchiveReader() {
  if (archive_) archive_read_free(archive_);
}

// Hands libarchive the same block_ at every call, so each read overwrites the bytes of the one
// before. A count of 0 from source_ passes through as the end of the archive.
ssize_t ArchiveReader::read_callback(archive* a, void* self, const void** buffer) {
  auto* reader = static_cast<ArchiveReader*>(self);
  const ssize_t n = reader->source_(reader->block_.get(), READ_BLOCK);
  if (n < 0) {
    // Stores the text of errno in the archive, where fail() later picks it up as message_.
    archive_set_error(a, errno, "%s", std::strerror(errno));
    return -1;
  }
  *buffer = reader->block_.get();
  return n;
}

int64_t ArchiveReader::seek_callback(archive*, void* self, int64_t offset, int whence) {
  return static_cast<ArchiveReader*>(self)->seek_(offset, whence);
}

int ArchiveReader::fail() {
  const char* why = archive_ ? archive_error_string(archive_) : nullptr;
  message_ = why ? why : "cannot set up libarchive";
  return -1;
}

int ArchiveReader::next_member() {
  if (!archive_) return fail();
  // The archive is opened on the first call only. libarchive keeps `this` for its callbacks, so
  // the reader must stay at one address from here on.
  if (!opened_) {
    opened_ = true;
    archive_read_set_callback_data(archive_, this);
    archive_read_set_read_callback(archive_, read_callback);
    // Calling an empty std::function throws, so the callback is registered only when there is a
    // seek_ to call.
    if (seek_) archive_read_set_seek_callback(archive_, seek_callback);
    if (archive_read_open1(archive_) != ARCHIVE_OK) return fail();
  }
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(archive_, &entry);
    if (r == ARCHIVE_EOF) return 0;
    // ARCHIVE_WARN means that something was odd but the entry is still usable, so only worse
    // results end the reading.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail();
    // Folders, links and devices hold no text of their own.
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    const char* name = archive_entry_pathname(entry);
    // libarchive may give a null name, from which a std::string must not be built.
    name_ = name ? name : "";
    encrypted_ = archive_entry_is_encrypted(entry) != 0;
    return 1;
  }
}

// Call it only after next_member has returned 1. data points into libarchive's own memory, which
// holds good only until the next call on the archive, so the caller must use or copy the bytes
// before that.
int ArchiveReader::read(const unsigned char*& data, size_t& size) {
  for (;;) {
    const void* block = nullptr;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(archive_, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return 0;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail();
    // Empty blocks are passed over, so a return of 1 always brings at least one byte.
    if (size == 0) continue;
    data = static_cast<const unsigned char*>(block);
    return 1;
  }
}

}  // namespace book
