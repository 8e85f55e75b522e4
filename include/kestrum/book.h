// SPDX-License-Identifier: MIT
// kestrum/book.h: reads the opening books that kestrum builds (sbook.morvane) from a chess engine.
// One header, C++17, standard library only: copy it into an engine or install it with kestrum.
//
// Use:
//   kestrum::Book book;
//   if (book.open("sbook.morvane") != kestrum::OpenResult::OK) { /* no book */ }
//   kestrum::Board board;
//   kestrum::board_from_fen("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", board);
//   kestrum::BookMove moves[kestrum::MAX_BOOK_MOVES];
//   const std::size_t count = book.probe(board, moves, kestrum::MAX_BOOK_MOVES);
//   // moves[0..count): from, to, promotion and UCI text ("c7c5"), in book order
//
// Opening a book reads it into memory (Book::open) or takes bytes that the caller keeps, such as
// a mapping of the file (Book::view). Probing allocates nothing and never fails: a position
// outside the book has no moves. A Book is not changed by probing, so threads may share one.
//
// The book format. A book is a headerless file of 6-byte records sorted by key, then move code
// (both unsigned), each (key, move code) pair once: bytes 0-3 the 32-bit position key, bytes 4-5
// the 16-bit move code, both least significant byte first. Every record of a key is one
// recommended move, all of equal standing. To look a position up, bisect on the key, step back to
// the first record of that key and read forward while the key matches. This comment is where the
// format is written down; the README, the man pages and the builder's code point here.
//
// The key of a position is the XOR of KeyTable[64 * row + column] over the pieces on the board,
// and of SIDE_KEY when black is to move. The row of a piece is 2 * (kind - 1), plus 1 for white
// (kinds pawn 1 ... king 6: black pawn 0, white pawn 1, ..., white king 11); the column of a
// square is 8 * rank + file (a1 0, h1 7, a8 56). Castling rights, the en passant square and the
// move counters are not part of the key. SIDE_KEY and the table are given below (make_key_table);
// check values: entry 8 is 0xd90adb71, entry 767 0x4200fcb7, the initial position's key 0x7a6d89ed.
//
// A move code has the from square in its high byte and the to square in its low byte, as
// mailbox squares 10 * (rank + 2) + file + 1 (a1 21, h1 28, a8 91, h8 98), except that castling
// is 0x1501 (king's side) or 0x1502 (queen's side) for both colours, an en passant capture has
// the square of the pawn taken as its low byte, and a promotion adds to the to square -40, -30,
// -20 or -10 for a white knight, bishop, rook or queen, +40, +30, +20 or +10 for a black one.
// Examples: e2e4 0x2337, g1f3 0x1b2e, e7e8=Q 0x5555, e7e8=N 0x5537, e2e1=Q (black) 0x2323.
// Decoding a code therefore needs the board: the piece on the from square tells a promotion and
// an en passant capture from other moves.
// Any other code is malformed: a high or low byte that is no square of the board (castling
// aside), or a low byte equal to the high byte where no queen's promotion puts it (the high byte
// on the 7th or the 2nd rank).
#ifndef KESTRUM_BOOK_H
#define KESTRUM_BOOK_H

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define KESTRUM_BOOK_POSIX 1
#else
#include <filesystem>
#include <system_error>
#endif

namespace kestrum {

// ---------------------------------------------------------------------------------------------
// Board description

// Squares are 0..63: 8 * rank + file, a1 0, b1 1, ..., h1 7, a2 8, ..., h8 63.
constexpr int square_of(int file, int rank) { return 8 * rank + file; }

// Piece codes: the kind (pawn 1, knight 2, bishop 3, rook 4, queen 5, king 6), plus 8 for black.
constexpr uint8_t NO_PIECE = 0;
constexpr uint8_t PAWN = 1, KNIGHT = 2, BISHOP = 3, ROOK = 4, QUEEN = 5, KING = 6;
constexpr uint8_t BLACK = 8;
constexpr uint8_t WHITE_PAWN = PAWN, WHITE_KNIGHT = KNIGHT, WHITE_BISHOP = BISHOP,
                  WHITE_ROOK = ROOK, WHITE_QUEEN = QUEEN, WHITE_KING = KING;
constexpr uint8_t BLACK_PAWN = BLACK | PAWN, BLACK_KNIGHT = BLACK | KNIGHT,
                  BLACK_BISHOP = BLACK | BISHOP, BLACK_ROOK = BLACK | ROOK,
                  BLACK_QUEEN = BLACK | QUEEN, BLACK_KING = BLACK | KING;

// What the key depends on: the pieces and the side to move.
struct Board {
  uint8_t squares[64] = {};  // piece codes by square; NO_PIECE for an empty square
  bool black_to_move = false;
};

// Sets board from the first two fields of a FEN: the placement (eight ranks from the 8th down,
// separated by '/', each of piece letters PNBRQK/pnbrqk and digits 1-8 for empty squares, eight
// squares a rank) and, after spaces, the side to move 'w' or 'b'. The other fields, if present,
// are not read. Returns 1 when both fields are well-formed, else 0 with board unspecified.
inline int board_from_fen(const char* fen, Board& board);

// ---------------------------------------------------------------------------------------------
// Position keys

constexpr uint32_t SIDE_KEY = 0xfdb97531u;

namespace detail {

// The key table: the eight given values for black pawns on a1..h1, then the upper 32 bits of
// successive SplitMix64 draws from seed 0x6B657374726D0001, skipping a draw whose value is 0,
// equals SIDE_KEY or equals an earlier entry.
constexpr std::array<uint32_t, 768> make_key_table() {
  std::array<uint32_t, 768> table{};
  // Values taken so far, by open addressing; 0 marks a free slot (no entry is 0).
  constexpr uint32_t SEEN_SLOTS = 2048;
  std::array<uint32_t, SEEN_SLOTS> seen{};
  constexpr uint32_t FIRST[8] = {0x8c78407c, 0xc3667b4a, 0x22ad4ced, 0x0bcae627,
                                 0x5be2a9a3, 0xc4940655, 0x274c9dcb, 0xb55eb368};
  uint64_t state = 0x6B657374726D0001ull;
  for (int i = 0; i < 768;) {
    uint32_t value = 0;
    if (i < 8) {
      value = FIRST[i];
    } else {
      state += 0x9E3779B97F4A7C15ull;
      uint64_t z = state;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      z ^= z >> 31;
      value = uint32_t(z >> 32);
      if (value == 0 || value == SIDE_KEY) continue;
    }
    uint32_t slot = (value * 0x9E3779B1u) >> 21;
    bool repeated = false;
    for (; seen[slot] != 0; slot = (slot + 1) % SEEN_SLOTS) {
      if (seen[slot] == value) repeated = true;
    }
    if (repeated) continue;
    seen[slot] = value;
    table[i++] = value;
  }
  return table;
}

}  // namespace detail

// 12 rows of 64 columns: entry 64 * row + square, row 2 * (kind - 1) plus 1 for white.
inline constexpr std::array<uint32_t, 768> KeyTable = detail::make_key_table();

// The KeyTable entry of piece on square.
// Requires: piece is one of the twelve piece codes; 0 <= square < 64.
constexpr uint32_t piece_square_key(uint8_t piece, int square) {
  const int row = 2 * ((piece & 7) - 1) + ((piece & BLACK) ? 0 : 1);
  return KeyTable[std::size_t(64 * row + square)];
}

// The book key of board.
// Requires: every square holds NO_PIECE or one of the twelve piece codes.
constexpr uint32_t position_key(const Board& board) {
  uint32_t key = board.black_to_move ? SIDE_KEY : 0;
  for (int sq = 0; sq < 64; ++sq) {
    if (board.squares[sq] != NO_PIECE) key ^= piece_square_key(board.squares[sq], sq);
  }
  return key;
}

// ---------------------------------------------------------------------------------------------
// Moves

struct BookMove {
  uint16_t code;   // the move code of the record
  uint8_t from;    // 0..63
  uint8_t to;      // 0..63; for castling the king's destination (g1, c1, g8, c8)
  char promotion;  // 'q', 'r', 'b' or 'n', or 0
  char uci[6];     // "e2e4", "e1g1", "e7e8q", zero-terminated
};

constexpr uint16_t KING_SIDE_CASTLING_CODE = 0x1501;
constexpr uint16_t QUEEN_SIDE_CASTLING_CODE = 0x1502;

// Whether code names a move at all, whatever the board: a castling code, or a from square and a
// low byte on the board that differ, except where a queen's promotion shifts the low byte back
// onto the from square (from the 7th rank or the 2nd). A book with any other code is malformed.
constexpr bool move_code_names_squares(uint16_t code);

// Decodes code as a move of the side to move on board into move. Returns 1, or 0 when the code
// names no move of that side there: a square off the board, a from square that holds no piece of
// the side to move (for castling, its king on e1 or e8), or a move to its own square (no book
// that kestrum writes has such a code for the position). The move is not checked for legality.
inline int decode_move(uint16_t code, const Board& board, BookMove& move);

// ---------------------------------------------------------------------------------------------
// Books

// Room for the book moves of any position: a position has at most 218 legal moves.
constexpr std::size_t MAX_BOOK_MOVES = 256;
constexpr std::size_t RECORD_SIZE = 6;

// The largest book file that Book::open reads into memory: 1 GiB, some 179 million records,
// far beyond any book kestrum builds. A larger file can be mapped and given to Book::view.
constexpr std::uint64_t MAX_OPEN_SIZE = std::uint64_t(1) << 30;

enum class OpenResult {
  OK,
  CANNOT_OPEN,  // errno tells why
  CANNOT_READ,  // errno tells why
  // The size is no multiple of 6, the records are not in book order, or a move code names no
  // move (move_code_names_squares): Book::fault() tells which record.
  MALFORMED,
  NOT_A_FILE,  // a directory, device, FIFO or socket: not a regular file
  TOO_LARGE,   // more than MAX_OPEN_SIZE bytes, or more than memory can hold
};

// What makes a book malformed, and where.
enum class Malformation {
  NONE,
  INCOMPLETE_RECORD,  // bytes after the last whole record; record: the incomplete one
  OUT_OF_ORDER,       // record: not above the record before it (below it, or the same)
  BAD_MOVE_CODE,      // record: its move code names no move
};
struct BookFault {
  Malformation kind = Malformation::NONE;
  std::size_t record = 0;
};

class Book {
 public:
  // Reads the book file at path into memory. Only a regular file of at most MAX_OPEN_SIZE bytes
  // is read: a FIFO, a terminal or a device such as /dev/zero is refused (NOT_A_FILE) without
  // waiting for it or reading from it. On any result but OK the book is left empty. Never throws.
  OpenResult open(const char* path);

  // Uses bytes[0..size) as the book, without copying: the caller keeps them alive and unchanged
  // while the book is in use (a mapped file, an array compiled in). On MALFORMED the book is
  // left empty.
  OpenResult view(const void* bytes, std::size_t size);

  // Records in the book.
  std::size_t size() const { return (owned_.empty() ? view_size_ : owned_.size()) / RECORD_SIZE; }
  uint32_t key_at(std::size_t i) const;
  uint16_t code_at(std::size_t i) const;

  // Writes the move codes of key's records into codes[0..max), in book order, and returns how
  // many the book holds (which may exceed max). Bisection: O(log size) reads.
  std::size_t probe_key(uint32_t key, uint16_t* codes, std::size_t max) const;

  // Writes the book moves of board into moves[0..max), decoded, in book order, and returns their
  // number (at most max). A record that does not decode (decode_move) is passed over.
  std::size_t probe(const Board& board, BookMove* moves, std::size_t max) const;

  // After open or view returned MALFORMED, what is wrong and at which record; NONE otherwise.
  BookFault fault() const { return fault_; }

 private:
  const unsigned char* bytes() const { return owned_.empty() ? view_ : owned_.data(); }
  // The index of key's first record, or size() when the book has no record of key.
  std::size_t first_of(uint32_t key) const;
  // The first fault of a book of size bytes.
  static BookFault find_fault(const unsigned char* bytes, std::size_t size);

  std::vector<unsigned char> owned_;  // the file read by open()
  const unsigned char* view_ = nullptr;
  std::size_t view_size_ = 0;
  BookFault fault_;
};

// ---------------------------------------------------------------------------------------------
// Implementation

namespace detail {

constexpr int mailbox_file(int m) { return m % 10 - 1; }
constexpr int mailbox_rank(int m) { return m / 10 - 2; }
constexpr bool mailbox_on_board(int m) { return m >= 21 && m <= 98 && m % 10 != 0 && m % 10 != 9; }
constexpr int mailbox_to_square(int m) { return 8 * mailbox_rank(m) + mailbox_file(m); }

inline uint8_t piece_of_letter(char c) {
  switch (c) {
    case 'P': return WHITE_PAWN;
    case 'N': return WHITE_KNIGHT;
    case 'B': return WHITE_BISHOP;
    case 'R': return WHITE_ROOK;
    case 'Q': return WHITE_QUEEN;
    case 'K': return WHITE_KING;
    case 'p': return BLACK_PAWN;
    case 'n': return BLACK_KNIGHT;
    case 'b': return BLACK_BISHOP;
    case 'r': return BLACK_ROOK;
    case 'q': return BLACK_QUEEN;
    case 'k': return BLACK_KING;
    default: return NO_PIECE;
  }
}

inline char* put_square(char* out, int square) {
  out[0] = char('a' + square % 8);
  out[1] = char('1' + square / 8);
  return out + 2;
}

inline uint32_t read_key(const unsigned char* record) {
  return uint32_t(record[0]) | uint32_t(record[1]) << 8 | uint32_t(record[2]) << 16 |
         uint32_t(record[3]) << 24;
}
inline uint16_t read_code(const unsigned char* record) {
  return uint16_t(record[4] | record[5] << 8);
}

}  // namespace detail

inline int board_from_fen(const char* fen, Board& board) {
  board = Board{};
  int rank = 7;
  int file = 0;
  for (;; ++fen) {
    const char c = *fen;
    if (c == '/') {
      if (file != 8 || rank == 0) return 0;
      --rank;
      file = 0;
    } else if (c >= '1' && c <= '8') {
      file += c - '0';
      if (file > 8) return 0;
    } else if (const uint8_t piece = detail::piece_of_letter(c)) {
      if (file > 7) return 0;
      board.squares[square_of(file++, rank)] = piece;
    } else {
      break;
    }
  }
  if (rank != 0 || file != 8 || *fen != ' ') return 0;
  while (*fen == ' ') ++fen;
  if ((fen[0] != 'w' && fen[0] != 'b') || (fen[1] != '\0' && fen[1] != ' ')) return 0;
  board.black_to_move = fen[0] == 'b';
  return 1;
}

constexpr bool move_code_names_squares(uint16_t code) {
  if (code == KING_SIDE_CASTLING_CODE || code == QUEEN_SIDE_CASTLING_CODE) return true;
  const int from = code >> 8;
  const int low = code & 0xff;
  if (!detail::mailbox_on_board(from) || !detail::mailbox_on_board(low)) return false;
  const int rank = detail::mailbox_rank(from);
  return low != from || rank == 6 || rank == 1;
}

inline int decode_move(uint16_t code, const Board& board, BookMove& move) {
  move = BookMove{};
  move.code = code;
  const uint8_t king = board.black_to_move ? BLACK_KING : WHITE_KING;
  if (code == KING_SIDE_CASTLING_CODE || code == QUEEN_SIDE_CASTLING_CODE) {
    const int rank = board.black_to_move ? 7 : 0;
    move.from = uint8_t(square_of(4, rank));
    move.to = uint8_t(square_of(code == KING_SIDE_CASTLING_CODE ? 6 : 2, rank));
    if (board.squares[move.from] != king) return 0;
  } else {
    const int from = code >> 8;
    int to = code & 0xff;
    if (!detail::mailbox_on_board(from)) return 0;
    const uint8_t piece = board.squares[detail::mailbox_to_square(from)];
    if (piece == NO_PIECE || ((piece & BLACK) != 0) != board.black_to_move) return 0;
    if ((piece & 7) == PAWN) {
      const bool white = (piece & BLACK) == 0;
      const int last_rank_before = white ? 6 : 1;
      // Ranks the low byte of a promotion is shifted by: 1 queen, 2 rook, 3 bishop, 4 knight.
      int shift = 0;
      if (detail::mailbox_rank(from) == last_rank_before) {
        shift = white ? 9 - to / 10 : to / 10 - 2;
        if (shift < 1 || shift > 4) return 0;
        to = white ? 90 + to % 10 : 20 + to % 10;
        move.promotion = "qrbn"[shift - 1];
      } else if (to / 10 == from / 10) {
        // En passant: the low byte is the pawn taken, beside the from square; the capturing
        // pawn lands one rank beyond it.
        to += white ? 10 : -10;
      }
    }
    if (!detail::mailbox_on_board(to) || to == from) return 0;
    move.from = uint8_t(detail::mailbox_to_square(from));
    move.to = uint8_t(detail::mailbox_to_square(to));
  }
  char* p = detail::put_square(detail::put_square(move.uci, move.from), move.to);
  if (move.promotion) *p++ = move.promotion;
  *p = '\0';
  return 1;
}

namespace detail {

// Reads the regular file at path, of at most MAX_OPEN_SIZE bytes, into out.
#if KESTRUM_BOOK_POSIX
// The file is opened without blocking, so that a FIFO with no writer is refused rather than
// waited on, and its kind and size are taken from the open descriptor.
inline OpenResult read_book_file(const char* path, std::vector<unsigned char>& out) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return OpenResult::CANNOT_OPEN;
  struct stat st;
  OpenResult result = OpenResult::OK;
  if (::fstat(fd, &st) != 0) {
    result = OpenResult::CANNOT_READ;
  } else if (!S_ISREG(st.st_mode)) {
    result = OpenResult::NOT_A_FILE;
  } else if (std::uint64_t(st.st_size) > MAX_OPEN_SIZE) {
    result = OpenResult::TOO_LARGE;
  } else {
    try {
      out.resize(std::size_t(st.st_size));
    } catch (const std::bad_alloc&) {
      result = OpenResult::TOO_LARGE;
    }
  }
  // The size is taken once: a file that grows meanwhile is read no further, and one that
  // shrinks is a read error.
  for (std::size_t got = 0; result == OpenResult::OK && got < out.size();) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      result = OpenResult::CANNOT_READ;
    } else {
      got += std::size_t(n);
    }
  }
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return result;
}
#else
// Without POSIX the kind and size are asked of the file system before the file is opened.
inline OpenResult read_book_file(const char* path, std::vector<unsigned char>& out) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) return OpenResult::CANNOT_OPEN;
  if (!std::filesystem::is_regular_file(status)) return OpenResult::NOT_A_FILE;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return OpenResult::CANNOT_READ;
  if (size > MAX_OPEN_SIZE) return OpenResult::TOO_LARGE;
  try {
    out.resize(std::size_t(size));
  } catch (const std::bad_alloc&) {
    return OpenResult::TOO_LARGE;
  }
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return OpenResult::CANNOT_OPEN;
  const bool whole = std::fread(out.data(), 1, out.size(), f) == out.size();
  const bool closed = std::fclose(f) == 0;
  return whole && closed ? OpenResult::OK : OpenResult::CANNOT_READ;
}
#endif

}  // namespace detail

inline OpenResult Book::open(const char* path) {
  owned_.clear();
  view_ = nullptr;
  view_size_ = 0;
  fault_ = BookFault{};
  const OpenResult read = detail::read_book_file(path, owned_);
  if (read != OpenResult::OK) {
    owned_.clear();
    owned_.shrink_to_fit();
    return read;
  }
  fault_ = find_fault(owned_.data(), owned_.size());
  if (fault_.kind != Malformation::NONE) {
    owned_.clear();
    return OpenResult::MALFORMED;
  }
  return OpenResult::OK;
}

inline OpenResult Book::view(const void* bytes, std::size_t size) {
  owned_.clear();
  const unsigned char* data = static_cast<const unsigned char*>(bytes);
  fault_ = find_fault(data, size);
  if (fault_.kind != Malformation::NONE) {
    view_ = nullptr;
    view_size_ = 0;
    return OpenResult::MALFORMED;
  }
  view_ = data;
  view_size_ = size;
  return OpenResult::OK;
}

inline BookFault Book::find_fault(const unsigned char* bytes, std::size_t size) {
  // A partial record first: it puts every record boundary in doubt.
  const std::size_t records = size / RECORD_SIZE;
  if (size % RECORD_SIZE != 0) return BookFault{Malformation::INCOMPLETE_RECORD, records};
  for (std::size_t i = 0; i < records; ++i) {
    const unsigned char* b = bytes + i * RECORD_SIZE;
    if (!move_code_names_squares(detail::read_code(b))) {
      return BookFault{Malformation::BAD_MOVE_CODE, i};
    }
    if (i == 0) continue;
    const unsigned char* a = b - RECORD_SIZE;
    const uint32_t key_a = detail::read_key(a);
    const uint32_t key_b = detail::read_key(b);
    if (key_a > key_b || (key_a == key_b && detail::read_code(a) >= detail::read_code(b))) {
      return BookFault{Malformation::OUT_OF_ORDER, i};
    }
  }
  return BookFault{};
}

inline uint32_t Book::key_at(std::size_t i) const {
  return detail::read_key(bytes() + i * RECORD_SIZE);
}
inline uint16_t Book::code_at(std::size_t i) const {
  return detail::read_code(bytes() + i * RECORD_SIZE);
}

inline std::size_t Book::first_of(uint32_t key) const {
  // The first record whose key is not below key.
  std::size_t low = 0;
  std::size_t high = size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (key_at(mid) < key) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low < size() && key_at(low) == key ? low : size();
}

inline std::size_t Book::probe_key(uint32_t key, uint16_t* codes, std::size_t max) const {
  std::size_t count = 0;
  for (std::size_t i = first_of(key); i < size() && key_at(i) == key; ++i, ++count) {
    if (count < max) codes[count] = code_at(i);
  }
  return count;
}

inline std::size_t Book::probe(const Board& board, BookMove* moves, std::size_t max) const {
  const uint32_t key = position_key(board);
  std::size_t count = 0;
  for (std::size_t i = first_of(key); count < max && i < size() && key_at(i) == key; ++i) {
    if (decode_move(code_at(i), board, moves[count])) ++count;
  }
  return count;
}

}  // namespace kestrum

#endif  // KESTRUM_BOOK_H
