// SPDX-License-Identifier: MIT
// kestrum's command line. A word that begins with '-' is an option (or a negative size), a
// number the buffer size, any other word a file. A new option is one entry of OPTIONS and a field
// of Options.
#include "book/run/command_line.h"

#include <cassert>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "book/output/polyglot_book.h"
#include "book/run/buffer_size.h"
#include "book/run/option_words.h"
#include "book/run/thread_count.h"

namespace book {

namespace {

// One option. read takes it into options, with value the argument after the option when
// value_name is set, else nullptr; it returns NONE or what is wrong with the value.
struct OptionEntry {
  // Matched whole and by case in find_option, so it holds the dashes too; print_usage and the
  // error messages print it as it stands.
  const char* name;
  // Also decides the parsing: when set, parse_command_line takes the text after '=' or the whole
  // next argument as the value; when nullptr, a value given with '=' is an error.
  const char* value_name;  // the value in the usage ("FILE"), or nullptr when there is none
  // Completes the sentence "--threads needs ..." in print_usage_error, so it is worded as a noun
  // phrase and states the range that read accepts.
  const char* value_what;  // the value in messages ("a file name")
  // print_usage indents each of these lines to its help column, so the text carries no indentation
  // of its own.
  const char* help;        // the usage's description, its lines separated by '\n'
  UsageError (*read)(Options& options, const char* value);
  // When false, parse_command_line reports the second use of the option before read is called
  // again.
  bool repeatable = false;  // given again, its values add up
};

// The value of an option that chooses games, as the filter's setter took it.
UsageError chosen(Options& options, const char* option, bool valid) {
  // Only the first such option is kept, for the message that names it when --pgn is missing. That
  // check waits for the end of the command line, as --pgn may come later.
  if (!options.choice) options.choice = option;
  return valid ? UsageError::NONE : UsageError::BAD_VALUE;
}

// Notes that an option that shapes the book was given.
void shaped(Options& options, const char* option) {
  // The first one given is the one that the message about a missing --pgn names.
  if (!options.shaping) options.shaping = option;
  // --weight and --keep-all shape the book too but do not count here: make_book_option in the end
  // decides whether the moves that the selection drops are counted.
  const bool make_books =
      std::strcmp(option, "--weight") != 0 && std::strcmp(option, "--keep-all") != 0;
  if (make_books && !options.make_book_option) options.make_book_option = option;
}

// A whole number from low to high, digits only.
bool parse_number(const char* text, uint32_t low, uint32_t high, uint32_t& number) {
  // The digit test comes first because parse_capacity by itself would let leading blanks and a '+'
  // through. A number too large for 32 bits comes back as UINT32_MAX, so 99999999999 fails a limit
  // of 1000 instead of wrapping into the range.
  uint32_t value;
  if (!std::isdigit(static_cast<unsigned char>(*text)) || !parse_capacity(text, value)) {
    return false;
  }
  // number is written only on success; a refused value leaves the caller's variable as it was.
  if (value < low || value > high) return false;
  number = value;
  return true;
}

// Whether text reads as a buffer size, a sign or digits first: "20M" and "-5" do, "abc" not.
bool looks_like_size(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  // The sign is skipped without being judged: "-5" must count as a size here, so that read_word
  // can call it a bad size rather than the parser an unknown option.
  if (*text == '+' || *text == '-') ++text;
  // One digit settles it, whatever follows; whether the whole word is a valid number is for
  // parse_capacity to say.
  return std::isdigit(static_cast<unsigned char>(*text));
}

// The name of a file to write: a file, not a directory, as the book is renamed into place under
// it; and not what a slip of the command line gives (`--polyglot --pgn`, `--polyglot 5000`):
// a name that begins with '-' or reads as a buffer size is taken when written as a path, ./5000.
UsageError check_output_name(const char* name) {
  // Needed only as the place parse_capacity writes to; the number itself is not used.
  uint32_t size;
  // The empty name has to be tested first: with a length of 0, the index of the last character
  // would wrap around and read outside the string.
  if (name[0] == '\0' || name[std::strlen(name) - 1] == '/') return UsageError::NAME_OF_DIRECTORY;
  if (name[0] == '-') return UsageError::NAME_LIKE_OPTION;
  // The whole name must read as a number: "5000" and "+5000" are refused, while "5000.bin" passes
  // because parse_capacity fails on the text after the digits.
  if (parse_capacity(name, size)) return UsageError::NAME_LIKE_SIZE;
  return UsageError::NONE;
}

// -o and --book, one option under two names.
UsageError read_book_name(Options& options, const char* file) {
  // The parser notes repeats by table entry, and the two names are two entries, so `-o a --book b`
  // would get past it. The test on the field itself catches that pair.
  if (options.book) return UsageError::REPEATED_OPTION;
  options.book = file;
  return check_output_name(file);
}

// The smallest --memory: room for the smallest buffer of the widest cells, and more.
constexpr uint64_t MIN_MEMORY = uint64_t(1) << 20;

// The usage text spells these sizes out as words, so a change of either cell type stops the build
// here until the text is changed with it.
static_assert(sizeof(PolyglotCell) == 16, "the usage of --polyglot gives the size of its cells");
static_assert(sizeof(FirstMetCell) == 24, "the usage of --keep-all gives the size of its cells");

// The order of the entries is the order in which the usage prints them, and an entry's index is
// its place in parse_command_line's array of options given. The lambdas capture nothing, which
// lets them convert to the plain function pointer of read.
constexpr OptionEntry OPTIONS[] = {
    {"--pgn", nullptr, nullptr, "reads standard PGN: games by their tag sections, main line only",
     [](Options& options, const char*) {
       options.pgn = true;
       return UsageError::NONE;
     }},
    {"--explain", nullptr, nullptr, "prints how every game ended, on standard error",
     [](Options& options, const char*) {
       options.explain = true;
       return UsageError::NONE;
     }},
    {"--polyglot", "FILE", "a file name",
     "writes FILE as a polyglot book (.bin) instead of sbook.morvane;\n"
     "one cell is then 16 bytes",
     [](Options& options, const char* file) {
       options.polyglot = file;
       return check_output_name(file);
     }},
    {"--explorer", "DIR", "a folder",
     "builds the opening explorer database DIR from the games, or\n"
     "adds them to it: every move of both sides to --max-ply (50\n"
     "here), with results, ratings, dates (implies --pgn)",
     [](Options& options, const char* dir) {
       options.explorer = dir;
       // Set here as if --pgn had been typed, so the checks at the end of parse_command_line
       // accept the options that need it beside --explorer alone.
       options.pgn = true;
       return dir[0] == '\0' ? UsageError::BAD_VALUE : UsageError::NONE;
     }},
    {"--force", nullptr, nullptr, "with --explorer: adds files that were added before",
     [](Options& options, const char*) {
       options.force = true;
       return UsageError::NONE;
     }},
    {"--first-id", "N", "a whole number",
     "with --explorer: numbers the games added from N, for a\n"
     "database of months built on several machines and joined",
     [](Options& options, const char* value) {
       // Digits only, as for the other whole numbers; the range is the explorer's to check.
       options.first_id = value;
       // strspn gives the length of the leading digits, and the value is good when the string ends
       // there: "120" stops at its end, "12a" stops at 'a' and is refused. The empty string would
       // pass that test, hence the first condition.
       return value[0] != '\0' && value[std::strspn(value, "0123456789")] == '\0'
                  ? UsageError::NONE
                  : UsageError::BAD_VALUE;
     }},
    {"-o", "FILE", "a file name", "writes the book to FILE instead of sbook.morvane",
     [](Options& options, const char* file) { return read_book_name(options, file); }},
    {"--book", "FILE", "a file name", "the same as -o FILE",
     [](Options& options, const char* file) { return read_book_name(options, file); }},
    {"-r", nullptr, nullptr, "reads the folders in a folder FILE too",
     [](Options& options, const char*) {
       options.recursive = true;
       return UsageError::NONE;
     }},
    {"--quiet", nullptr, nullptr, "prints only errors and notes",
     [](Options& options, const char*) {
       options.quiet = true;
       return UsageError::NONE;
     }},
    {"--threads", "N", "a number of threads from 1 to 64",
     "reads with N threads, 1 to 64, at most one a CPU it may run on\n"
     "(default: one a CPU, or KESTRUM_THREADS); the book is the same",
     [](Options& options, const char* value) {
       return parse_thread_count(value, options.threads) ? UsageError::NONE : UsageError::BAD_VALUE;
     }},
    {"--memory", "SIZE", "a size such as 4G or 512M, at least 1M",
     "with --pgn and no buffer size: the buffer, sized to the input,\n"
     "takes at most SIZE (4G, 512M; default a quarter of the memory)",
     [](Options& options, const char* value) {
       uint64_t bytes;
       // The text can be well formed and still too small: 512K is 524288 bytes, below the 1048576
       // of MIN_MEMORY. As 0 is refused as well, options.memory can use 0 to mean that the option
       // was not given.
       if (!parse_memory_size(value, bytes) || bytes < MIN_MEMORY) return UsageError::BAD_VALUE;
       options.memory = bytes;
       return UsageError::NONE;
     }},
    {"--version", nullptr, nullptr, "prints the version and exits",
     [](Options& options, const char*) {
       options.version = true;
       return UsageError::NONE;
     }},
    // The choice of games, with --pgn: a game is read when it passes every test given.
    {"--min-elo", "N", "a whole number",
     "WhiteElo and BlackElo are both numbers of N or more (--pgn)",
     [](Options& o, const char* v) { return chosen(o, "--min-elo", o.filter.set_min_elo(v)); }},
    {"--max-elo", "N", "a whole number",
     "WhiteElo and BlackElo are both numbers of N or less (--pgn)",
     [](Options& o, const char* v) { return chosen(o, "--max-elo", o.filter.set_max_elo(v)); }},
    {"--speed", "LIST",
     "a comma-separated list of ultrabullet, bullet, blitz, rapid, classical, correspondence",
     "the speed of TimeControl is in LIST, such as blitz,rapid:\n"
     "ultrabullet, bullet, blitz, rapid or classical, by base +\n"
     "40 x increment under 30, 180, 480, 1500 s or more; or\n"
     "correspondence (\"-\" or days) (--pgn)",
     [](Options& o, const char* v) { return chosen(o, "--speed", o.filter.add_speeds(v)); }, true},
    {"--since", "DATE", "a date YYYY, YYYY.MM or YYYY.MM.DD",
     "UTCDate, else Date, is DATE or later: YYYY, YYYY.MM or\n"
     "YYYY.MM.DD (--pgn)",
     [](Options& o, const char* v) { return chosen(o, "--since", o.filter.set_since(v)); }},
    {"--until", "DATE", "a date YYYY, YYYY.MM or YYYY.MM.DD", "the date is DATE or earlier (--pgn)",
     [](Options& o, const char* v) { return chosen(o, "--until", o.filter.set_until(v)); }},
    {"--player", "NAME", "a player's name",
     "White or Black is NAME, without case, accents or punctuation,\n"
     "or its surname alone (\"Caruana\" for \"Caruana, Fabiano\");\n"
     "only NAME's moves are scored (--pgn)",
     [](Options& o, const char* v) { return chosen(o, "--player", o.filter.set_player(v)); }},
    {"--color", "COLOUR", "white or black", "NAME has the colour COLOUR, white or black (--pgn)",
     [](Options& o, const char* v) { return chosen(o, "--color", o.filter.set_color(v)); }},
    {"--tag", "'NAME OP VALUE'", "'NAME OP VALUE' with OP one of = != < <= > >= ~",
     "the tag NAME holds: OP is = != < <= > >= (numbers as\n"
     "numbers, else as text) or ~ (contains); repeatable (--pgn)",
     [](Options& o, const char* v) { return chosen(o, "--tag", o.filter.add_tag_test(v)); }, true},
    {"--repertoire", nullptr, nullptr,
     "with --player: the opponents' replies are kept too, as played,\n"
     "a move weighing its games, so that the book is a tree (--pgn)",
     [](Options& o, const char*) {
       // The flag goes to two places: the filter, which chooses what is read, and the selection,
       // which shapes the end of the build. Both must be set together.
       o.filter.set_repertoire();
       o.selection.repertoire = true;
       return UsageError::NONE;
     }},
    {"--no-bots", nullptr, nullptr, "neither WhiteTitle nor BlackTitle is BOT (--pgn)",
     [](Options& o, const char*) {
       o.filter.set_no_bots();
       // There is no value that could be wrong, so the call serves to record the option as one
       // that chooses games.
       return chosen(o, "--no-bots", true);
     }},
    // The shape of the book, with --pgn, as polyglot make-book's options of the same names.
    {"--max-ply", "N", "a number of plies from 1 to 1000",
     "reads N plies of each game instead of 70, 1 to 1000 (--pgn)",
     [](Options& options, const char* value) {
       shaped(options, "--max-ply");
       uint32_t plies;
       if (!parse_number(value, 1, MAX_PLY_LIMIT, plies)) return UsageError::BAD_VALUE;
       options.shape.ply_limit = int(plies);
       // Tells a limit that was typed from the default, which the number alone cannot do when
       // someone asks for the default value.
       options.ply_limit_given = true;
       return UsageError::NONE;
     }},
    {"--only-white", nullptr, nullptr, "scores white's moves only (--pgn)",
     [](Options& options, const char*) {
       shaped(options, "--only-white");
       // --only-black writes the same field, so the later of the two would silently win;
       // parse_command_line refuses the pair after the loop.
       options.shape.sides = chess::WHITE;
       return UsageError::NONE;
     }},
    {"--only-black", nullptr, nullptr, "scores black's moves only (--pgn)",
     [](Options& options, const char*) {
       shaped(options, "--only-black");
       options.shape.sides = chess::BLACK;
       return UsageError::NONE;
     }},
    {"--weight", "score|games", "score or games",
     "score: a move earns 2 a win, 1 a draw (the default);\n"
     "games: 1 for every game in which it was played, whatever\n"
     "the result (--pgn)",
     [](Options& options, const char* value) {
       shaped(options, "--weight");
       if (std::strcmp(value, "score") == 0) {
         // every_game is left alone here, since --min-games or --min-score may already have set it
         // for their own counts.
         options.shape.weight_games = false;
       } else if (std::strcmp(value, "games") == 0) {
         options.shape.weight_games = true;
         // Weighing by games needs the moves of games without regard to their result, those of the
         // loser included, so every game has to be recorded.
         options.shape.every_game = true;
       } else {
         return UsageError::BAD_VALUE;
       }
       return UsageError::NONE;
     }},
    {"--min-games", "N", "a number of games from 1 to 65535",
     "keeps a move only if it was played in N games in its position,\n"
     "any result; one cell is then 16 bytes (--pgn)",
     [](Options& options, const char* value) {
       shaped(options, "--min-games");
       uint32_t games;
       // The upper bound is the cell's own limit on its count of games. The number in the entry's
       // text is written by hand and has to follow it.
       if (!parse_number(value, 1, PolyglotCell::GAMES_LIMIT, games)) return UsageError::BAD_VALUE;
       options.selection.min_games = games;
       // A count of the games in which a move was played is complete only when lost games are
       // recorded too.
       options.shape.every_game = true;
       return UsageError::NONE;
     }},
    {"--min-score", "X", "a score from 0 to 1",
     "keeps a move only if its points are at least X times 2 a game\n"
     "in which it was played, 0 to 1; one cell is then 16 bytes\n"
     "(--pgn)",
     [](Options& options, const char* value) {
       shaped(options, "--min-score");
       char* end = nullptr;
       const double score = std::strtod(value, &end);
       // end == value means that no number was read, and a character left at end means trailing
       // text, as in "0.5x". The range is written as a negated test because strtod accepts "nan":
       // every comparison with it is false, so it is refused here, while score < 0 || score > 1
       // would let it in.
       if (end == value || *end != '\0' || !(score >= 0 && score <= 1)) {
         return UsageError::BAD_VALUE;
       }
       options.selection.min_score = score;
       // The score is a share of the points possible in all games played, so games that earned the
       // move nothing must be counted as well.
       options.shape.every_game = true;
       return UsageError::NONE;
     }},
    {"--uniform", nullptr, nullptr, "gives every move kept the weight 1 (--pgn)",
     [](Options& options, const char*) {
       shaped(options, "--uniform");
       options.selection.uniform = true;
       return UsageError::NONE;
     }},
    {"--keep-all", nullptr, nullptr,
     "keeps every move: no selection of moves and no last pruning\n"
     "(merges of a full buffer still prune); with --polyglot, moves\n"
     "of equal weight in the order first met, one cell 24 bytes (--pgn)",
     [](Options& options, const char*) {
       shaped(options, "--keep-all");
       options.selection.keep_all = true;
       return UsageError::NONE;
     }},
};

// Sizes the array of options given and the list of names for suggestions, so both grow with the
// table.
constexpr size_t OPTION_COUNT = std::size(OPTIONS);

// Returns a pointer into OPTIONS itself, not to a copy: callers subtract OPTIONS from it to get
// the entry's index. Help is not in the table, so "--help" gives nullptr.
const OptionEntry* find_option(const char* name) {
  for (const OptionEntry& o : OPTIONS) {
    if (std::strcmp(name, o.name) == 0) return &o;
  }
  return nullptr;
}

// The known option nearest to name, for a slip: nullptr when none is near.
const char* nearest_option(const std::string& name) {
  // One place more than the table has, for --help, which the parser handles apart from OPTIONS; a
  // slip such as --hlep can then be matched to it.
  const char* names[OPTION_COUNT + 1];
  for (size_t i = 0; i < OPTION_COUNT; ++i) names[i] = OPTIONS[i].name;
  names[OPTION_COUNT] = "--help";
  return nearest_name(name, names, int(OPTION_COUNT + 1));
}

bool is_help(const char* word) {
  return std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0;
}

// A file to read; "-", standard input, once.
UsageResult read_file_word(const char* word, Options& options) {
  if (std::strcmp(word, "-") == 0) {
    // Standard input can be read through only once, so a second "-" could add nothing. Only "-" is
    // compared: the same file name given twice is taken twice.
    for (const char* file : options.files) {
      if (std::strcmp(file, "-") == 0) return {UsageError::SECOND_STDIN, nullptr, word};
    }
  }
  options.files.push_back(word);
  return {};
}

// A word that is not an option: the buffer size, given once, or a file. A word that begins like
// a negative size is a bad size, as no file name begins with '-' unless written as a path.
UsageResult read_word(const char* word, int index, bool& sized, Options& options) {
  uint32_t capacity;
  // The number is tried first, so a word of digits is a size even when a file of that name exists.
  // A word such as "20M" fails here, has no '-' and goes on as a file name.
  if (!parse_capacity(word, capacity)) {
    // The test of the second character lets a lone "-" through to read_file_word, where it means
    // standard input.
    if (word[0] == '-' && word[1] != '\0') return {UsageError::BAD_SIZE, nullptr, word};
    return read_file_word(word, options);
  }
  if (sized) return {UsageError::SECOND_SIZE, nullptr, word};
  if (capacity < MIN_CAPACITY) return {UsageError::SMALL_SIZE, nullptr, word};
  sized = true;
  options.capacity = capacity;
  options.capacity_given = true;
  // The position in argv, which rerun_command uses to put another size exactly where this one
  // stood.
  options.capacity_word = index;
  return {};
}

}  // namespace

namespace {

// A word as a shell reads it back: as it is when it holds only characters no shell treats
// specially, else in single quotes.
std::string shell_word(const char* word) {
  const char* p = word;
  // The end of the string is tested before strchr, because strchr also finds the terminating zero
  // and the loop would run past the end.
  while (*p && (std::isalnum(static_cast<unsigned char>(*p)) || std::strchr("_./=,:+-@%", *p))) {
    ++p;
  }
  // An empty word must be quoted although it holds no special character: left bare, it would
  // vanish from the command and shift the arguments after it.
  if (*p == '\0' && *word != '\0') return word;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote in the word closes them, adds an
  // escaped quote and opens them again: it's becomes 'it'\''s'.
  for (p = word; *p; ++p) quoted += *p == '\'' ? std::string("'\\''") : std::string(1, *p);
  return quoted + "'";
}

}  // namespace

// Rebuilds the command with capacity as its buffer size, for a note that the user can paste into a
// shell. With 40000000, `kestrum --pgn a.pgn` becomes `kestrum 40000000 --pgn a.pgn`, while a size
// already given is replaced where it stood.
std::string rerun_command(int argc, const char* const* argv, const Options& options,
                          uint64_t capacity) {
  std::string command = "kestrum";
  const std::string size = std::to_string(capacity);
  // A new size goes in front of all arguments: at the end it could land behind a "--", where
  // parse_command_line would read it as a file name.
  if (!options.capacity_given) command += " " + size;
  for (int i = 1; i < argc; ++i) {
    command += " ";
    command += options.capacity_given && i == options.capacity_word ? size : shell_word(argv[i]);
  }
  return command;
}

bool parse_memory_size(const char* text, uint64_t& bytes) {
  if (*text < '0' || *text > '9') return false;
  uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + uint64_t(*text - '0');
    if (value > (uint64_t(1) << 63)) return false;
  }
  int shift = 0;
  // Setting bit 0x20 turns an upper-case letter into its lower-case one, so "4G" and "4g" are the
  // same. At the end of the string it gives a blank, which matches no unit.
  switch (*text | 0x20) {
    case 'k': shift = 10; break;
    case 'm': shift = 20; break;
    case 'g': shift = 30; break;
    case 't': shift = 40; break;
    default: break;
  }
  if (shift != 0) {
    ++text;
    // 4G, 4GB and 4GiB all mean 4 times 2 to the 30th. The ending is compared by case, so "4gb"
    // keeps its 'b' and is refused below; so is "512B", as the ending is looked for only after a
    // unit letter.
    if (std::strcmp(text, "iB") == 0 || std::strcmp(text, "B") == 0) text += std::strlen(text);
  }
  // Bounds the value before it is shifted, so that the shift loses no bits: with 'g' at most 2 to
  // the 33rd is accepted. 4G gives 4 << 30, that is 4294967296.
  if (*text != '\0' || value > (uint64_t(1) << (63 - shift))) return false;
  bytes = value << shift;
  return true;
}

// Reads a whole word as a number of cells, after optional blanks and a '+'. A minus sign or
// anything behind the digits makes it fail, and capacity is then left untouched. check_output_name
// and read_word rely on that failure to tell names from sizes.
bool parse_capacity(const char* text, uint32_t& capacity) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  if (*text == '+') ++text;
  if (*text < '0' || *text > '9') return false;
  uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + uint64_t(*text - '0');
    // Once past 32 bits the value is held at 2 to the 32nd. The next step then makes at most ten
    // times that plus 9, which fits 64 bits and is held again, so a string of digits of any length
    // cannot wrap.
    if (value > UINT32_MAX) value = uint64_t(UINT32_MAX) + 1;
  }
  if (*text != '\0') return false;
  // A number too large is taken as the largest capacity, not refused: 5000000000 gives 4294967295.
  capacity = value > UINT32_MAX ? UINT32_MAX : uint32_t(value);
  return true;
}

// Works in three steps: a search for help, a loop that takes the words in order, then the checks
// and settings that depend on several options at once. Those wait for the end so that the order of
// the options does not matter. It stops at the first error, with options then only partly filled.
UsageResult parse_command_line(int argc, const char* const* argv, Options& options) {
  // Help is looked for before anything is judged, so it is given even beside a faulty option. The
  // search covers every word, also one after "--" or in the place of an option's value.
  for (int i = 1; i < argc; ++i) {
    if (is_help(argv[i])) {
      options.help = true;
      return {};
    }
  }
  bool given[OPTION_COUNT] = {};
  bool sized = false;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    // Behind "--" each word is a file, digits and leading dashes included; "-" still means
    // standard input and is still taken once.
    if (options_ended) {
      const UsageResult result = read_file_word(word, options);
      if (result.error != UsageError::NONE) return result;
      continue;
    }
    if (std::strcmp(word, "--") == 0) {
      options_ended = true;
      continue;
    }
    // A lone "-" and a negative number are words, not options.
    const bool option = word[0] == '-' && word[1] != '\0' && !looks_like_size(word);
    if (!option) {
      const UsageResult result = read_word(word, i, sized, options);
      if (result.error != UsageError::NONE) return result;
      continue;
    }
    const OptionWord split = split_option_word(word);
    const OptionEntry* entry = find_option(split.name.c_str());
    if (!entry) return {UsageError::UNKNOWN_OPTION, nullptr, word, nearest_option(split.name)};
    // find_option returned a pointer into OPTIONS, so the difference is the entry's index. The
    // reference lets the same flag be tested and then set.
    bool& seen = given[entry - OPTIONS];
    if (seen && !entry->repeatable) return {UsageError::REPEATED_OPTION, entry->name, word};
    seen = true;
    const char* value = nullptr;
    if (entry->value_name) {
      if (split.value) {
        // A value joined with '=' leaves the next argument alone: `--max-ply=20 a.pgn` still reads
        // a.pgn as a file.
        value = split.value;
      } else if (i + 1 == argc) {
        return {UsageError::MISSING_VALUE, entry->name, nullptr};
      } else {
        // The next argument is taken whatever it looks like, and i moves past it so that the loop
        // does not read it again as a word. `--max-ply --quiet` thus hands "--quiet" to read,
        // which refuses it.
        value = argv[++i];
      }
    } else if (split.value) {
      return {UsageError::VALUE_NOT_TAKEN, entry->name, word};
    }
    const UsageError error = entry->read(options, value);
    // The value goes into the result as its word, so that the message can quote what was refused.
    if (error != UsageError::NONE) return {error, entry->name, value};
  }
  // Only the standard reader reads tags.
  if (options.choice && !options.pgn) return {UsageError::NEEDS_PGN, options.choice, nullptr};
  if (!options.filter.complete()) return {UsageError::COLOR_ALONE, "--color", nullptr};
  if (options.selection.repertoire && options.filter.player().empty()) {
    return {UsageError::REPERTOIRE_ALONE, "--repertoire", nullptr};
  }
  if (options.selection.repertoire && !options.pgn) {
    return {UsageError::NEEDS_PGN, "--repertoire", nullptr};
  }
  if (options.shaping && !options.pgn) {
    return {UsageError::SHAPE_NEEDS_PGN, options.shaping, nullptr};
  }
  // The results of find_option are used without a test for nullptr, so these literal names must
  // stay in step with the table; the same holds for "-o" below.
  if (given[find_option("--only-white") - OPTIONS] &&
      given[find_option("--only-black") - OPTIONS]) {
    return {UsageError::EXCLUSIVE_OPTIONS, "--only-white", "--only-black"};
  }
  if (options.book && options.polyglot) {
    // Names the option as it was typed. Only one of the two can have been given, since
    // read_book_name refuses the second.
    return {UsageError::EXCLUSIVE_OPTIONS, given[find_option("-o") - OPTIONS] ? "-o" : "--book",
            "--polyglot"};
  }
  if (options.memory != 0 && !options.pgn) {
    return {UsageError::SIZING_NEEDS_PGN, "--memory", nullptr};
  }
  // With every move of a game kept, a polyglot book counts the games as make-book does.
  if (options.selection.keep_all && options.polyglot) options.shape.every_game = true;
  // Has to follow the loop, as --polyglot may be the last option. A book in the own format that
  // needs counts of games is built in PolyglotCell cells, and own_keys is what marks that case.
  if (!options.polyglot && needs_game_counts(options)) options.shape.own_keys = true;
  // The note on what make-book's options give without the selection needs the moves it deletes.
  options.selection.count_dropped = options.make_book_option && !options.selection.keep_all;
  return {};
}

void print_usage(std::FILE* out) {
  std::fprintf(out,
               "Usage: kestrum [options] [buffer size in cells] [FILE ...]\n"
               "Builds the opening book sbook.morvane (or a polyglot book) from the PGN games of\n"
               "the FILEs, in order, else of standard input. - is standard input; a folder, its\n"
               "*.pgn and *.pgn.* files; gzip, bzip2, xz or zstd compressed or not. -- ends the\n"
               "options; ./NAME is a file named by digits.\n"
               "\n"
               "The buffer size is optional: at least %u cells of %i bytes (16 with --polyglot,\n"
               "--min-games or --min-score, 24 with --polyglot --keep-all), %u by default;\n"
               "with --pgn, %u or as many as a larger input needs, within --memory. A buffer\n"
               "that holds every cell gives the most accurate book; when one fills, a note on\n"
               "standard error gives the command with the size that keeps them all.\n"
               "\n",
               unsigned(MIN_CAPACITY), int(sizeof(Cell)), unsigned(DEFAULT_CAPACITY),
               unsigned(GENEROUS_CAPACITY));
  // "  --name VALUE", and the description from column 13: beside a short name, under a long one.
  constexpr int HELP_COLUMN = 13;
  for (const OptionEntry& o : OPTIONS) {
    // fprintf returns the number of characters written, which serves as the column reached so far.
    int width = std::fprintf(out, "  %s", o.name);
    if (o.value_name) width += std::fprintf(out, " %s", o.value_name);
    // At least two blanks must remain before the description. "  --explain" is 11 wide and just
    // fits on its line; "  --polyglot FILE" is 17 wide, so its description starts on the next
    // line, from column 0.
    if (width + 2 > HELP_COLUMN) {
      std::fputc('\n', out);
      width = 0;
    }
    for (const char* line = o.help; *line;) {
      const size_t length = std::strcspn(line, "\n");
      // Pads from the column reached to the help column. The padding cannot be negative: width is
      // either 0 or at most 11 here. From the second line on it is 0, which gives the full
      // indentation.
      std::fprintf(out, "%*s%.*s\n", HELP_COLUMN - width, "", int(length), line);
      width = 0;
      // Steps over the newline when there is one; at the end of the text it adds nothing, so line
      // stops on the terminating zero and the loop ends.
      line += length + (line[length] == '\n');
    }
  }
  // Help has no entry in OPTIONS, so its line is written by hand, with its description set at the
  // same column 13.
  std::fprintf(out,
               "  -h, --help prints this text\n"
               "An option's value may follow it after '=': --max-ply=20.\n"
               "\n"
               "Environment: KESTRUM_THREADS=N reads with N threads, as --threads N does.\n"
               "Exit status: 0 the book was written (or --help, --version); 1 an input cannot be\n"
               "read, the buffer cannot be allocated, the book cannot be written (a file that is\n"
               "no book is never replaced), or no move was scored and a book is already there;\n"
               "2 a bad command line or KESTRUM_THREADS.\n");
}

// What option and word hold depends on the error: word may be the refused value, the whole
// argument, a second option or nullptr. A new error must therefore be returned with the fields
// that its message here prints.
void print_usage_error(std::FILE* out, const UsageResult& usage) {
  assert(usage.error != UsageError::NONE);
  const char* option = usage.option;
  const char* word = usage.word;
  switch (usage.error) {
    case UsageError::NONE: break;
    case UsageError::UNKNOWN_OPTION:
      // Prints the name without its value: for --foo=3 only "--foo". Without a '=' strcspn gives
      // the whole length.
      std::fprintf(out, "kestrum: unknown option %.*s", int(std::strcspn(word, "=")), word);
      if (usage.suggestion) std::fprintf(out, "; did you mean %s?", usage.suggestion);
      std::fputc('\n', out);
      break;
    case UsageError::MISSING_VALUE:
      // find_option cannot fail here: the parser returns this error with the name of a table
      // entry.
      std::fprintf(out, "kestrum: %s needs %s\n", option, find_option(option)->value_what);
      break;
    case UsageError::REPEATED_OPTION:
      std::fprintf(out, "kestrum: %s is given twice\n", option);
      break;
    case UsageError::NAME_LIKE_OPTION:
      std::fprintf(out,
                   "kestrum: %s needs %s, not the option %s (write ./%s for a file of that name)\n",
                   option, find_option(option)->value_what, word, word);
      break;
    case UsageError::NAME_LIKE_SIZE:
      std::fprintf(out,
                   "kestrum: %s needs %s, not the buffer size %s (write ./%s for a file of that "
                   "name)\n",
                   option, find_option(option)->value_what, word, word);
      break;
    case UsageError::NAME_OF_DIRECTORY:
      // The quotation marks make an empty name visible in the message.
      std::fprintf(out, "kestrum: %s needs %s, not \"%s\"\n", option,
                   find_option(option)->value_what, word);
      break;
    case UsageError::BAD_SIZE:
      std::fprintf(out, "kestrum: bad buffer size %s: a number of cells, digits only\n", word);
      break;
    case UsageError::SMALL_SIZE:
      std::fprintf(out, "kestrum: buffer size %s is below the smallest, %u\n", word,
                   unsigned(MIN_CAPACITY));
      break;
    case UsageError::SECOND_SIZE:
      std::fprintf(out,
                   "kestrum: a second buffer size, %s: only one is taken (write ./%s for a file of "
                   "that name)\n",
                   word, word);
      break;
    case UsageError::BAD_VALUE:
      std::fprintf(out, "kestrum: %s needs %s, not \"%s\"\n", option,
                   find_option(option)->value_what, word);
      break;
    case UsageError::NEEDS_PGN:
      std::fprintf(out, "kestrum: %s needs --pgn: only the standard PGN reader reads the tags\n",
                   option);
      break;
    case UsageError::SHAPE_NEEDS_PGN:
      std::fprintf(out, "kestrum: %s needs --pgn: it shapes the book from games read as PGN\n",
                   option);
      break;
    case UsageError::EXCLUSIVE_OPTIONS:
      // For this error word holds the name of the other option, not something the user gave as a
      // value.
      std::fprintf(out, "kestrum: %s and %s exclude each other\n", option, word);
      break;
    case UsageError::COLOR_ALONE:
      std::fprintf(out, "kestrum: --color needs --player: it is the player's colour\n");
      break;
    case UsageError::REPERTOIRE_ALONE:
      std::fprintf(out,
                   "kestrum: --repertoire needs --player: it keeps the replies to the player\n");
      break;
    case UsageError::SECOND_STDIN:
      std::fprintf(out, "kestrum: standard input, -, is given twice\n");
      break;
    case UsageError::VALUE_NOT_TAKEN:
      // The search for '=' finds one, because the parser returns this error only when
      // split_option_word found a value in the word.
      std::fprintf(out, "kestrum: %s takes no value, not \"%s\"\n", option,
                   std::strchr(word, '=') + 1);
      break;
    case UsageError::SIZING_NEEDS_PGN:
      std::fprintf(out,
                   "kestrum: %s needs --pgn: only --pgn sizes the buffer to the input (without it "
                   "the buffer holds %u cells unless a size is given)\n",
                   option, unsigned(DEFAULT_CAPACITY));
      break;
  }
  std::fputs("Try 'kestrum --help' for the options.\n", out);
}

}  // namespace book
