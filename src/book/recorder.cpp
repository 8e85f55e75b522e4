// Move recorder: check test, full generation, match, score, play; one call per ply.
#include "book/recorder.h"

#include "book/book_file.h"
#include "chess/movetext.h"

namespace book {

int MoveRecorder::record_move(const char* token, const GameWeights& weights) {
  const int side = pos_.side_to_move;
  // One set of the opponent's attackers serves the check test and the generation.
  const chess::AttackSets enemy = pos_.attack_sets(side ^ 3);
  const int in_check = pos_.square_attacked(pos_.king_square(side), side ^ 3, enemy);
  const int32_t count = pos_.generate_moves(move_list_, chess::MAX_MOVES, in_check, enemy);
  const chess::Move* move = chess::parse_move(token, move_list_, count);
  if (!move) return 0;
  const int32_t weight = side == chess::WHITE ? weights.white_weight : weights.black_weight;
  if (weight != 0) {
    // The cell holds the key of the position in which the move was chosen, so it is appended
    // (and a full buffer merged) before the move is played.
    sink_->add_cell(Cell{pos_.key(), uint16_t(weight), encode_move(*move)});
  }
  pos_.make_move(*move);
  return 1;
}

}  // namespace book
