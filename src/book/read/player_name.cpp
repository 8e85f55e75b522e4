// SPDX-License-Identifier: MIT
// Player names: folding by a table of the Latin letters with accents, matching word by word, and
// the nearest names kept by edit distance.
#include "book/read/player_name.h"

#include <algorithm>
#include <cstring>

#include "book/read/edit_distance.h"

namespace book {

namespace {

// The base letters of the accented Latin letters, U+00C0 to U+017F, by ranges of code points.
struct Fold {
  uint16_t first;
  uint16_t last;
  const char* letters;  // "" for a sign that only separates words (× ÷)
};
constexpr Fold LATIN_FOLDS[] = {
    {0xc0, 0xc5, "a"},   {0xc6, 0xc6, "ae"},   {0xc7, 0xc7, "c"},   {0xc8, 0xcb, "e"},
    {0xcc, 0xcf, "i"},   {0xd0, 0xd0, "d"},    {0xd1, 0xd1, "n"},   {0xd2, 0xd6, "o"},
    {0xd7, 0xd7, ""},    {0xd8, 0xd8, "o"},    {0xd9, 0xdc, "u"},   {0xdd, 0xdd, "y"},
    {0xde, 0xde, "th"},  {0xdf, 0xdf, "ss"},   {0xe0, 0xe5, "a"},   {0xe6, 0xe6, "ae"},
    {0xe7, 0xe7, "c"},   {0xe8, 0xeb, "e"},    {0xec, 0xef, "i"},   {0xf0, 0xf0, "d"},
    {0xf1, 0xf1, "n"},   {0xf2, 0xf6, "o"},    {0xf7, 0xf7, ""},    {0xf8, 0xf8, "o"},
    {0xf9, 0xfc, "u"},   {0xfd, 0xfd, "y"},    {0xfe, 0xfe, "th"},  {0xff, 0xff, "y"},
    {0x100, 0x105, "a"}, {0x106, 0x10d, "c"},  {0x10e, 0x111, "d"}, {0x112, 0x11b, "e"},
    {0x11c, 0x123, "g"}, {0x124, 0x127, "h"},  {0x128, 0x131, "i"}, {0x132, 0x133, "ij"},
    {0x134, 0x135, "j"}, {0x136, 0x138, "k"},  {0x139, 0x142, "l"}, {0x143, 0x14b, "n"},
    {0x14c, 0x151, "o"}, {0x152, 0x153, "oe"}, {0x154, 0x159, "r"}, {0x15a, 0x161, "s"},
    {0x162, 0x167, "t"}, {0x168, 0x173, "u"},  {0x174, 0x175, "w"}, {0x176, 0x178, "y"},
    {0x179, 0x17e, "z"}, {0x17f, 0x17f, "s"},
};

bool is_continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// The code point at p (of at most n bytes) and its length in bytes: a UTF-8 sequence when it is
// one, else the byte alone as a Latin-1 letter.
uint32_t next_code_point(const unsigned char* p, size_t n, int& length) {
  const unsigned char c = p[0];
  int more = c >= 0xf0 && c < 0xf5 ? 3 : c >= 0xe0 ? 2 : c >= 0xc2 ? 1 : 0;
  if (c < 0x80 || more == 0 || size_t(more) >= n) {
    length = 1;
    return c;
  }
  uint32_t code = c & (0x3f >> more);
  for (int i = 1; i <= more; ++i) {
    if (!is_continuation(p[i])) {
      length = 1;
      return c;
    }
    code = code << 6 | (p[i] & 0x3f);
  }
  // Overlong forms and surrogates are no UTF-8: the first byte is Latin-1.
  if ((more == 2 && (code < 0x800 || (code >= 0xd800 && code < 0xe000))) ||
      (more == 3 && (code < 0x10000 || code > 0x10ffff))) {
    length = 1;
    return c;
  }
  length = more + 1;
  return code;
}

// Appends the UTF-8 bytes of code to out.
int utf8_bytes(uint32_t code, char* out) {
  if (code < 0x800) {
    out[0] = char(0xc0 | code >> 6);
    out[1] = char(0x80 | (code & 0x3f));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = char(0xe0 | code >> 12);
    out[1] = char(0x80 | (code >> 6 & 0x3f));
    out[2] = char(0x80 | (code & 0x3f));
    return 3;
  }
  out[0] = char(0xf0 | code >> 18);
  out[1] = char(0x80 | (code >> 12 & 0x3f));
  out[2] = char(0x80 | (code >> 6 & 0x3f));
  out[3] = char(0x80 | (code & 0x3f));
  return 4;
}

// Whether a code point beyond the Latin letters only separates words: Latin-1's signs and
// spaces, and the general punctuation (dashes, curly quotes, spaces).
bool is_separator(uint32_t code) {
  return (code >= 0x80 && code < 0xc0) || (code >= 0x2000 && code < 0x2070) || code == 0x3000;
}

}  // namespace

FoldedName::FoldedName(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = std::min(text.size(), size_t(MAX_BYTES / 2));
  char letters[8];
  while (n > 0) {
    int length = 1;
    const uint32_t code = next_code_point(p, n, length);
    p += length;
    n -= size_t(length);
    if ((code >= 'a' && code <= 'z') || (code >= '0' && code <= '9')) {
      letters[0] = char(code);
      letters[1] = '\0';
      add_letters(letters);
    } else if (code >= 'A' && code <= 'Z') {
      letters[0] = char(code - 'A' + 'a');
      letters[1] = '\0';
      add_letters(letters);
    } else if (code == ',') {
      end_word();
      if (surname_words_ == 0) surname_words_ = words_;
    } else if (code < 0x80 || is_separator(code)) {
      end_word();
    } else if (code < 0x180) {
      const Fold* fold = std::find_if(std::begin(LATIN_FOLDS), std::end(LATIN_FOLDS),
                                      [code](const Fold& f) { return code <= f.last; });
      if (fold->letters[0] == '\0') {
        end_word();
      } else {
        add_letters(fold->letters);
      }
    } else {
      // Another script's letter, as it is; Cyrillic capitals made small.
      uint32_t small = code;
      if (code >= 0x410 && code < 0x430) small = code + 0x20;
      if (code >= 0x400 && code < 0x410) small = code + 0x50;
      letters[utf8_bytes(small, letters)] = '\0';
      add_letters(letters);
    }
  }
  end_word();
}

void FoldedName::add_letters(const char* letters) {
  const int n = int(std::strlen(letters));
  if (!in_word_) {
    if (words_ == MAX_WORDS) return;
    start_[words_] = length_;
    in_word_ = true;
  }
  // Room for the letters and the space after the word.
  if (length_ + n + 1 > MAX_BYTES) return;
  std::memcpy(text_ + length_, letters, size_t(n));
  length_ += n;
}

void FoldedName::end_word() {
  if (!in_word_) return;
  in_word_ = false;
  text_[length_++] = ' ';
  ++words_;
  start_[words_] = length_;
}

namespace {

// The words [first, first + count) of name joined by spaces.
std::string_view words_of(const FoldedName& name, int first, int count) {
  if (count <= 0) return {};
  const std::string_view all = name.joined();
  const size_t from = size_t(name.word(first).data() - all.data());
  const std::string_view last = name.word(first + count - 1);
  return all.substr(from, size_t(last.data() + last.size() - all.data()) - from);
}

// Whether word a stands for b: the same, or a single letter with which b begins.
bool stands_for(std::string_view a, std::string_view b) {
  return a == b || (a.size() == 1 && !b.empty() && b[0] == a[0]);
}

// Whether the words of a and b pair off, each with one of the other that it equals or whose
// initial it is: exact pairs first, then initials.
bool same_words(const FoldedName& a, const FoldedName& b) {
  const int n = a.word_count();
  if (n == 0 || n != b.word_count()) return false;
  bool used[FoldedName::MAX_WORDS] = {};
  bool paired[FoldedName::MAX_WORDS] = {};
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n && !paired[i]; ++j) {
      if (!used[j] && a.word(i) == b.word(j)) used[j] = paired[i] = true;
    }
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n && !paired[i]; ++j) {
      if (!used[j] && (stands_for(a.word(i), b.word(j)) || stands_for(b.word(j), a.word(i)))) {
        used[j] = paired[i] = true;
      }
    }
    if (!paired[i]) return false;
  }
  return true;
}

// Whether a and b are the same letters, the spaces between words left out: "vanwely" and
// "van wely".
bool same_ignoring_spaces(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  for (;;) {
    while (i < a.size() && a[i] == ' ') ++i;
    while (j < b.size() && b[j] == ' ') ++j;
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
    if (a[i++] != b[j++]) return false;
  }
}

}  // namespace

bool player_name_matches(const FoldedName& wanted, const FoldedName& tag) {
  if (wanted.word_count() == 0 || tag.word_count() == 0) return false;
  const std::string_view typed = wanted.joined();
  if (same_words(wanted, tag) || same_ignoring_spaces(typed, tag.joined())) return true;
  // The surname alone: before the comma of "Surname, Given", else the last word of "Given Surname".
  const std::string_view surname = tag.surname_words() > 0 ? words_of(tag, 0, tag.surname_words())
                                                           : tag.word(tag.word_count() - 1);
  return same_ignoring_spaces(typed, surname);
}

NearestNames::NearestNames(const std::string& wanted)
    : wanted_(wanted), limit_(std::clamp(int(wanted_.joined().size()) / 3, 1, 3)) {}

void NearestNames::consider(const FoldedName& name, const char* as_written) {
  if (any_matched() || name.word_count() == 0) return;
  const std::string_view typed = wanted_.joined();
  const int limit = limit_;
  int d = edit_distance(typed, name.joined(), limit);
  const int surname = name.surname_words();
  if (surname > 0) d = std::min(d, edit_distance(typed, words_of(name, 0, surname), limit));
  if (wanted_.word_count() == 1) {
    d = std::min(d, edit_distance(typed, name.word(0), limit));
    d = std::min(d, edit_distance(typed, name.word(name.word_count() - 1), limit));
  }
  if (d > limit) return;
  const std::string_view folded = name.joined();
  const std::lock_guard<std::mutex> lock(mutex_);
  // Kept in the order of their folded names, so that a name met again is found by bisection.
  const auto at = std::lower_bound(
      names_.begin(), names_.end(), folded,
      [](const Name& kept, std::string_view key) { return std::string_view(kept.folded) < key; });
  if (at != names_.end() && at->folded == folded) {
    ++at->games;
    return;
  }
  // Every name within the limit, so that the threads' order of meeting them changes nothing;
  // a collection with more than ROOM such names (a limit of 3 edits on a short name) keeps the
  // first ROOM met.
  constexpr size_t ROOM = 1024;
  if (names_.size() < ROOM) names_.insert(at, Name{as_written, std::string(folded), d, 1});
}

std::vector<NearestNames::Name> NearestNames::nearest() const {
  std::vector<Name> names;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    names = names_;
  }
  std::sort(names.begin(), names.end(), [](const Name& a, const Name& b) {
    if (a.distance != b.distance) return a.distance < b.distance;
    if (a.games != b.games) return a.games > b.games;
    return a.written < b.written;
  });
  if (names.size() > size_t(KEPT)) names.resize(KEPT);
  return names;
}

}  // namespace book
