// SPDX-License-Identifier: MIT
// Move recorder: joins one token of game text to the rules core and the cells of the book. It
// finds the legal move the token names, scores it for the side to move, and plays it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "book/cells/cell_sink.h"
#include "book/read/book_shape.h"
#include "book/read/game_end.h"
#include "chess/position.h"

namespace book {

// Points that each move of a colour earns in the current game, and which colours' moves it
// scores at all.
struct GameWeights {
  int32_t white_weight = 0;
  int32_t black_weight = 0;
  // chess::WHITE | chess::BLACK, or one of them: for one player's repertoire, the opponent's
  // moves are played but not scored. With --repertoire the opponent's side also stands as its
  // reply_bit: its moves are kept as replies, a cell of weight 1 a game.
  uint8_t scored_sides = BOTH_SIDES;

  // The points a move of `side` earns in this game. The recorder's cell_weight asks through it
  // and scored_sides, so whatever restricts the moves of a game scored restricts scored_sides;
  // a restriction of the whole run is the BookShape's sides.
  int32_t weight_of(int side) const {
    if ((scored_sides & side) == 0) return 0;
    return side == chess::WHITE ? white_weight : black_weight;
  }

  bool operator==(const GameWeights&) const = default;
};

// Counters of the run, shown in the progress line.
struct RunCounters {
  // 64 bits: a month of an online server's games holds more than 2^31 cells.
  int64_t game_count = 0;
  int64_t position_count = 0;  // cells appended; never lowered by merging or pruning
  GameEndTally ends;           // how the games ended, and the games passed over
};

template <typename C>
class BasicBufferSink;

// Where the recorder's cells of type C go: a sink, and the same sink as the buffer's or a game's
// when it is one of them, which the recorder then calls directly rather than through the sink's
// table: a call through it for every cell cost the default run about 1 % of its instructions.
template <typename C>
struct CellTarget {
  BasicCellSink<C>* sink = nullptr;
  BasicBufferSink<C>* buffer = nullptr;
  GameCells<C>* game = nullptr;

  // Adds the cell to the sink. Requires: sink is set.
  void add(const C& cell) const;
};

class MoveRecorder {
 public:
  // Cells of the sink's type: of the book's own format (Cell), the 32-bit key and the move code;
  // of a polyglot book (PolyglotCell), the polyglot key and the move in polyglot's encoding (the
  // book's own when the shape says own_keys), and the game they count; the same cells for a sink
  // that stamps their first meeting as it appends them (FirstMetCell).
  template <typename Sink>
  requires std::is_base_of_v<BasicCellSink<typename Sink::CellType>, Sink> MoveRecorder(
      chess::Position& pos, Sink& sink, const BookShape& shape = DEFAULT_SHAPE)
      : pos_(pos), shape_(shape) {
    using C = typename Sink::CellType;
    CellTarget<C>& target = target_of<C>();
    target.sink = &sink;
    if constexpr (std::is_same_v<Sink, BasicBufferSink<C>>) target.buffer = &sink;
    if constexpr (std::is_same_v<Sink, GameCells<C>>) target.game = &sink;
    // Cells of the book's own keys need no polyglot key, which the position then stops keeping
    // up; it is never turned back on here, as polyglot_key() stays right without it.
    if (std::is_same_v<C, Cell> || (std::is_same_v<C, PolyglotCell> && shape.own_keys)) {
      pos.tracks_polyglot_key = false;
    }
  }
  MoveRecorder(const MoveRecorder&) = delete;
  MoveRecorder& operator=(const MoveRecorder&) = delete;

  // Returns 1 when the token named a legal move, which was then scored (when its side earns
  // points) and played; 0 when it named none, leaving position and cells unchanged.
  // length is -1 or the token's length, with no zero byte before its end, which spares the
  // finder its search for the end.
  int record_move(const char* token, const GameWeights& weights, int length = -1);
  // The same, with a piece letter in either case naming only its own piece's moves
  // (chess::find_move_strict_letters): for readers of standard PGN.
  int record_move_strict_letters(const char* token, const GameWeights& weights);

  // The weight of the cell that a move of `side` gets in a game of these weights, or -1 when it
  // gets none. This is where the run's shape and the game's choice of sides meet.
  int32_t cell_weight(int side, const GameWeights& weights) const {
    if ((shape_.sides & weights.scored_sides & side) == 0) return -1;
    const int32_t points = weights.weight_of(side);
    if (!shape_.every_game) return points != 0 ? points : -1;
    // A game of a known result gives its sides 2 points, or 1 each; any other gives none.
    if (weights.white_weight + weights.black_weight == 0) return -1;
    return shape_.weight_games ? 1 : points;
  }

  // Plies that the readers read of each game.
  int ply_limit() const { return shape_.ply_limit; }

  chess::Position& position() { return pos_; }

  static constexpr BookShape DEFAULT_SHAPE{};

 private:
  chess::Position& pos_;
  const BookShape& shape_;
  template <typename C>
  CellTarget<C>& target_of() {
    if constexpr (std::is_same_v<C, Cell>) return cells_;
    if constexpr (std::is_same_v<C, PolyglotCell>) return polyglot_cells_;
    if constexpr (std::is_same_v<C, FirstMetCell>) return first_met_cells_;
  }

  // The sink of one of the three is set.
  CellTarget<Cell> cells_;
  CellTarget<PolyglotCell> polyglot_cells_;
  CellTarget<FirstMetCell> first_met_cells_;
};

}  // namespace book
