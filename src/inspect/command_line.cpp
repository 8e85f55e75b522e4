// SPDX-License-Identifier: MIT
// Command line of kestrum-book, read through one table of options as kestrum's is. --book and
// --polyglot may stand before or after the command word, the options of a command only after it;
// a value follows its option in the next word or after '='. A word that begins with '-' is an
// option, except a lone "-", which is a FEN field (no castling, no en passant square); --moves
// takes the words after it up to the next option.
#include "inspect/command_line.h"

#include <cstring>
#include <iterator>

#include "book/run/option_words.h"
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

// The commands as a mask of bits, for the commands an option goes with.
constexpr uint32_t bit(Command command) { return uint32_t(1) << int(command); }
constexpr uint32_t ANY_COMMAND = ~uint32_t(0);

// One option. read takes it into options, with value the argument after it (or after its '=')
// when value_name is set, else nullptr; it returns NONE or what is wrong with the value. An
// option of ANY_COMMAND (--book, --polyglot) may stand before the command word; the others only
// after the command they go with.
struct OptionEntry {
  const char* name;
  uint32_t commands;
  const char* value_name;  // nullptr when the option takes no value
  UsageError (*read)(Options& options, const char* value);
  bool takes_words = false;  // the words after it, up to the next option, are its (--moves)
};

constexpr OptionEntry OPTIONS[] = {
    {"--book", ANY_COMMAND, "FILE",
     [](Options& o, const char* file) {
       o.book_path = file;
       return file[0] == '\0' ? UsageError::EMPTY_FILE_NAME : UsageError::NONE;
     }},
    {"--polyglot", ANY_COMMAND, nullptr,
     [](Options& o, const char*) {
       o.polyglot = true;
       return UsageError::NONE;
     }},
    {"--moves", bit(Command::PROBE) | bit(Command::TREE), nullptr,
     [](Options& o, const char*) {
       o.from_moves = true;
       return UsageError::NONE;
     },
     true},
    {"--depth", bit(Command::TREE), "N",
     [](Options& o, const char* value) {
       o.depth = int(parse_count(value, MAX_TREE_DEPTH));
       return o.depth == 0 ? UsageError::BAD_DEPTH : UsageError::NONE;
     }},
    {"--max-lines", bit(Command::TREE), "L",
     [](Options& o, const char* value) {
       o.max_lines = parse_count(value, MAX_TREE_LINES);
       return o.max_lines == 0 ? UsageError::BAD_MAX_LINES : UsageError::NONE;
     }},
    {"--min-share", bit(Command::TREE), "P",
     [](Options& o, const char* value) {
       o.min_share = parse_share(value);
       return o.min_share < 0 ? UsageError::BAD_MIN_SHARE : UsageError::NONE;
     }},
    {"--pgn", bit(Command::TREE), nullptr,
     [](Options& o, const char*) {
       o.pgn = true;
       return UsageError::NONE;
     }},
    {"-o", bit(Command::MERGE), "OUT",
     [](Options& o, const char* file) {
       o.merge_output = file;
       return file[0] == '\0' ? UsageError::EMPTY_FILE_NAME : UsageError::NONE;
     }},
    {"--port", bit(Command::SERVE), "N",
     [](Options& o, const char* value) {
       // 0 asks for any free port; parse_count gives 0 for a bad number too, so it is told apart.
       const bool any = std::strcmp(value, "0") == 0;
       o.port = any ? 0 : int(parse_count(value, 65535));
       return o.port == 0 && !any ? UsageError::BAD_PORT : UsageError::NONE;
     }},
    {"--host", bit(Command::SERVE), "ADDR",
     [](Options& o, const char* value) {
       o.host = value;
       return value[0] == '\0' ? UsageError::EMPTY_HOST : UsageError::NONE;
     }},
    {"--open", bit(Command::SERVE), nullptr,
     [](Options& o, const char*) {
       o.open_browser = true;
       return UsageError::NONE;
     }},
};
constexpr int OPTION_COUNT = int(std::size(OPTIONS));

const OptionEntry* find_option(const std::string& name) {
  for (const OptionEntry& o : OPTIONS) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

int option_index(const char* name) { return int(find_option(name) - OPTIONS); }

// The known option nearest to a word that names none, suite's included; nullptr when none is.
const char* nearest_option(const std::string& name) {
  std::vector<const char*> names;
  for (const OptionEntry& o : OPTIONS) names.push_back(o.name);
  for (const char* n : SUITE_OPTION_NAMES) names.push_back(n);
  names.push_back("--help");
  names.push_back("--version");
  return book::nearest_name(name, names.data(), int(names.size()));
}

// The command nearest to a word that names none, or nullptr.
const char* nearest_command(const char* word) {
  const char* names[std::size(COMMANDS) + 1];
  for (size_t i = 0; i < std::size(COMMANDS); ++i) names[i] = COMMANDS[i].name;
  names[std::size(COMMANDS)] = "help";
  return book::nearest_name(word, names, int(std::size(names)));
}

UsageResult unknown_command(const char* word) {
  return UsageResult{UsageError::UNKNOWN_COMMAND, word, nearest_command(word)};
}

}  // namespace

UsageResult parse_command_line(int argc, const char* const* argv, Options& options) {
  bool have_command = false;
  bool given[OPTION_COUNT] = {};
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
          if (options.help_for == Command::HELP) return unknown_command(argv[i + 1]);
        }
        return i + 2 < argc ? fault(UsageError::EXTRA_ARGUMENT, argv[i + 2])
                            : fault(UsageError::NONE);
      }
      options.command = command_named(arg);
      if (options.command == Command::HELP) return unknown_command(arg);
      have_command = true;
      if (options.command == Command::SUITE) {
        return parse_suite_command_line(argc, argv, i + 1, given[option_index("--book")], options);
      }
      continue;
    }
    const book::OptionWord split = book::split_option_word(arg);
    const OptionEntry* option = find_option(split.name);
    if (!option) return UsageResult{UsageError::UNKNOWN_OPTION, arg, nearest_option(split.name)};
    if (option->commands != ANY_COMMAND) {
      if (!have_command) return fault(UsageError::OPTION_OF_NO_COMMAND, arg);
      if ((option->commands & bit(options.command)) == 0) {
        return fault(UsageError::OPTION_NOT_FOR_COMMAND, arg);
      }
    }
    bool& seen = given[option - OPTIONS];
    if (seen) return fault(UsageError::REPEATED_OPTION, option->name);
    seen = true;
    const char* value = nullptr;
    if (option->value_name) {
      if (split.value) {
        value = split.value;
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        return fault(UsageError::MISSING_VALUE, option->name);
      }
    } else if (split.value) {
      return fault(UsageError::VALUE_NOT_TAKEN, arg);
    }
    const UsageError error = option->read(options, value);
    // An empty file name is told by its option, a bad number by its value.
    if (error == UsageError::EMPTY_FILE_NAME || error == UsageError::EMPTY_HOST) {
      return fault(error, option->name);
    }
    if (error != UsageError::NONE) return fault(error, value);
    if (option->takes_words) {
      for (; i + 1 < argc && !is_option(argv[i + 1]); ++i) {
        if (!options.moves.empty()) options.moves += ' ';
        options.moves += argv[i + 1];
      }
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
      // Merge reads the two books it names, not the default book.
      if (given[option_index("--book")]) return fault(UsageError::MERGE_WITH_BOOK);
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
