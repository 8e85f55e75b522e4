// Move recorder: find the token's move, score it, play it; one call per ply.
#include "book/recorder.h"

#include "book/book_format.h"
#include "book/polyglot_book.h"
#include "chess/movetext.h"

namespace book {

int MoveRecorder::record_move(const char* token, const GameWeights& weights) {
  chess::Move move;
  if (!pos_.find_move(token, move)) return 0;
  record(move, weights);
  return 1;
}

int MoveRecorder::record_move_strict_letters(const char* token, const GameWeights& weights) {
  chess::Move move;
  if (!chess::find_move_strict_letters(pos_, token, move)) return 0;
  record(move, weights);
  return 1;
}

void MoveRecorder::record(const chess::Move& move, const GameWeights& weights) {
  const int32_t weight = weights.weight_of(pos_.side_to_move);
  if (weight != 0) {
    // The cell holds the key of the position in which the move was chosen, so it is appended
    // (and a full buffer merged) before the move is played.
    if (sink_) {
      sink_->add_cell(Cell{pos_.key(), uint16_t(weight), encode_move(move)});
    } else {
      polyglot_sink_->add_cell(PolyglotCell{pos_.polyglot_key(), uint32_t(weight),
                                            encode_polyglot_move(move, pos_.side_to_move)});
    }
  }
  pos_.make_move(move);
}

}  // namespace book
