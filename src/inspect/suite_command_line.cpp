// SPDX-License-Identifier: MIT
// Command line of kestrum-book suite: every word after the command word. The options of the
// engine's search go only with --eval, and --depth and --nodes exclude each other.
#include <charconv>
#include <cstring>
#include <iterator>

#include "book/run/option_words.h"
#include "inspect/command_line.h"

namespace inspect {

namespace {

// Turns the words after the command word into options in one pass from left to right, stopping at
// the first word that is wrong. A result pairs an error with the word that the error's text quotes
// through its %s. The readers of numbers, ply ranges and windows write straight into the options
// while they check, so the options are usable only when the result is NONE. Rules that join
// several options wait until the pass is over, so the options may come in any order.
UsageResult fault(UsageError error, const char* word = nullptr) { return UsageResult{error, word}; }

// A whole word as a decimal number from low to high; false otherwise.
template <class Number>
bool read_number(const char* text, Number low, Number high, Number& value) {
  const char* end = text + std::strlen(text);
  // from_chars takes a leading minus but no plus: a plus is read here, for the window.
  const char* first = text != end && *text == '+' ? text + 1 : text;
  const auto [stop, ec] = std::from_chars(first, end, value);
  // Reaching end refuses trailing characters, as in "12x", and first != end refuses an empty word
  // or a lone "+". A number too large for the type sets ec, but one merely outside low to high has
  // already been stored in value.
  return ec == std::errc() && stop == end && first != end && value >= low && value <= high;
}

// "N" or "N-M", 1 <= N <= M <= MAX_SUITE_PLY.
bool read_plies(const char* text, int& first, int& last) {
  const char* dash = std::strchr(text, '-');
  if (!dash) {
    if (!read_number(text, 1, MAX_SUITE_PLY, first)) return false;
    last = first;
    return true;
  }
  // read_number measures its text with strlen, so the part before the dash needs a terminated
  // copy; the part after it already ends where the word does.
  const std::string low(text, dash);
  // The first ply read becomes the lower bound of the second, so the order of the two calls
  // matters: "8-12" gives 8 and 12, while "12-8" fails because 8 is below 12.
  return read_number(low.c_str(), 1, MAX_SUITE_PLY, first) &&
         read_number(dash + 1, first, MAX_SUITE_PLY, last);
}

// "A:B", -MAX_WINDOW <= A <= B <= MAX_WINDOW.
bool read_window(const char* text, int& low, int& high) {
  const char* colon = std::strchr(text, ':');
  if (!colon) return false;
  const std::string first(text, colon);
  return read_number(first.c_str(), -MAX_WINDOW, MAX_WINDOW, low) &&
         read_number(colon + 1, low, MAX_WINDOW, high);
}

}  // namespace

const char* suite_usage_error_text(UsageError error) {
  switch (error) {
    case UsageError::BAD_PLY:
      return "--ply \"%s\": N or N-M, plies from the initial position, 1 <= N <= M <= 70";
    case UsageError::BAD_MIN_GAMES: return "--min-games \"%s\": the least count is a number from 1";
    case UsageError::BAD_COUNT: return "--count \"%s\": the most positions is a number from 1";
    case UsageError::BAD_FORMAT: return "--format \"%s\": the format is epd or pgn";
    case UsageError::BAD_SEARCH_DEPTH:
      return "--depth \"%s\": the engine's depth is a number of plies from 1 to 200";
    case UsageError::BAD_NODES: return "--nodes \"%s\": the engine's nodes are a number from 1";
    case UsageError::BAD_WINDOW:
      return "--window \"%s\": the window is A:B, centipawns from -100000 to 100000, A <= B";
    case UsageError::BAD_JOBS:
      return "--jobs \"%s\": the engines at once are a number from 1 to 1024";
    case UsageError::BAD_TIMEOUT:
      return "--timeout \"%s\": the seconds an engine may take a position, 1 to 86400";
    // The closing %s receives the empty word passed with this error, so that each text here takes
    // exactly one string.
    case UsageError::NO_PLY: return "suite needs --ply N or --ply N-M%s";
    case UsageError::NEEDS_EVAL: return "option %s goes with --eval ENGINE only";
    case UsageError::DEPTH_AND_NODES: return "--depth and --nodes together: give one of them%s";
    case UsageError::BOOK_AND_EXPLORER: return "--book and --explorer together: give one of them%s";
    default: return nullptr;
  }
}

UsageResult parse_suite_command_line(int argc, const char* const* argv, int first, bool book_given,
                                     Options& options) {
  // The options that take a value; those from DEPTH to TIMEOUT set up the engine's search.
  enum Option {
    // The order carries meaning: NAMES is indexed by these values, and the test option >= DEPTH
    // relies on the search options standing last. OPTION_COUNT doubles as "no such option".
    BOOK,
    EXPLORER,
    PLY,
    MIN_GAMES,
    COUNT,
    FORMAT,
    OUTPUT,
    EVAL,
    DEPTH,
    NODES,
    WINDOW,
    JOBS,
    TIMEOUT,
    OPTION_COUNT
  };
  constexpr const char* NAMES[OPTION_COUNT] = {
      "--book", "--explorer", "--ply",   "--min-games", "--count", "--format", "-o",
      "--eval", "--depth",    "--nodes", "--window",    "--jobs",  "--timeout"};
  SuiteOptions& suite = options.suite;
  bool given[OPTION_COUNT] = {};
  // A book the caller already has counts as --book, so another --book is a repeat and --explorer a
  // clash.
  given[BOOK] = book_given;
  const char* search_option = nullptr;  // the first option of the search, for NEEDS_EVAL
  for (int i = first; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--polyglot") == 0) {
      if (options.polyglot) return fault(UsageError::REPEATED_OPTION, arg);
      options.polyglot = true;
      continue;
    }
    // A lone "-" and an empty word are refused here too, as neither can name an option.
    if (arg[0] != '-' || arg[1] == '\0') return fault(UsageError::EXTRA_ARGUMENT, arg);
    // --option=value as --option value, as every command takes it.
    const book::OptionWord split = book::split_option_word(arg);
    int option = OPTION_COUNT;
    for (int k = 0; k < OPTION_COUNT; ++k) {
      if (split.name == NAMES[k]) option = k;
    }
    if (option == OPTION_COUNT) {
      for (const char* other :
           {"--moves", "--max-lines", "--min-share", "--pgn", "--port", "--host", "--open"}) {
        if (std::strcmp(arg, other) == 0) return fault(UsageError::OPTION_NOT_FOR_COMMAND, arg);
      }
      const char* nearest =
          book::nearest_name(split.name, SUITE_OPTION_NAMES, int(std::size(SUITE_OPTION_NAMES)));
      return UsageResult{UsageError::UNKNOWN_OPTION, arg, nearest};
    }
    if (given[option]) return fault(UsageError::REPEATED_OPTION, NAMES[option]);
    given[option] = true;
    if (option >= DEPTH && !search_option) search_option = NAMES[option];
    if (!split.value && i + 1 == argc) return fault(UsageError::MISSING_VALUE, arg);
    // Without "=", the next word is taken whatever it begins with, which lets "--window -50:50"
    // through; "--ply --count" therefore fails as a bad ply.
    const char* value = split.value ? split.value : argv[++i];
    const auto file_name = [&](const char*& to) {
      // Only the pointer is kept, so the words of argv must outlive the options.
      to = value;
      return value[0] != '\0';
    };
    bool ok = true;
    UsageError bad = UsageError::NONE;
    switch (Option(option)) {
      case BOOK: ok = file_name(options.book_path), bad = UsageError::EMPTY_FILE_NAME; break;
      case EXPLORER: ok = file_name(suite.explorer), bad = UsageError::EMPTY_FILE_NAME; break;
      case OUTPUT: ok = file_name(suite.output), bad = UsageError::EMPTY_FILE_NAME; break;
      case EVAL: ok = file_name(suite.engine), bad = UsageError::EMPTY_FILE_NAME; break;
      case PLY:
        ok = read_plies(value, suite.first_ply, suite.last_ply);
        bad = UsageError::BAD_PLY;
        break;
      case MIN_GAMES:
        ok = read_number(value, uint64_t(1), uint64_t(UINT64_MAX), suite.min_count);
        bad = UsageError::BAD_MIN_GAMES;
        break;
      case COUNT:
        ok = read_number(value, uint64_t(1), uint64_t(UINT64_MAX), suite.max_positions);
        bad = UsageError::BAD_COUNT;
        break;
      case FORMAT:
        ok = std::strcmp(value, "epd") == 0 || std::strcmp(value, "pgn") == 0;
        // Set even for a refused word, which does no harm: ok is then false and the parse ends
        // below.
        suite.format = value[0] == 'p' ? SuiteFormat::PGN : SuiteFormat::EPD;
        bad = UsageError::BAD_FORMAT;
        break;
      case DEPTH:
        ok = read_number(value, 1, MAX_ENGINE_DEPTH, suite.depth);
        bad = UsageError::BAD_SEARCH_DEPTH;
        break;
      case NODES:
        ok = read_number(value, uint64_t(1), MAX_ENGINE_NODES, suite.nodes);
        bad = UsageError::BAD_NODES;
        break;
      case WINDOW:
        ok = read_window(value, suite.window_low, suite.window_high);
        suite.window = true;
        bad = UsageError::BAD_WINDOW;
        break;
      case JOBS:
        ok = read_number(value, 1, MAX_JOBS, suite.jobs);
        bad = UsageError::BAD_JOBS;
        break;
      case TIMEOUT:
        ok = read_number(value, 1, MAX_ENGINE_TIMEOUT, suite.timeout);
        bad = UsageError::BAD_TIMEOUT;
        break;
      case OPTION_COUNT: break;
    }
    // An empty file name is told by its option, a bad number by its value.
    if (!ok) return fault(bad, bad == UsageError::EMPTY_FILE_NAME ? NAMES[option] : value);
  }
  // read_plies accepts nothing below 1, so a first ply of 0 means that --ply was not given.
  if (suite.first_ply == 0) return fault(UsageError::NO_PLY, "");
  if (given[BOOK] && given[EXPLORER]) return fault(UsageError::BOOK_AND_EXPLORER, "");
  // The first search option is the one named: "--jobs 4 --depth 20" without --eval reports --jobs.
  if (search_option && !suite.engine) return fault(UsageError::NEEDS_EVAL, search_option);
  // Both readers start at 1, so a value above 0 tells that the limit was set.
  if (suite.depth > 0 && suite.nodes > 0) return fault(UsageError::DEPTH_AND_NODES, "");
  return fault(UsageError::NONE);
}

}  // namespace inspect
