// Book build: the game loop and the end-of-input steps, written once for every caller.
#include "book/book_build.h"

#include <cassert>
#include <memory>

#include "book/parallel_reader.h"

namespace book {

// Games from either read_games overload end up in the one buffer_ behind sink_, on one thread
// through recorder_ or on several through a parallel reader. finish() comes after the last game
// and leaves the buffer summed, selected and pruned.
template <typename C>
BasicBookBuild<C>::BasicBookBuild(std::FILE* report, MergeListener* merges, GameListener* games,
                                  const ReaderKind& reader)
    : buffer_(report, merges),
      sink_(buffer_, counters_),
      recorder_(pos_, sink_),
      games_(games),
      reader_(reader) {}

template <typename C>
void BasicBookBuild<C>::read_games(InputSource& in) {
  const std::unique_ptr<GameTextReader> reader = reader_.make();
  reader->set_input(in);
  read_counted_games(*reader, recorder_, counters_, games_);
}

// Returns 0 once a parallel run succeeds, otherwise the reader's error; one thread reports the
// input's own.
template <typename C>
int BasicBookBuild<C>::read_games(int fd, int threads, uint32_t parallel_from) {
  assert(threads >= 1 && threads <= MAX_THREADS);
  // The parallel reader's workers help the merges that happen while they read.
  buffer_.set_sort_threads(threads, parallel_from, threads - 1);
  if (threads == 1) {
    InputSource in(fd);
    read_games(in);
    return in.error();
  }
  BasicParallelReader<C> reader(fd, threads, pos_, sink_, counters_, games_, reader_.make);
  reader.report_progress_to(progress_);
  return reader.run() ? 0 : reader.error();
}

template <typename C>
void BasicBookBuild<C>::finish() {
  // Selection compares neighbouring cells of equal key, so it needs the merged order. It only
  // zeroes weights; the last pruning removes those cells. That pruning raises highest_threshold(),
  // hence the copy taken first: after merges that pruned up to 3, merge_threshold_ stays 3 while
  // weights up to 5 go.
  buffer_.merge_cells();
  merge_threshold_ = buffer_.highest_threshold();
  buffer_.select_moves();
  buffer_.prune_cells(buffer_.highest_threshold() + 2);
}

template class BasicBookBuild<Cell>;
template class BasicBookBuild<PolyglotCell>;

}  // namespace book
