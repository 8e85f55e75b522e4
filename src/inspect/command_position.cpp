// SPDX-License-Identifier: MIT
// The position a command searches the book for.
#include "inspect/command_position.h"

#include <string>
#include <vector>

#include "chess/fen.h"
#include "chess/polyglot_key.h"
#include "inspect/book_walk.h"
#include "inspect/commands.h"
#include "inspect/fen_check.h"
#include "inspect/move_text.h"

namespace inspect {

namespace {

// Turns the FEN or move text of a command into a position, its full-move number and its polyglot
// key. The FEN is checked and its move number read first, then the position is loaded and the
// --moves text played on top of it; a failure at any step is reported and ends in 0. The key is a
// later step: it needs the position already set up and goes back to the FEN text for the castling
// and en passant fields.
const char* side_name(int side) { return side == chess::WHITE ? "white" : "black"; }

}  // namespace

int fen_full_move_number(const std::string& fen) {
  const std::vector<std::string> fields = fen_fields(fen);
  // Fewer than six fields, or a sixth that is not all digits such as "-", counts as no number
  // given and yields 1, not an error.
  if (fields.size() != 6 || fields[5].find_first_not_of("0123456789") != std::string::npos) {
    return 1;
  }
  int number = 0;
  for (const char digit : fields[5]) {
    number = number * 10 + (digit - '0');
    // Testing inside the loop keeps number from overflowing: it is at most 9999 before a digit is
    // added, so it never passes 99999. A field of "0" leaves the loop as 0, so both ends of the
    // range report the same way.
    if (number > MAX_FEN_MOVE_NUMBER) return 0;
  }
  return number;
}

int set_up_searched_position(const Options& options, chess::Position& pos, int& number) {
  if (!options.fen.empty()) {
    const std::string fault = fen_fault(options.fen);
    if (!fault.empty()) {
      error("bad FEN: %s\n", fault.c_str());
      return 0;
    }
  }
  const int first_number = fen_full_move_number(options.fen);
  if (first_number == 0) {
    error("the full-move number of the FEN must lie in 1..%d\n", MAX_FEN_MOVE_NUMBER);
    return 0;
  }
  const char* fen = options.fen.empty() ? chess::START_FEN : options.fen.c_str();
  chess::FenError fen_error;
  if (!pos.load_fen(fen, &fen_error)) {
    error("%s\n", chess::fen_error_text(fen_error));
    return 0;
  }
  // Must be read before play_move_text, which changes the side to move; the number of the position
  // reached is counted from this side and first_number.
  const int first_side = pos.side_to_move;
  // The SAN writer and the tree walk play moves of their own above the position.
  const MoveTextResult r = play_move_text(options.moves, first_number, pos, MAX_TREE_DEPTH + 2);
  const std::string token = options.moves.substr(r.token_begin, r.token_end - r.token_begin);
  switch (r.error) {
    // number is written only here, so a caller that gets 0 finds it unchanged.
    case MoveTextError::NONE: number = full_move_number(pos, first_number, first_side); return 1;
    case MoveTextError::NO_MOVE:
      error("\"%s\" (move %d of --moves) names no legal move, or more than one\n", token.c_str(),
            r.move_index);
      return 0;
    case MoveTextError::WRONG_MOVE_NUMBER:
      error("move number \"%s\" in --moves: the next move is %s's move %d\n", token.c_str(),
            side_name(r.expected_side), r.expected_number);
      return 0;
    case MoveTextError::UNCLOSED_COMMENT:
      error("\"%s\" in --moves is not closed\n", token.c_str());
      return 0;
    case MoveTextError::UNCLOSED_VARIATION:
      error("variation \"(\" in --moves is not closed\n");
      return 0;
    case MoveTextError::UNOPENED_VARIATION:
      error("\")\" in --moves closes no variation\n");
      return 0;
    case MoveTextError::TEXT_AFTER_RESULT:
      error("\"%s\" in --moves follows the result\n", token.c_str());
      return 0;
    case MoveTextError::TOO_MANY_MOVES:
      error("more moves than kestrum-book can follow\n");
      return 0;
  }
  return 0;
}

uint64_t fen_polyglot_key(const Options& options, chess::Position& pos) {
  const std::vector<std::string> fields = fen_fields(options.fen);
  // After --moves the position's own state is complete. A loose FEN without slashes has board rows
  // where the rights would be, so its fields 2 and 3 cannot be used.
  if (options.from_moves || fields.size() < 4 || fields[0].find('/') == std::string::npos) {
    return pos.polyglot_key();
  }
  // Starts from the rights pos has already lost and only adds to them, so a letter in the FEN
  // cannot bring back a right that the position does not have.
  uint8_t lost = pos.history[0].castle_lost;
  const std::string& rights = fields[2];
  if (rights.find('K') == std::string::npos) lost |= chess::LOST_WHITE_KING_SIDE;
  if (rights.find('Q') == std::string::npos) lost |= chess::LOST_WHITE_QUEEN_SIDE;
  if (rights.find('k') == std::string::npos) lost |= chess::LOST_BLACK_KING_SIDE;
  if (rights.find('q') == std::string::npos) lost |= chess::LOST_BLACK_QUEEN_SIDE;
  // The reduced rights stay in pos after the call, and they must be stored before polyglot_key
  // reads them.
  pos.history[0].castle_lost = lost;
  uint64_t key = pos.polyglot_key();
  const std::string& target = fields[3];
  const int mover = pos.side_to_move;
  // With White to move and target "e6", file is 4 and the pawn must be Black's on e5, with a white
  // pawn on d5 or f5. A "-" fails the size test and leaves the key as it is.
  if (target.size() == 2 && target[0] >= 'a' && target[0] <= 'h' &&
      target[1] == (mover == chess::WHITE ? '6' : '3')) {
    const int file = target[0] - 'a';
    // The pawn that made the double step stands one rank beyond the target square.
    const int pawn_sq = chess::make_square(file, mover == chess::WHITE ? 4 : 3);
    const int taker = chess::make_piece(chess::PAWN, mover);
    if (pos.board[pawn_sq] == chess::make_piece(chess::PAWN, mover ^ 3) &&
        (pos.board[pawn_sq - 1] == taker || pos.board[pawn_sq + 1] == taker)) {
      // A polyglot key is an XOR of independent parts, so one XOR brings in the part of this file.
      key ^= chess::polyglot_en_passant_key(file);
    }
  }
  return key;
}

}  // namespace inspect
