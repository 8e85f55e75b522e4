// SPDX-License-Identifier: MIT
// Move recorder: find the token's move, score it, play it; one call per ply.
#include "book/read/recorder.h"

#include "book/output/book_format.h"
#include "book/output/polyglot_book.h"
#include "book/read/buffer_sink.h"
#include "chess/movetext.h"

namespace book {

template <typename C>
void CellTarget<C>::add(const C& cell) const {
  if (buffer) {
    buffer->add_cell(cell);
  } else if (game) {
    game->add_cell(cell);
  } else {
    sink->add_cell(cell);
  }
}

int MoveRecorder::record_move(const char* token, const GameWeights& weights, int length) {
  chess::Move move;
  if (!pos_.find_move(token, move, length)) return 0;
  // An opponent's reply in a repertoire weighs its game, whatever the result.
  const bool reply = (weights.scored_sides & reply_bit(pos_.side_to_move)) != 0;
  const int32_t weight = reply ? 1 : cell_weight(pos_.side_to_move, weights);
  const uint16_t flag = reply ? REPLY_MOVE_FLAG : 0;
  if (weight >= 0) {
    // The cell holds the key of the position in which the move was chosen, so it is appended
    // (and a full buffer merged) before the move is played.
    if (cells_.sink) {
      cells_.add(Cell{pos_.key(), uint16_t(weight), uint16_t(encode_move(move) | flag)});
    } else if (first_met_cells_.sink) {
      // A polyglot book that keeps every move: the sink stamps the cell's first meeting.
      first_met_cells_.add(
          FirstMetCell{pos_.polyglot_key(), uint32_t(weight),
                       uint16_t(encode_polyglot_move(move, pos_.side_to_move) | flag), 1, 0});
    } else if (shape_.own_keys) {
      polyglot_cells_.add(PolyglotCell{own_key_cell_key(pos_.key()), uint32_t(weight),
                                       uint16_t(encode_move(move) | flag), 1});
    } else {
      polyglot_cells_.add(
          PolyglotCell{pos_.polyglot_key(), uint32_t(weight),
                       uint16_t(encode_polyglot_move(move, pos_.side_to_move) | flag), 1});
    }
  }
  pos_.make_move(move);
  return 1;
}

int MoveRecorder::record_move_strict_letters(const char* token, const GameWeights& weights) {
  // Through record_move, so that the default reader's path keeps the one call of find_move that
  // the optimiser folds into it. Most tokens need no other reading: a pawn's move, castling, or
  // an upper-case letter whose token names no origin square.
  const char first = token[0];
  if ((first >= 'a' && first <= 'h' && first != 'b') || first == 'O') {
    return record_move(token, weights);
  }
  if (const int kind = chess::piece_letter_kind(first); kind != 0) {
    return chess::origin_holds(pos_, token, kind) && record_move(token, weights) != 0;
  }
  return chess::StrictLetters(token).read([&](const char* text, int kind) {
    return chess::origin_holds(pos_, text, kind) && record_move(text, weights) != 0;
  });
}

}  // namespace book
