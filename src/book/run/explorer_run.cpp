// SPDX-License-Identifier: MIT
// kestrum --explorer: options checked, the build run, one line of report.
#include "book/run/explorer_run.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "book/input/input_feed.h"
#include "book/run/buffer_size.h"
#include "explorer/builder.h"

namespace book {

// Refuses options that apply only to a written book, collects the input files, turns the options
// into build settings and hands both to build_explorer, whose status picks the closing message. A
// refused option returns 2 before any input is looked at; a finished build returns 0 and every
// other end 1. Errors and notes go to standard error, and only the report of a finished build goes
// to standard output, where --quiet drops it.
int run_explorer(const Options& options, int threads) {
  // What shapes a book has no meaning for the explorer, which keeps every move and its results.
  const char* not_taken = nullptr;
  if (options.polyglot) {
    not_taken = "--polyglot";
  } else if (options.book) {
    not_taken = "-o";
  } else if (options.shaping && !options.ply_limit_given) {
    // Without --max-ply, which the explorer accepts, a recorded shaping option is reason enough to
    // refuse. With it, the branches below test the settings themselves.
    not_taken = options.shaping;
  } else if (options.shape.sides != BOTH_SIDES) {
    not_taken = options.shape.sides == chess::WHITE ? "--only-white" : "--only-black";
  } else if (options.selection.keep_all || options.selection.min_games > 0 ||
             options.selection.min_score > 0 || options.selection.uniform ||
             options.shape.weight_games) {
    not_taken = options.shaping;
  }
  if (not_taken) {
    std::fprintf(stderr,
                 "kestrum: --explorer keeps every move with its results; %s is for books "
                 "(kestrum-book --explorer DIR polyglot makes one from the database)\n",
                 not_taken);
    return 2;
  }
  std::vector<InputFile> files;
  std::string message;
  std::vector<std::string> notes;
  const bool collected = collect_inputs(options.files, options.recursive, files, message, &notes);
  // Printed before the result is checked, so the notes appear even when collecting fails.
  for (const std::string& note : notes) std::fprintf(stderr, "kestrum: %s\n", note.c_str());
  if (!collected) {
    std::fprintf(stderr, "kestrum: %s\n", message.c_str());
    return 1;
  }
  if (options.files.empty() && isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "kestrum: waiting for PGN on standard input (end it with Ctrl-D)\n");
  }
  explorer::BuildSettings settings;
  settings.folder = options.explorer;
  settings.ply_limit = options.shape.ply_limit;
  settings.ply_limit_given = options.ply_limit_given;
  settings.force = options.force;
  if (options.first_id) {
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // otherwise refuse a good id. Text left at end refuses values such as 12x.
    errno = 0;
    const unsigned long long first = std::strtoull(options.first_id, &end, 10);
    if (*end != '\0' || errno != 0 || first > explorer::MOST_GAME_ID) {
      std::fprintf(stderr, "kestrum: bad value \"%s\" of --first-id: a game id from 0 to %llu\n",
                   options.first_id, static_cast<unsigned long long>(explorer::MOST_GAME_ID));
      return 1;
    }
    settings.first_id = first;
    settings.first_id_given = true;
  }
  settings.threads = threads;
  if (options.capacity != DEFAULT_CAPACITY) {
    // A size below MIN_BUFFER_PLIES is raised to it rather than refused.
    settings.buffer_plies = std::max<uint64_t>(options.capacity, explorer::MIN_BUFFER_PLIES);
  } else {
    // As the book's buffer: sized to the input, within --memory (a quarter of the memory by
    // default), so that an input that fits is sorted once, without runs on disk.
    bool known = false;
    const uint64_t text = estimated_text_bytes(files, known);
    const uint64_t cap = options.memory ? options.memory : default_memory_cap();
    // Here 0 stands for no limit given on the command line.
    const int ply_limit = settings.ply_limit_given ? settings.ply_limit : 0;
    // An input whose size cannot be estimated is passed as 0 bytes.
    settings.buffer_plies = explorer::buffer_plies_for(known ? text : 0, ply_limit, cap);
    // A choice of games keeps fewer plies than the input holds.
    if (known && !options.filter.active()) {
      settings.expected_plies = explorer::expected_plies_of(text, ply_limit);
    }
  }
  // The settings point at the filter inside options, so options must outlive the build; it does,
  // as the build ends within this call.
  if (options.filter.active()) settings.filter = &options.filter;
  if (!options.quiet && isatty(STDERR_FILENO)) settings.progress = stderr;
  const auto started = std::chrono::steady_clock::now();
  explorer::BuildReport report;
  const explorer::BuildStatus status =
      explorer::build_explorer(settings, std::move(files), report, message);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  switch (status) {
    case explorer::BuildStatus::DONE:
      if (!options.quiet) {
        // The rate counts a megabyte as 1e6 bytes: 50,000,000 bytes in 2.5 s print as 20.0. A time
        // of zero prints 0.0 instead of dividing by it.
        std::printf(
            "explorer %s: added %llu games, %llu plies (%d a game at most) in %.2f s, %.1f MB of "
            "PGN a second; it holds %llu games\n",
            options.explorer, static_cast<unsigned long long>(report.games),
            static_cast<unsigned long long>(report.plies), report.ply_limit, seconds,
            seconds > 0 ? double(report.bytes) / 1e6 / seconds : 0.0,
            static_cast<unsigned long long>(report.total_games));
      }
      return 0;
    case explorer::BuildStatus::NOTHING_ADDED:
      std::fprintf(stderr, "kestrum: no game was read, so %s is left as it was\n",
                   options.explorer);
      return 1;
    case explorer::BuildStatus::REFUSED:
    case explorer::BuildStatus::FAILED:
      std::fprintf(stderr, "kestrum: %s\n", message.c_str());
      // Both outcomes print the build's own message; only a failure adds that the database is
      // unchanged.
      if (status == explorer::BuildStatus::FAILED) {
        std::fprintf(stderr, "kestrum: %s is left as it was before this run\n", options.explorer);
      }
      return 1;
  }
  return 1;
}

}  // namespace book
