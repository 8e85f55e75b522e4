// Command line of kestrum-book. --book may stand before or after the command word, the options of
// a command only after it. A word that begins with '-' is an option, except a lone "-", which is
// a FEN field (no castling, no en passant square); --moves takes every word after it.
#include "inspect/command_line.h"

#include <cstring>

#include "inspect/book_walk.h"

namespace inspect {

namespace {

struct CommandName {
  const char* name;
  Command command;
};
constexpr CommandName COMMANDS[] = {{"probe", Command::PROBE},   {"tree", Command::TREE},
                                    {"dump", Command::DUMP},     {"stats", Command::STATS},
                                    {"verify", Command::VERIFY}, {"merge", Command::MERGE}};

bool is_option(const char* word) { return word[0] == '-' && word[1] != '\0'; }

// A decimal depth from 1 to MAX_TREE_DEPTH, or 0.
int parse_depth(const char* text) {
  int value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + (*p - '0');
    if (value > MAX_TREE_DEPTH) return 0;
  }
  return value;
}

}  // namespace

int parse_command_line(int argc, const char* const* argv, Options& options) {
  bool have_command = false;
  bool book_given = false;
  bool output_given = false;
  std::vector<const char*> words;  // non-option words after the command word
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      options.command = Command::HELP;
      return 1;
    }
    if (std::strcmp(arg, "--version") == 0) {
      options.command = Command::VERSION;
      return 1;
    }
    if (!is_option(arg)) {
      if (have_command) {
        words.push_back(arg);
        continue;
      }
      for (const CommandName& c : COMMANDS) {
        if (std::strcmp(arg, c.name) == 0) {
          options.command = c.command;
          have_command = true;
        }
      }
      if (!have_command) return 0;
      continue;
    }
    const bool has_value = i + 1 < argc;
    if (std::strcmp(arg, "--book") == 0 && has_value && !book_given) {
      options.book_path = argv[++i];
      book_given = true;
    } else if (std::strcmp(arg, "--depth") == 0 && has_value && options.command == Command::TREE) {
      options.depth = parse_depth(argv[++i]);
      if (options.depth == 0) return 0;
    } else if (std::strcmp(arg, "-o") == 0 && has_value && options.command == Command::MERGE &&
               !output_given) {
      options.merge_output = argv[++i];
      output_given = true;
    } else if (std::strcmp(arg, "--moves") == 0 && options.command == Command::PROBE) {
      options.from_moves = true;
      options.moves.assign(argv + i + 1, argv + argc);
      break;
    } else {
      return 0;
    }
  }
  if (!have_command) return 0;

  switch (options.command) {
    case Command::PROBE:
    case Command::TREE:
      if (options.from_moves && !words.empty()) return 0;
      for (const char* w : words) {
        if (!options.fen.empty()) options.fen += ' ';
        options.fen += w;
      }
      return 1;
    case Command::DUMP:
    case Command::STATS:
    case Command::VERIFY: return words.empty() ? 1 : 0;
    case Command::MERGE:
      // Merge reads the two books it names, not the default book.
      if (words.size() != 2 || book_given) return 0;
      options.merge_inputs[0] = words[0];
      options.merge_inputs[1] = words[1];
      return 1;
    case Command::HELP:
    case Command::VERSION: break;
  }
  return 0;
}

}  // namespace inspect
