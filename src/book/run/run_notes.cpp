// SPDX-License-Identifier: MIT
// Run notes: one line a cause, its count, and where its first game stands.
#include "book/run/run_notes.h"

#include "book/cells/cell_buffer.h"

namespace book {

namespace {

// The words of a cause; LAST_PLY's hold the run's ply limit, in room.
const char* cause_text(GameEnd cause, int ply_limit, char (&room)[32]) {
  switch (cause) {
    case GameEnd::RESULT_MARKER: return "at the result marker";
    // The text is built in the caller's array because it must outlive this call; the pointer
    // returned is good only as long as room is. The longest int still fits in the 32 characters.
    case GameEnd::LAST_PLY: std::snprintf(room, sizeof room, "at ply %d", ply_limit); return room;
    case GameEnd::END_OF_INPUT: return "at the end of the input";
    case GameEnd::COMMENT: return "at a comment";
    case GameEnd::VARIATION: return "at a variation";
    case GameEnd::NAG: return "at an annotation ($n, !, ?)";
    case GameEnd::BLACK_MOVE_NUMBER: return "at a black move number (12...)";
    case GameEnd::TAG_TEXT: return "at the text of a tag";
    case GameEnd::LONE_CR: return "at the CR of a CR LF after a move number";
    case GameEnd::ILLEGAL_MOVE: return "at a token that names no legal move";
    case GameEnd::NEXT_TAGS: return "at the next tag section, no result marker";
    case GameEnd::UNCLOSED_COMMENT: return "at a comment never closed (to the end)";
    case GameEnd::SET_UP: return "passed over: a set-up position";
    case GameEnd::VARIANT: return "passed over: a variant, not standard chess";
    case GameEnd::MIN_ELO: return "passed over by --min-elo";
    case GameEnd::MAX_ELO: return "passed over by --max-elo";
    case GameEnd::SPEED: return "passed over by --speed";
    case GameEnd::SINCE: return "passed over by --since";
    case GameEnd::UNTIL: return "passed over by --until";
    case GameEnd::PLAYER: return "passed over by --player";
    case GameEnd::COLOR: return "passed over by --color";
    case GameEnd::TAG: return "passed over by --tag";
    case GameEnd::BOTS: return "passed over by --no-bots";
  }
  // Reached only by a value that has no case above; its row then shows a count without words.
  return "";
}

// The rows of the full table for the default reader, in the order printed. A cause that is not
// listed here gets no row in that table, whatever its count.
constexpr GameEnd DEFAULT_ROWS[] = {
    GameEnd::RESULT_MARKER, GameEnd::LAST_PLY,     GameEnd::END_OF_INPUT,      GameEnd::COMMENT,
    GameEnd::VARIATION,     GameEnd::NAG,          GameEnd::BLACK_MOVE_NUMBER, GameEnd::TAG_TEXT,
    GameEnd::LONE_CR,       GameEnd::ILLEGAL_MOVE,
};
// The same for the standard reader. The causes of the choice of games are not listed, since
// print_run_notes adds them after these rows, by the bits of choice_tests.
constexpr GameEnd PGN_ROWS[] = {
    GameEnd::RESULT_MARKER, GameEnd::LAST_PLY,         GameEnd::END_OF_INPUT, GameEnd::NEXT_TAGS,
    GameEnd::ILLEGAL_MOVE,  GameEnd::UNCLOSED_COMMENT, GameEnd::SET_UP,       GameEnd::VARIANT,
};

// The token as text that shows every byte: control bytes escaped.
void print_token(std::FILE* out, const char* token) {
  std::fputc('"', out);
  for (const char* t = token; *t; ++t) {
    // Without the cast a byte above 127 could be negative where char is signed, and would pass the
    // test c < 32. As unsigned, 0xC3 is 195 and is written unchanged, so UTF-8 names stay
    // readable.
    const unsigned char c = static_cast<unsigned char>(*t);
    if (c == '\r') {
      std::fputs("\\r", out);
    } else if (c == '\t') {
      std::fputs("\\t", out);
    } else if (c < 32 || c == 127) {
      // Two hex digits: the escape byte 27 comes out as \x1b, so a control code in the input does
      // not act on the terminal.
      std::fprintf(out, "\\x%02x", c);
    } else {
      std::fputc(c, out);
    }
  }
  std::fputc('"', out);
}

// "line N", or "FILE line N" for a run over several files.
std::string line_text(const RunSummary& run, uint64_t line) {
  // The test is needed because calling an empty std::function throws.
  return run.line_text ? run.line_text(line) : "line " + std::to_string(line);
}

// Prints one row even when its count is 0; callers that want no empty rows test the count first.
// The example is read only when the count is above 0.
void print_row(std::FILE* out, const GameEndTally& tally, GameEnd cause, const RunSummary& run) {
  const int ply_limit = run.ply_limit;
  char room[32];
  const char* text = cause_text(cause, ply_limit, room);
  const uint64_t count = tally.count[int(cause)];
  std::fprintf(out, "  %9llu  ", static_cast<unsigned long long>(count));
  // Games not chosen were meant to be left out: no example of them is shown.
  if (count > 0 && !is_normal_end(cause) && !is_choice(cause)) {
    const GameEndExample& first = tally.first[int(cause)];
    // The padding of 42 is the length of the longest text in cause_text, the one for VARIANT, so
    // that the examples line up in a column. A longer text would push its own example to the
    // right.
    std::fprintf(out, "%-42s  first: game %llu, %s, ", text,
                 static_cast<unsigned long long>(first.game_number),
                 line_text(run, first.line_number).c_str());
    print_token(out, first.token);
  } else {
    std::fputs(text, out);
  }
  std::fputc('\n', out);
}

// The causes that a short note reports: for the default reader every early end that its text
// caused, for the standard reader illegal moves.
bool is_loss(GameEnd cause, bool pgn) {
  if (pgn) return cause == GameEnd::ILLEGAL_MOVE;
  return !is_normal_end(cause);
}

}  // namespace

// Works in two stages: first either the full table or the short notes on losses, set-up games,
// variants and games not chosen, then further notes that each depend on their own figures and not
// on explain. When no condition holds, nothing is printed.
void print_run_notes(std::FILE* out, const GameEndTally& tally, const RunSummary& run,
                     bool explain) {
  if (explain) {
    std::fprintf(out, "kestrum: how the %llu games ended (%s reader):\n",
                 static_cast<unsigned long long>(run.games), run.pgn ? "standard PGN" : "default");
    if (run.pgn) {
      for (const GameEnd cause : PGN_ROWS) print_row(out, tally, cause, run);
      for (int k = 0; k < CHOICE_KINDS; ++k) {
        // Bit k stands for the cause FIRST_CHOICE + k: with choice_tests 5, bits 0 and 2 are set,
        // and the rows of FIRST_CHOICE and FIRST_CHOICE + 2 are printed. A test that was made but
        // passed over no game still gets its row, with 0.
        if (run.choice_tests >> k & 1) print_row(out, tally, GameEnd(int(FIRST_CHOICE) + k), run);
      }
    } else {
      for (const GameEnd cause : DEFAULT_ROWS) print_row(out, tally, cause, run);
    }
  } else {
    // Summed in a pass of its own, because the heading with the total stands before the rows.
    uint64_t lost = 0;
    // Going through the causes by number relies on GameEnd running from 0 to GAME_END_KINDS - 1,
    // the same numbers that index the tally.
    for (int i = 0; i < GAME_END_KINDS; ++i) {
      if (is_loss(GameEnd(i), run.pgn)) lost += tally.count[i];
    }
    if (lost > 0) {
      std::fprintf(out, "kestrum: %llu of %llu games ended before ply %d %s:\n",
                   static_cast<unsigned long long>(lost),
                   static_cast<unsigned long long>(run.games), run.ply_limit,
                   run.pgn ? "at a move that is not legal (their earlier moves count)"
                           : "at text that this reader cannot follow");
      for (int i = 0; i < GAME_END_KINDS; ++i) {
        // The same test as in the sum, so that the rows add up to the total in the heading. Here
        // they follow the order of the enum, not that of DEFAULT_ROWS.
        if (is_loss(GameEnd(i), run.pgn) && tally.count[i] > 0) {
          print_row(out, tally, GameEnd(i), run);
        }
      }
      if (!run.pgn) {
        std::fprintf(out,
                     "kestrum: their later moves are not in the book; for ordinary PGN files, "
                     "read them with --pgn\n");
      }
    }
    // Set-up games and variants are no losses to is_loss with the standard reader, so they get
    // notes of their own here. With explain they already have rows in the table.
    const uint64_t set_up = tally.count[int(GameEnd::SET_UP)];
    if (run.pgn && set_up > 0) {
      std::fprintf(out, "kestrum: %llu %s from a set-up position passed over",
                   static_cast<unsigned long long>(set_up), set_up == 1 ? "game" : "games");
      const GameEndExample& first = tally.first[int(GameEnd::SET_UP)];
      // For this cause the token of the example is used as the name of a tag, and so is printed
      // without quotes.
      std::fprintf(out, " (first: %s, its %s tag)\n", line_text(run, first.line_number).c_str(),
                   first.token);
    }
    const uint64_t variant = tally.count[int(GameEnd::VARIANT)];
    if (run.pgn && variant > 0) {
      std::fprintf(out, "kestrum: %llu %s of a variant, not standard chess, passed over",
                   static_cast<unsigned long long>(variant), variant == 1 ? "game" : "games");
      const GameEndExample& first = tally.first[int(GameEnd::VARIANT)];
      std::fprintf(out, " (first: %s, Variant ", line_text(run, first.line_number).c_str());
      print_token(out, first.token);
      std::fputs(")\n", out);
    }
    // This sum, like the rows below it, needs the choice causes to be CHOICE_KINDS consecutive
    // values from FIRST_CHOICE on.
    uint64_t not_chosen = 0;
    for (int k = 0; k < CHOICE_KINDS; ++k) not_chosen += tally.count[int(FIRST_CHOICE) + k];
    if (not_chosen > 0) {
      // The second figure is run.games, which is taken as the games chosen: those passed over are
      // not part of it.
      std::fprintf(out, "kestrum: %llu %s passed over by the choice of games, %llu chosen:\n",
                   static_cast<unsigned long long>(not_chosen), not_chosen == 1 ? "game" : "games",
                   static_cast<unsigned long long>(run.games));
      for (int k = 0; k < CHOICE_KINDS; ++k) {
        const GameEnd cause = GameEnd(int(FIRST_CHOICE) + k);
        if (tally.count[int(cause)] > 0) print_row(out, tally, cause, run);
      }
    }
  }
  // A comment that never closed swallowed the rest of the input: said whatever else is said.
  if (run.pgn && tally.count[int(GameEnd::UNCLOSED_COMMENT)] > 0) {
    const GameEndExample& first = tally.first[int(GameEnd::UNCLOSED_COMMENT)];
    std::fprintf(out,
                 "kestrum: the comment opened at %s is never closed: it runs to the end of "
                 "the input",
                 line_text(run, first.line_number).c_str());
    // With no tag section swallowed the sentence ends after the input, without this clause.
    if (first.swallowed > 0) {
      std::fprintf(out, ", over %llu tag %s not read",
                   static_cast<unsigned long long>(first.swallowed),
                   first.swallowed == 1 ? "section whose game is" : "sections whose games are");
    }
    std::fputc('\n', out);
  }
  // Both are needed: the option alone makes no difference worth a note when the selection deleted
  // nothing.
  if (run.make_book_option && run.selection_dropped > 0) {
    std::fprintf(out,
                 "kestrum: %s shapes the book as make-book's option does, but the selection of "
                 "moves and the last pruning, which make-book has not, deleted %llu %s; "
                 "--keep-all keeps them\n",
                 run.make_book_option, static_cast<unsigned long long>(run.selection_dropped),
                 run.selection_dropped == 1 ? "move" : "moves");
  }
  if (run.unmatched_player) {
    std::fprintf(out, "kestrum: no game has a player named \"%s\" (--player)",
                 run.unmatched_player);
    if (run.nearest_players.empty()) {
      std::fputs(", nor a name near it\n", out);
    } else {
      std::fputs("; the nearest names:", out);
      for (size_t i = 0; i < run.nearest_players.size(); ++i) {
        const auto& [name, games] = run.nearest_players[i];
        // The comma goes before each name but the first, and the blank is part of the format: "A"
        // (3 games), "B" (1 game).
        std::fprintf(out, "%s \"%s\" (%llu %s)", i == 0 ? "" : ",", name.c_str(),
                     static_cast<unsigned long long>(games), games == 1 ? "game" : "games");
      }
      std::fputc('\n', out);
    }
  }
  if (run.games == 0) {
    // The two endings join into one sentence: the first names what the reader counts as a game,
    // the second is added only when games were tested for a choice.
    std::fprintf(out, "kestrum: the input held no game%s%s\n",
                 run.pgn ? " of standard chess from the initial position" : " (no Result tag)",
                 run.choice_tests != 0 ? " and that the choice of games takes" : "");
  }
  // A threshold of 0 means that no note is due. Above 0, rerun_memory and rerun_command must have
  // been filled in by the caller, as they are printed untested.
  if (run.highest_threshold > 0) {
    std::fprintf(out,
                 "kestrum: the buffer of %u cells filled up, and pruning dropped moves of up to "
                 "%d points while reading; %llu cells were recorded, so a buffer of %llu cells "
                 "(%s) keeps them all:\n    %s\n",
                 unsigned(run.capacity), int(run.highest_threshold),
                 static_cast<unsigned long long>(run.cells),
                 static_cast<unsigned long long>(cells_to_keep_all(run.cells)),
                 run.rerun_memory.c_str(), run.rerun_command.c_str());
  }
}

uint64_t cells_to_keep_all(uint64_t cells) {
  // The extra cell is counted before the comparison: MIN_CAPACITY - 1 cells give MIN_CAPACITY, and
  // MIN_CAPACITY cells give MIN_CAPACITY + 1.
  return cells + 1 < MIN_CAPACITY ? MIN_CAPACITY : cells + 1;
}

}  // namespace book
