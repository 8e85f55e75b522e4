// Book reader. The file is mapped rather than read: a probe touches a few pages of it, a scan
// pages through it once, and the records are decoded as they are read, never held decoded. The
// file is opened without blocking and checked to be a regular file before anything is read, so
// that a FIFO, a terminal or /dev/zero given as a book is refused instead of waited on or read
// without end.
#include "inspect/book_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace inspect {

void Book::release() {
  if (mapping_) munmap(mapping_, file_size_);
  mapping_ = nullptr;
  owned_.clear();
  bytes_ = nullptr;
  file_size_ = 0;
}

LoadResult Book::load(const char* path) {
  release();
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return LoadResult::CANNOT_OPEN;
  struct stat st;
  LoadResult result = LoadResult::OK;
  if (fstat(fd, &st) != 0) {
    result = LoadResult::CANNOT_READ;
  } else if (!S_ISREG(st.st_mode)) {
    result = LoadResult::NOT_A_FILE;
  } else if (uint64_t(st.st_size) > MAX_BOOK_FILE_SIZE) {
    result = LoadResult::TOO_LARGE;
  } else if (st.st_size > 0) {
    // The size is taken once, here: a file that grows later is read no further.
    void* map = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      result = LoadResult::CANNOT_READ;
    } else {
      mapping_ = map;
      bytes_ = static_cast<const unsigned char*>(map);
      file_size_ = uint64_t(st.st_size);
    }
  }
  const int saved = errno;
  close(fd);  // the mapping holds the file
  errno = saved;
  return result;
}

void Book::assign(const std::vector<BookRecord>& records) {
  release();
  owned_.resize(records.size() * RECORD);
  for (uint64_t i = 0; i < records.size(); ++i) {
    book::encode_book_record(records[i], owned_.data() + i * RECORD);
  }
  bytes_ = owned_.data();
  file_size_ = owned_.size();
}

void Book::view(const unsigned char* bytes, uint64_t size) {
  release();
  bytes_ = bytes;
  file_size_ = size;
}

BookRange Book::find(uint32_t key) const {
  return find_key_run(size(), key, [this](uint64_t i) { return this->key(i); });
}

}  // namespace inspect
