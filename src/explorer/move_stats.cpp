// SPDX-License-Identifier: MIT
// Move statistics: their sum and their bytes.
#include "explorer/move_stats.h"

#include <algorithm>

#include "explorer/varint.h"

namespace explorer {

namespace {

bool stronger(const GameRef& a, const GameRef& b) {
  // The lower id wins between equal ratings, so the order of the list does not depend on which
  // side of a merge a game came from.
  if (a.rating != b.rating) return a.rating > b.rating;
  return a.id < b.id;
}
bool later(const GameRef& a, const GameRef& b) { return a.id > b.id; }

// Merges two lists sorted by before into out (room for `room`), dropping repeated ids.
template <typename Before>
uint8_t merge_lists(const GameRef* a, int na, const GameRef* b, int nb, GameRef* out, int room,
                    Before before) {
  // One size serves both kinds of list: it has room for two full lists of top games and two of
  // recent games together.
  GameRef all[2 * TOP_GAMES + 2 * RECENT_GAMES];
  int n = 0;
  for (int i = 0; i < na; ++i) all[n++] = a[i];
  for (int i = 0; i < nb; ++i) all[n++] = b[i];
  std::sort(all, all + n, before);
  int kept = 0;
  for (int i = 0; i < n && kept < room; ++i) {
    // Only neighbours are compared, so a game present in both lists must carry the same rating in
    // each to be sorted side by side and dropped once.
    if (i > 0 && all[i].id == all[i - 1].id) continue;
    out[kept++] = all[i];
  }
  return uint8_t(kept);
}

}  // namespace

MoveStats stats_of_game(uint64_t id, int ply, Result r, int mover_rating, int opponent_rating) {
  MoveStats s;
  switch (r) {
    case WHITE_WINS: s.white = 1; break;
    case DRAW: s.draws = 1; break;
    case BLACK_WINS: s.black = 1; break;
    case UNFINISHED: s.unfinished = 1; break;
  }
  // Ratings count only as a pair. With one missing, both sums stay 0 and the reference below gets
  // rating 0, so the two sums always cover the same games.
  if (mover_rating > 0 && opponent_rating > 0) {
    s.mover_rating_sum = uint64_t(mover_rating);
    s.opponent_rating_sum = uint64_t(opponent_rating);
  }
  // Game and ply are packed into one number so that add() can find the earliest with a plain
  // minimum: the lower id wins, then the lower ply. Game 5 at ply 12 gives 5 * 1024 + 12 = 5132.
  // The ply must stay below 1024 or it would spill into the id. An unfinished game leaves first at
  // its default.
  if (r != UNFINISHED) s.first = id * 1024 + uint64_t(ply);
  const GameRef ref{
      id,
      uint16_t(mover_rating > 0 && opponent_rating > 0 ? (mover_rating + opponent_rating) / 2 : 0)};
  s.top[0] = ref;
  s.recent[0] = ref;
  s.top_count = 1;
  s.recent_count = 1;
  return s;
}

void add(MoveStats& a, const MoveStats& b) {
  a.white += b.white;
  a.draws += b.draws;
  a.black += b.black;
  a.unfinished += b.unfinished;
  a.mover_rating_sum += b.mover_rating_sum;
  a.opponent_rating_sum += b.opponent_rating_sum;
  a.first = std::min(a.first, b.first);
  // The lists are merged apart from a, then copied back over cleared arrays, so slots past the new
  // counts hold an empty GameRef.
  GameRef top[TOP_GAMES];
  GameRef recent[RECENT_GAMES];
  const uint8_t top_count =
      merge_lists(a.top, a.top_count, b.top, b.top_count, top, TOP_GAMES, stronger);
  const uint8_t recent_count =
      merge_lists(a.recent, a.recent_count, b.recent, b.recent_count, recent, RECENT_GAMES, later);
  std::fill(a.top, a.top + TOP_GAMES, GameRef{});
  std::fill(a.recent, a.recent + RECENT_GAMES, GameRef{});
  std::copy(top, top + top_count, a.top);
  std::copy(recent, recent + recent_count, a.recent);
  a.top_count = top_count;
  a.recent_count = recent_count;
}

namespace {

// One above the largest result that fits the two bits of a head, so it cannot be mistaken for a
// result.
constexpr uint8_t MANY_GAMES = 4;
// A record of one game begins with a varint of its ply, result and whether it is rated, plus 1:
// so that 0 says a record of many games follows.
constexpr uint64_t single_head(uint64_t ply, uint8_t result, bool rated) {
  // A rated game with result 1 at ply 12 gives (96 | 2 | 1) + 1 = 100. decode_stats takes the 1
  // off and reads ply 12, result 1 and rated from 99.
  return (ply << 3 | uint64_t(result) << 1 | (rated ? 1 : 0)) + 1;
}

// The result of the single game that s holds, or MANY_GAMES when s is no single game's.
uint8_t single_result(const MoveStats& s) {
  // The short form is allowed only when stats_of_game can rebuild every field from id, ply, result
  // and the two ratings. Each test here and below rules out statistics that would come back
  // changed; those take the long form.
  if (s.games() != 1 || s.top_count != 1 || s.recent_count != 1 || !(s.top[0] == s.recent[0])) {
    return MANY_GAMES;
  }
  const Result r = s.white ? WHITE_WINS : s.draws ? DRAW : s.black ? BLACK_WINS : UNFINISHED;
  const uint64_t id = s.top[0].id;
  const bool rated = s.mover_rating_sum > 0 && s.opponent_rating_sum > 0;
  if (!rated && (s.mover_rating_sum | s.opponent_rating_sum) != 0) return MANY_GAMES;
  if (s.mover_rating_sum > UINT16_MAX || s.opponent_rating_sum > UINT16_MAX) return MANY_GAMES;
  const uint64_t rating = rated ? (s.mover_rating_sum + s.opponent_rating_sum) / 2 : 0;
  // The id limit is the largest for which id * 1024 + 1023 fits 64 bits, and decode_stats applies
  // the same one.
  if (s.top[0].rating != rating || id > (UINT64_MAX >> 10)) return MANY_GAMES;
  if (r == UNFINISHED ? s.first != NO_FIRST : s.first / 1024 != id) return MANY_GAMES;
  return uint8_t(r);
}

}  // namespace

void encode_stats(const MoveStats& s, std::string& out) {
  const uint8_t single = single_result(s);
  if (single != MANY_GAMES) {
    // One sum is enough to test, since single_result turned away records with only one of them
    // set.
    const bool rated = s.mover_rating_sum > 0;
    // An unfinished game has no first to take the ply from, so 0 is written, and decode_stats
    // refuses any other ply for it.
    put_varint(out, single_head(single == UNFINISHED ? 0 : s.first % 1024, single, rated));
    put_varint(out, s.top[0].id);
    if (rated) {
      put_varint(out, s.mover_rating_sum);
      put_varint(out, s.opponent_rating_sum);
    }
    return;
  }
  out.push_back(0);
  put_varint(out, s.white);
  put_varint(out, s.draws);
  put_varint(out, s.black);
  put_varint(out, s.unfinished);
  put_varint(out, s.mover_rating_sum);
  put_varint(out, s.opponent_rating_sum);
  // Stored one higher, so that 0 is free to mean that no finished game has been counted.
  put_varint(out, s.first == NO_FIRST ? 0 : s.first + 1);
  put_varint(out, s.top_count);
  for (int i = 0; i < s.top_count; ++i) {
    put_varint(out, s.top[i].id);
    put_varint(out, s.top[i].rating);
  }
  put_varint(out, s.recent_count);
  for (int i = 0; i < s.recent_count; ++i) {
    put_varint(out, s.recent[i].id);
    put_varint(out, s.recent[i].rating);
  }
}

bool decode_stats(const char* bytes, size_t size, MoveStats& s) {
  // s is overwritten even when decoding fails, and may then be partly filled; callers must not use
  // it after false.
  s = MoveStats{};
  if (size == 0) return false;
  size_t at = 0;
  uint64_t head;
  if (!get_varint(bytes, size, at, head)) return false;
  if (head != 0) {
    const uint64_t ply = (head - 1) >> 3;
    const uint8_t form = uint8_t((head - 1) >> 1 & 3);
    const bool rated = ((head - 1) & 1) != 0;
    uint64_t id, mover = 0, opponent = 0;
    // The reads run left to right and stop at the first failure. Ratings are read only when the
    // head says rated, and then neither may be 0. The limits match those of single_result, and
    // bytes left over are refused.
    if (!get_varint(bytes, size, at, id) ||
        (rated && (!get_varint(bytes, size, at, mover) || !get_varint(bytes, size, at, opponent) ||
                   mover == 0 || opponent == 0)) ||
        at != size || ply >= 1024 || id > (UINT64_MAX >> 10) || mover > UINT16_MAX ||
        opponent > UINT16_MAX || (form == UNFINISHED && ply != 0)) {
      return false;
    }
    s = stats_of_game(id, int(ply), Result(form), int(mover), int(opponent));
    return true;
  }
  // The seven numbers that encode_stats writes first, then the count of top games.
  uint64_t v[8];
  for (uint64_t& x : v) {
    if (!get_varint(bytes, size, at, x)) return false;
  }
  s.white = v[0];
  s.draws = v[1];
  s.black = v[2];
  s.unfinished = v[3];
  s.mover_rating_sum = v[4];
  s.opponent_rating_sum = v[5];
  s.first = v[6] == 0 ? NO_FIRST : v[6] - 1;
  // Checked before the count is narrowed to a byte and used as a loop bound, so damaged bytes
  // cannot write past the array.
  if (v[7] > TOP_GAMES) return false;
  s.top_count = uint8_t(v[7]);
  for (int i = 0; i < s.top_count; ++i) {
    // Read at full width first, so a rating above 65535 is refused instead of being cut to 16
    // bits.
    uint64_t rating;
    if (!get_varint(bytes, size, at, s.top[i].id) || !get_varint(bytes, size, at, rating) ||
        rating > UINT16_MAX) {
      return false;
    }
    s.top[i].rating = uint16_t(rating);
  }
  uint64_t recent;
  if (!get_varint(bytes, size, at, recent) || recent > RECENT_GAMES) return false;
  s.recent_count = uint8_t(recent);
  for (int i = 0; i < s.recent_count; ++i) {
    uint64_t rating;
    if (!get_varint(bytes, size, at, s.recent[i].id) || !get_varint(bytes, size, at, rating) ||
        rating > UINT16_MAX) {
      return false;
    }
    s.recent[i].rating = uint16_t(rating);
  }
  return at == size;
}

}  // namespace explorer
