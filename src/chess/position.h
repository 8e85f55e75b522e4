// SPDX-License-Identifier: MIT
// Chess rules core: the mailbox board, piece codes, the Move record and the Position that owns
// one chess position with its history. The rules operations on a position are its members; the
// move text parser, the SAN writer and perft are free functions over it.
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace chess {

// A Square is 10 * row + column on a 10 x 12 board; the playing area is rows 2-9, columns 1-8,
// so a1 = 21, h1 = 28, a8 = 91, h8 = 98. The border lets king steps and knight jumps from any
// playing square land inside 0..119 without bounds tests.
using Square = uint8_t;
// A piece code is kind << 4 | colour; EMPTY and EDGE have kind 0.
using Piece = uint8_t;

constexpr int BOARD_SIZE = 120;
constexpr int HISTORY_SIZE = 1024;
// Room for every legal move list of a game position (at most 218) with margin.
constexpr int MAX_MOVES = 256;

constexpr int WHITE = 1;
constexpr int BLACK = 2;

constexpr int PAWN = 1;
constexpr int KNIGHT = 2;
constexpr int BISHOP = 3;
constexpr int ROOK = 4;
constexpr int QUEEN = 5;
constexpr int KING = 6;

constexpr Piece EMPTY = 0;
// Both colour bits set: `slot & colour` stops a step at an own piece and at the border alike.
constexpr Piece EDGE = 3;

constexpr Piece make_piece(int kind, int colour) { return Piece(kind << 4 | colour); }
constexpr int piece_kind(int slot) { return slot >> 4; }
constexpr int piece_colour(int slot) { return slot & 3; }

// The entry of a piece code in Position::piece_sets: 2 * kind, plus 1 for black; EMPTY is 0.
// Looked up rather than computed: one load in place of four operations at every flip of a set.
constexpr int PIECE_SET_COUNT = 2 * KING + 2;
struct PieceSetIndexes {
  uint8_t of[128] = {};
};
constexpr PieceSetIndexes make_piece_set_indexes() {
  PieceSetIndexes indexes;
  for (int slot = 0; slot < 128; ++slot) indexes.of[slot] = uint8_t(slot >> 3 | (slot >> 1 & 1));
  return indexes;
}
inline constexpr PieceSetIndexes PIECE_SET_INDEXES = make_piece_set_indexes();
constexpr int piece_set_index(int slot) { return PIECE_SET_INDEXES.of[slot]; }

constexpr Piece WHITE_PAWN = make_piece(PAWN, WHITE);
constexpr Piece BLACK_PAWN = make_piece(PAWN, BLACK);
constexpr Piece WHITE_ROOK = make_piece(ROOK, WHITE);
constexpr Piece BLACK_ROOK = make_piece(ROOK, BLACK);
constexpr Piece WHITE_KING = make_piece(KING, WHITE);
constexpr Piece BLACK_KING = make_piece(KING, BLACK);

constexpr Square A1 = 21, B1 = 22, C1 = 23, D1 = 24, E1 = 25, F1 = 26, G1 = 27, H1 = 28;
constexpr Square A8 = 91, B8 = 92, C8 = 93, D8 = 94, E8 = 95, F8 = 96, G8 = 97, H8 = 98;
// A pawn below A3 (white) or above H6 (black) stands on its home rank and may step twice.
constexpr Square A3 = 41, H6 = 78;

// Steps between neighbouring squares, north towards rank 8.
constexpr int NORTH = 10, SOUTH = -10, EAST = 1, WEST = -1;
constexpr int NORTH_EAST = NORTH + EAST, NORTH_WEST = NORTH + WEST;
constexpr int SOUTH_EAST = SOUTH + EAST, SOUTH_WEST = SOUTH + WEST;

constexpr bool on_board(int sq) { return sq >= A1 && sq <= H8 && sq % 10 != 0 && sq % 10 != 9; }
constexpr int square_file(int sq) { return sq % 10 - 1; }  // 0 = file a
constexpr int square_rank(int sq) { return sq / 10 - 2; }  // 0 = rank 1
constexpr Square make_square(int file, int rank) { return Square(10 * (rank + 2) + file + 1); }

// The initial position in the loose FEN that load_fen reads: empty ranks as empty fields.
constexpr const char* START_FEN = "rnbqkbnr/pppppppp/////PPPPPPPP/RNBQKBNR/w";

// special of a Move: 0 ordinary, these two for castling, any other value an en passant capture
// whose value is the square of the pawn taken.
constexpr uint8_t CASTLE_KING_SIDE = 1;
constexpr uint8_t CASTLE_QUEEN_SIDE = 2;

struct Move {
  Square from;
  Square to;
  uint8_t special;
  Piece moved;
  Piece captured;      // 0 for en passant, whose target square is empty
  Piece placed;        // moved, or the promotion piece
  int16_t sort_value;  // always 0 and read by nothing; pads the head to the 8 bytes move_head reads
  int32_t depth_step;  // always DEPTH_STEP and read by nothing
};

// The depth_step of every generated move.
constexpr int32_t DEPTH_STEP = 100;

// The first eight bytes of a move, from `from` to sort_value, read or written as one word with
// `from` in its low byte, so that several fields are compared or stored at once.
static_assert(std::endian::native == std::endian::little && offsetof(Move, sort_value) == 6 &&
                  offsetof(Move, depth_step) == 8 && sizeof(Move) == 12,
              "move_head reads a move in this layout");
constexpr int HEAD_TO = 8, HEAD_SPECIAL = 16, HEAD_MOVED = 24, HEAD_CAPTURED = 32, HEAD_PLACED = 40;
inline uint64_t move_head(const Move& m) {
  uint64_t head;
  std::memcpy(&head, &m, sizeof head);
  return head;
}
constexpr uint64_t pack_move_head(int from, int to, int special, int moved, int captured,
                                  int placed) {
  return uint64_t(uint8_t(from)) | uint64_t(uint8_t(to)) << HEAD_TO |
         uint64_t(uint8_t(special)) << HEAD_SPECIAL | uint64_t(uint8_t(moved)) << HEAD_MOVED |
         uint64_t(uint8_t(captured)) << HEAD_CAPTURED | uint64_t(uint8_t(placed)) << HEAD_PLACED;
}

inline bool is_castling(const Move& m) {
  return m.special == CASTLE_KING_SIDE || m.special == CASTLE_QUEEN_SIDE;
}
inline bool is_en_passant(const Move& m) { return m.special > CASTLE_QUEEN_SIDE; }

// castle_lost bits: a set bit forbids that castling.
constexpr uint8_t LOST_WHITE_KING_SIDE = 1;   // rook h1
constexpr uint8_t LOST_WHITE_QUEEN_SIDE = 2;  // rook a1
constexpr uint8_t LOST_BLACK_KING_SIDE = 4;   // rook h8
constexpr uint8_t LOST_BLACK_QUEEN_SIDE = 8;  // rook a8

struct PlyRecord {
  Move move;  // the move played from this position; valid below the current ply
  uint32_t key;
  // The piece and turn terms of the polyglot key; polyglot_key() adds castling and en passant.
  // Kept up only while the position's tracks_polyglot_key is set.
  uint64_t polyglot_base;
  uint16_t quiet_plies;  // plies since the last capture or pawn move: the FEN's half-move clock
  uint8_t castle_lost;
  int16_t material_to_move;  // PieceValue sum of the side to move; kept up, read by nothing
  int16_t material_other;    // the same for the other side; kept up, read by nothing
};

// One link per square. The list of colour c starts at square c (an off-board head); the head's
// next is the king, so it doubles as the king's square. The last member's next is 0.
struct PieceLink {
  Square prev;
  Square next;
};

constexpr std::array<int16_t, 7> PieceValue = {0, 100, 350, 350, 550, 1050, 0};

// Results of square_attacked; callers test for non-zero.
constexpr int16_t ATTACK_NONE = 0;
constexpr int16_t ATTACK_KING_ONLY = 1;
constexpr int16_t ATTACK_OTHER = 2;

using Board = std::array<uint16_t, BOARD_SIZE>;
using PieceLinks = std::array<PieceLink, BOARD_SIZE>;
// Non-zero where a piece's moves must be verified one by one (by a trial, or in check by the
// evasion and pin tables) rather than taken as they stand.
using PinTable = std::array<int16_t, BOARD_SIZE>;

// The index of a playing square among the 64: 8 * rank + file, a1 = 0, h1 = 7, h8 = 63. It is the
// square's bit in a 64-bit set of squares and its column in the key table.
constexpr int square_index(int sq) { return 8 * square_rank(sq) + square_file(sq); }
constexpr uint64_t square_bit(int sq) { return uint64_t(1) << square_index(sq); }

// The attackers of one colour and the occupied squares of the board, as sets of squares. The
// attack test reads only these, so a trial move is tested on an adjusted copy while the board
// stays as it is.
struct AttackSets {
  uint64_t occupied = 0;  // every piece of both colours
  uint64_t pawns = 0;
  uint64_t knights = 0;
  uint64_t straight = 0;  // rooks and queens
  uint64_t diagonal = 0;  // bishops and queens
  uint64_t king = 0;

  bool operator==(const AttackSets&) const = default;
};

class MoveSink;

// What is wrong with a FEN text that load_fen cannot set up.
enum class FenError : uint8_t {
  NONE,
  UNEXPECTED_END,  // the text ends within the placement
  BAD_LINE,        // a character, a rank, the kings or a check that no position has
  BAD_SIDE,        // the side to move is neither 'w' nor 'b'
};

class Position {
 public:
  // Sets up the placement and side to move of a loose FEN text; castling rights follow from where
  // kings and rooks stand, and there is no en passant capture at ply 0. Returns true when set up,
  // else false with *error (unless error is null) saying what is wrong: a text that would place a
  // piece off the board, lacks exactly one king of each colour, or leaves the side not to move in
  // check is a BAD_LINE. Prints nothing (fen_error_text in chess/fen.h gives the message). After
  // an error the position is unusable until a set-up succeeds.
  bool load_fen(const char* text, FenError* error = nullptr);

  // Sets up the position that `start` holds at its ply 0, as the set-up that made it would:
  // board, piece lists, piece sets, side to move and history record 0. Requires: start.ply is 0.
  void set_up_as(const Position& start);
  // The initial position, set up once from START_FEN.
  static const Position& initial();

  // Derives ply 0, history record 0, the piece lists and the piece sets from board, king squares
  // and side.
  void init_derived_state();

  // The key of the current board and side to move, computed from scratch.
  uint32_t position_key() const;

  // The 64-bit polyglot key of the current position: the record's polyglot_base (or, when that is
  // not kept up, polyglot_base_key()), the castling rights its castle_lost leaves and the en
  // passant file.
  uint64_t polyglot_key() const;
  // The piece and turn terms of the polyglot key, computed from scratch from the piece sets.
  uint64_t polyglot_base_key() const;
  // The file (0 = a) of the pawn that has just made a double step when a pawn of the side to move
  // stands beside it on its rank, whether or not taking it is legal; -1 otherwise, and always at
  // ply 0. Polyglot keys the position by this file.
  int polyglot_en_passant_file() const;

  // Whether sq is attacked by pieces of colour `by`; the content of sq itself is never looked at.
  // Requires: sq is a playing square.
  int16_t square_attacked(int sq, int by) const {
    assert(on_board(sq));
    return square_attacked(sq, by, attack_sets(by));
  }

  // The pieces of colour `by` and the occupied squares of the board, as sets.
  AttackSets attack_sets(int by) const;
  // The same answer as square_attacked(sq, by), read from the sets alone.
  // Requires: sets holds attack_sets(by) of this position, or of a trial made from it.
  static int16_t square_attacked(int sq, int by, const AttackSets& sets);

  // Marks in pin_table the king of the side to move and its pinned pieces, or every square when
  // all_pinned is non-zero.
  void fill_pin_table(int all_pinned);

  // Lists the legal moves of the side to move into out[], in generation order, and returns their
  // number. At most `capacity` moves are written; moves beyond it are dropped.
  // Requires: in_check is whether the mover's king is attacked.
  int32_t generate_moves(Move* out, int32_t capacity, int in_check) {
    return generate_moves(out, capacity, in_check, attack_sets(side_to_move ^ 3));
  }
  // The same, for a caller that has the opponent's attack_sets at hand.
  int32_t generate_moves(Move* out, int32_t capacity, int in_check, const AttackSets& enemy);

  // Finds the legal move of the side to move that token names, as parse_move finds it in the list
  // of generate_moves, without listing every move. Returns 1 and sets move (every field as the
  // generator writes it), or 0 when the token names no legal move or several.
  // Requires: token is zero-terminated; length is -1 or the token's length, with no zero byte
  // before its end (a known length spares finding the end).
  int find_move(const char* token, Move& move, int length = -1) const;

  // Plays m and pushes a history record. Requires: m was generated for this position, and
  // ply + 1 < HISTORY_SIZE.
  void make_move(const Move& m);
  // Takes back m. Requires: m is the last move made and not yet taken back.
  void unmake_move(const Move& m);

  // Whether the side to move's king is safe after m, decided as a make, an attack test on the
  // mover's king and an unmake would decide it, with the same trace in the opponent's piece
  // list: a captured piece comes back directly after its king. Nothing else changes.
  // Requires: m is a generated candidate other than castling.
  // Requires: enemy holds attack_sets of the opponent.
  bool trial_is_legal(const Move& m, const AttackSets& enemy);

  Square king_square(int colour) const { return links[colour].next; }
  const PlyRecord& current() const { return history[ply]; }
  uint32_t key() const { return history[ply].key; }
  bool in_check() const {
    return square_attacked(king_square(side_to_move), side_to_move ^ 3) != 0;
  }

  Board board{};
  PieceLinks links{};
  int32_t side_to_move = 0;
  int16_t ply = 0;
  PinTable pin_table{};
  // The squares of each piece code as a set, at piece_set_index; they follow the board through
  // set-up, make and unmake. Entry 0 (EMPTY) takes the changes of empty squares and means nothing.
  std::array<uint64_t, PIECE_SET_COUNT> piece_sets{};
  // Every piece of both colours as a set: the union of the piece sets, kept up with them so that
  // the attack test need not gather it from all twelve at every ply.
  uint64_t occupied = 0;
  std::array<PlyRecord, HISTORY_SIZE> history{};
  // Whether make_move keeps the records' polyglot_base up. The book's own keys need none of it,
  // and its toggles were about 2 % of the default run's instructions; polyglot_key() then
  // computes it afresh. A set-up keeps the setting. Turning it on is only sound before a set-up,
  // whose record 0 has its polyglot_base.
  bool tracks_polyglot_key = true;

  // Whether the side to move, not in check, may castle on the side `castle` (CASTLE_KING_SIDE or
  // CASTLE_QUEEN_SIDE). Requires: enemy holds attack_sets of the opponent.
  bool may_castle(uint8_t castle, const AttackSets& enemy) const;

 private:
  friend class MoveSink;
  // Writes into table, for every piece of the side to move pinned against its king, the absolute
  // step from the king towards the pinning piece. Other entries are left as they are.
  void mark_pins(int16_t* table, const AttackSets& enemy) const;
  void fill_pins(int all_pinned, const AttackSets& enemy);
  // When the side to move is in check: marks in evasion the squares a piece other than the king
  // may move to (the checker's square and the squares between it and the king), none in double
  // check.
  void mark_evasions(uint8_t* evasion) const;
  void move_link(int from, int to);
  // Moves the enemy piece on sq to the place directly after its king, as taking back a capture
  // of it does.
  void relink_after_king(int sq) {
    unlink(sq);
    insert_after_king(sq, side_to_move ^ 3);
  }
  void unlink(int sq);
  void insert_after_king(int sq, int colour);
  // Always inline, as attack_on is: make_move is folded into the recorder, and a call of this on
  // every piece a ply moves costs the default run about 1.5 % of its instructions.
  [[gnu::always_inline]] void toggle(PlyRecord& rec, int piece, int sq) const;
  // Puts piece on sq in its set, or takes it out when it is there.
  void flip(int piece, int sq);
  void build_piece_sets();
};

}  // namespace chess
