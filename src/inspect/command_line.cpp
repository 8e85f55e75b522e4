// SPDX-License-Identifier: MIT
// Command line of kestrum-book. --book and --polyglot may stand before or after the command word,
// the options of a command only after it. A word that begins with '-' is an option, except a lone
// "-", which is a FEN field (no castling, no en passant square); --moves takes the words after it
// up to the next option.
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
                                    {"verify", Command::VERIFY}, {"merge", Command::MERGE},
                                    {"serve", Command::SERVE},   {"suite", Command::SUITE}};

bool is_option(const char* word) { return word[0] == '-' && word[1] != '\0'; }

// The command that word names, or HELP when it names none.
Command command_named(const char* word) {
  for (const CommandName& c : COMMANDS) {
    if (std::strcmp(word, c.name) == 0) return c.command;
  }
  return Command::HELP;
}

// A decimal number from 1 to max, or 0.
uint64_t parse_count(const char* text, uint64_t max) {
  uint64_t value = 0;
  if (*text == '\0') return 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + uint64_t(*p - '0');
    if (value > max) return 0;
  }
  return value;
}

// The options that only commands take, with the commands that take them.
struct CommandOption {
  const char* name;
  Command command;
  Command other;  // a second command that takes it, or the first again
};
constexpr CommandOption COMMAND_OPTIONS[] = {
    {"--depth", Command::TREE, Command::TREE},  {"--max-lines", Command::TREE, Command::TREE},
    {"--pgn", Command::TREE, Command::TREE},    {"--min-share", Command::TREE, Command::TREE},
    {"--moves", Command::PROBE, Command::TREE}, {"-o", Command::MERGE, Command::MERGE},
    {"--port", Command::SERVE, Command::SERVE}, {"--host", Command::SERVE, Command::SERVE},
    {"--open", Command::SERVE, Command::SERVE}};

// A share in percent: a decimal number from 0 to 100, or -1.
double parse_share(const char* text) {
  double value = 0;
  double scale = 0;  // 0 before the point, then the place of the next digit
  if (*text == '\0' || std::strcmp(text, ".") == 0) return -1;
  for (const char* p = text; *p; ++p) {
    if (*p == '.' && scale == 0) {
      scale = 0.1;
    } else if (*p >= '0' && *p <= '9') {
      if (scale == 0) {
        value = value * 10 + (*p - '0');
      } else {
        value += scale * (*p - '0');
        scale /= 10;
      }
      if (value > 100) return -1;
    } else {
      return -1;
    }
  }
  return value;
}

UsageResult fault(UsageError error, const char* word = nullptr) { return UsageResult{error, word}; }

}  // namespace

UsageResult parse_command_line(int argc, const char* const* argv, Options& options) {
  bool have_command = false;
  bool book_given = false;
  bool depth_given = false;
  bool lines_given = false;
  bool output_given = false;
  bool share_given = false;
  bool port_given = false;
  bool host_given = false;
  std::vector<const char*> words;  // non-option words after the command word
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      // The usage of the command named before it, if any.
      options.command = Command::HELP;
      for (int j = 1; j < i && options.help_for == Command::HELP; ++j) {
        options.help_for = command_named(argv[j]);
      }
      return fault(UsageError::NONE);
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      options.command = Command::VERSION;
      return fault(UsageError::NONE);
    }
  }
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!is_option(arg)) {
      if (have_command) {
        words.push_back(arg);
        continue;
      }
      if (std::strcmp(arg, "help") == 0) {
        // help [COMMAND]: nothing else.
        options.command = Command::HELP;
        if (i + 1 < argc) {
          options.help_for = command_named(argv[i + 1]);
          if (options.help_for == Command::HELP) {
            return fault(UsageError::UNKNOWN_COMMAND, argv[i + 1]);
          }
        }
        return i + 2 < argc ? fault(UsageError::EXTRA_ARGUMENT, argv[i + 2])
                            : fault(UsageError::NONE);
      }
      options.command = command_named(arg);
      if (options.command == Command::HELP) return fault(UsageError::UNKNOWN_COMMAND, arg);
      have_command = true;
      if (options.command == Command::SUITE) {
        return parse_suite_command_line(argc, argv, i + 1, book_given, options);
      }
      continue;
    }
    const bool has_value = i + 1 < argc;
    if (std::strcmp(arg, "--polyglot") == 0) {
      if (options.polyglot) return fault(UsageError::REPEATED_OPTION, arg);
      options.polyglot = true;
      continue;
    }
    if (std::strcmp(arg, "--book") == 0) {
      if (book_given) return fault(UsageError::REPEATED_OPTION, arg);
      if (!has_value) return fault(UsageError::MISSING_VALUE, arg);
      if (argv[i + 1][0] == '\0') return fault(UsageError::EMPTY_FILE_NAME, arg);
      options.book_path = argv[++i];
      book_given = true;
      continue;
    }
    const CommandOption* option = nullptr;
    for (const CommandOption& o : COMMAND_OPTIONS) {
      if (std::strcmp(arg, o.name) == 0) option = &o;
    }
    if (!option) return fault(UsageError::UNKNOWN_OPTION, arg);
    if (!have_command) return fault(UsageError::OPTION_OF_NO_COMMAND, arg);
    if (options.command != option->command && options.command != option->other) {
      return fault(UsageError::OPTION_NOT_FOR_COMMAND, arg);
    }
    if (std::strcmp(arg, "--moves") == 0) {
      if (options.from_moves) return fault(UsageError::REPEATED_OPTION, arg);
      options.from_moves = true;
      for (; i + 1 < argc && !is_option(argv[i + 1]); ++i) {
        if (!options.moves.empty()) options.moves += ' ';
        options.moves += argv[i + 1];
      }
      continue;
    }
    if (std::strcmp(arg, "--pgn") == 0 || std::strcmp(arg, "--open") == 0) {
      bool& flag = arg[2] == 'p' ? options.pgn : options.open_browser;
      if (flag) return fault(UsageError::REPEATED_OPTION, arg);
      flag = true;
      continue;
    }
    if (!has_value) return fault(UsageError::MISSING_VALUE, arg);
    const char* value = argv[++i];
    if (std::strcmp(arg, "--depth") == 0) {
      if (depth_given) return fault(UsageError::REPEATED_OPTION, arg);
      depth_given = true;
      options.depth = int(parse_count(value, MAX_TREE_DEPTH));
      if (options.depth == 0) return fault(UsageError::BAD_DEPTH, value);
    } else if (std::strcmp(arg, "--max-lines") == 0) {
      if (lines_given) return fault(UsageError::REPEATED_OPTION, arg);
      lines_given = true;
      options.max_lines = parse_count(value, MAX_TREE_LINES);
      if (options.max_lines == 0) return fault(UsageError::BAD_MAX_LINES, value);
    } else if (std::strcmp(arg, "--min-share") == 0) {
      if (share_given) return fault(UsageError::REPEATED_OPTION, arg);
      share_given = true;
      options.min_share = parse_share(value);
      if (options.min_share < 0) return fault(UsageError::BAD_MIN_SHARE, value);
    } else if (std::strcmp(arg, "--port") == 0) {
      if (port_given) return fault(UsageError::REPEATED_OPTION, arg);
      port_given = true;
      // 0 asks for any free port; parse_count gives 0 for a bad number too, so it is told apart.
      options.port = std::strcmp(value, "0") == 0 ? 0 : int(parse_count(value, 65535));
      if (options.port == 0 && std::strcmp(value, "0") != 0) {
        return fault(UsageError::BAD_PORT, value);
      }
    } else if (std::strcmp(arg, "--host") == 0) {
      if (host_given) return fault(UsageError::REPEATED_OPTION, arg);
      host_given = true;
      if (value[0] == '\0') return fault(UsageError::EMPTY_HOST, arg);
      options.host = value;
    } else {
      if (output_given) return fault(UsageError::REPEATED_OPTION, arg);
      if (value[0] == '\0') return fault(UsageError::EMPTY_FILE_NAME, arg);
      output_given = true;
      options.merge_output = value;
    }
  }
  if (!have_command) return fault(UsageError::NO_COMMAND);

  switch (options.command) {
    case Command::PROBE:
    case Command::TREE:
      if (options.from_moves && !words.empty()) return fault(UsageError::FEN_AND_MOVES);
      for (const char* w : words) {
        if (!options.fen.empty()) options.fen += ' ';
        options.fen += w;
      }
      return fault(UsageError::NONE);
    case Command::DUMP:
    case Command::STATS:
    case Command::VERIFY:
    case Command::SERVE:
      return words.empty() ? fault(UsageError::NONE) : fault(UsageError::EXTRA_ARGUMENT, words[0]);
    case Command::MERGE:
      // Merge reads the two kestrum books it names, not the default book.
      if (book_given) return fault(UsageError::MERGE_WITH_BOOK);
      if (options.polyglot) return fault(UsageError::OPTION_NOT_FOR_COMMAND, "--polyglot");
      if (words.size() != 2) return fault(UsageError::MERGE_BOOK_COUNT);
      options.merge_inputs[0] = words[0];
      options.merge_inputs[1] = words[1];
      return fault(UsageError::NONE);
    case Command::HELP:
    case Command::VERSION:
    case Command::SUITE: break;
  }
  return fault(UsageError::NONE);
}

}  // namespace inspect
