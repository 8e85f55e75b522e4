// Move recorder: find the token's move, score it, play it; one call per ply.
#include "book/recorder.h"

#include "book/book_format.h"
#include "book/polyglot_book.h"

namespace book {

int MoveRecorder::record_move(const char* token, const GameWeights& weights) {
  chess::Move move;
  if (!pos_.find_move(token, move)) return 0;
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
  return 1;
}

}  // namespace book
