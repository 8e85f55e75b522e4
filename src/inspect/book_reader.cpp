// SPDX-License-Identifier: MIT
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

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "chess/position.h"
#include "inspect/commands.h"

namespace inspect {

namespace {

// The books mapped now, for the handler of SIGBUS, which a read of a page that a file no longer
// has raises when the file was shortened while it was mapped: the only state the handler touches.
struct MappedBook {
  const unsigned char* first;
  uint64_t size;
  const char* path;
  volatile sig_atomic_t in_use;
};
constexpr int MOST_MAPPED_BOOKS = 8;
MappedBook mapped_books[MOST_MAPPED_BOOKS];

void write_error(const char* text) {
  if (write(STDERR_FILENO, text, std::strlen(text)) < 0) {
    // Nothing more can be said.
  }
}

// Says which book was shortened, removes the output of a merge in progress and ends the run as
// a book that cannot be read ends it; a bus error anywhere else takes its default action.
extern "C" void on_bus_error(int signal, siginfo_t* info, void*) {
  const auto* at = static_cast<const unsigned char*>(info->si_addr);
  for (const MappedBook& book : mapped_books) {
    if (book.in_use && at >= book.first && at < book.first + book.size) {
      write_error("kestrum-book: cannot read book file ");
      write_error(book.path);
      write_error(": the file was shortened while it was read\n");
      book::remove_temp_file_now();
      _exit(EXIT_NOT_FOUND_OR_BAD_FILE);
    }
  }
  std::signal(signal, SIG_DFL);
  raise(signal);
}

// Registers a mapping for the handler, installing it with the first one. Returns its slot, or
// -1 when every slot is taken (the handler then leaves a bus error there to its default action).
int register_mapping(const void* first, uint64_t size, const char* path) {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, nullptr) == 0;
  }();
  if (!installed) return -1;
  for (int slot = 0; slot < MOST_MAPPED_BOOKS; ++slot) {
    MappedBook& book = mapped_books[slot];
    if (book.in_use) continue;
    book.first = static_cast<const unsigned char*>(first);
    book.size = size;
    book.path = path;
    book.in_use = 1;
    return slot;
  }
  return -1;
}

}  // namespace

BookFaultKind check_move_code(uint16_t code) {
  const int from = book::move_code_from(code);
  const int low = book::move_code_low(code);
  // Castling's low bytes 1 and 2 lie off the board, so no other move can carry them.
  if (low == chess::CASTLE_KING_SIDE || low == chess::CASTLE_QUEEN_SIDE) {
    return from == chess::A1 ? BookFaultKind::NONE : BookFaultKind::BAD_CASTLING_CODE;
  }
  if (!chess::on_board(from)) return BookFaultKind::FROM_OFF_BOARD;
  // An en passant victim and a shifted promotion square are playing squares as well.
  if (!chess::on_board(low)) return BookFaultKind::TO_OFF_BOARD;
  // A promotion to a queen shifts the square on the last rank back onto the from square.
  const int rank = chess::square_rank(from);
  if (low == from && rank != 6 && rank != 1) return BookFaultKind::TO_OWN_SQUARE;
  return BookFaultKind::NONE;
}

void Book::release() {
  path_fault_ = BookFault{BookFaultKind::NONE, 0};
  if (mapped_slot_ >= 0) mapped_books[mapped_slot_].in_use = 0;
  mapped_slot_ = -1;
  let_go_ = 0;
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
      mapped_slot_ = register_mapping(map, file_size_, path);
    }
  }
  const int saved = errno;
  close(fd);  // the mapping holds the file
  errno = saved;
  return result;
}

void Book::let_go_before(uint64_t end) const {
  if (!mapping_) return;
  const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
  const uint64_t until = std::min(end * RECORD, file_size_) / page * page;
  if (until <= let_go_) return;
  // The mapping is private and never written, so its pages are the file's and can be dropped.
  madvise(static_cast<char*>(mapping_) + let_go_, size_t(until - let_go_), MADV_DONTNEED);
  let_go_ = until;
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
  // Within the run the move codes rise.
  const auto run_fault = [this](const BookRange& run) {
    for (uint64_t i = run.first + 1; i < run.first + run.count; ++i) {
      const uint16_t code = record(i).move_code;
      const uint16_t before = record(i - 1).move_code;
      if (code == before) return BookFault{BookFaultKind::DUPLICATE, i, i - 1};
      if (code < before) return BookFault{BookFaultKind::OUT_OF_ORDER, i, i - 1};
    }
    return BookFault{BookFaultKind::NONE, 0};
  };
  return find_keeping_fault(
      size(), trailing_bytes() != 0, key, [this](uint64_t i) { return this->key(i); },
      [this](uint64_t i) { return check_move_code(record(i).move_code); }, run_fault, path_fault_);
}

}  // namespace inspect
