// SPDX-License-Identifier: MIT
// UTF-8 checks, Latin-1 read as UTF-8, case folding of letters, and the UTF-16 decoder.
#include "book/input/text_encoding.h"

namespace book {

namespace {

constexpr char32_t REPLACEMENT = 0xfffd;

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xc0 | (c >> 6));
    out += char(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += char(0xe0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3f));
    out += char(0x80 | (c & 0x3f));
  } else {
    out += char(0xf0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3f));
    out += char(0x80 | ((c >> 6) & 0x3f));
    out += char(0x80 | (c & 0x3f));
  }
}

// The length of the valid UTF-8 sequence at p (before end) and its code point, or 0.
size_t utf8_sequence(const unsigned char* p, const unsigned char* end, char32_t& c) {
  const unsigned char b = p[0];
  size_t n;
  char32_t least;
  if (b < 0x80) {
    c = b;
    return 1;
  } else if ((b & 0xe0) == 0xc0) {
    n = 2, c = b & 0x1f, least = 0x80;
  } else if ((b & 0xf0) == 0xe0) {
    n = 3, c = b & 0x0f, least = 0x800;
  } else if ((b & 0xf8) == 0xf0) {
    n = 4, c = b & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (size_t(end - p) < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xc0) != 0x80) return 0;
    c = c << 6 | (p[i] & 0x3f);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
  if (c < least || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff) return 0;
  return n;
}

// The next code point of [p, end), as UTF-8 or as Latin-1; advances p.
char32_t next_code_point(const unsigned char*& p, const unsigned char* end, bool utf8) {
  if (!utf8) return *p++;
  char32_t c = 0;
  p += utf8_sequence(p, end, c);
  return c;
}

}  // namespace

bool is_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    char32_t c;
    const size_t n = utf8_sequence(p, end, c);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

std::string as_utf8(std::string_view text) {
  if (is_utf8(text)) return std::string(text);
  std::string out;
  for (const char c : text) append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

char32_t fold_case(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0xc0) return c;
  // Latin-1: À to Þ, but for the multiplication sign.
  if (c <= 0xde) return c == 0xd7 ? c : c + 32;
  if (c >= 0x100 && c <= 0x17f) {
    // Latin Extended-A: pairs of capital and small letter, the capital first, but for the runs
    // Ĺ to ň and Ź to ž, whose capitals stand at odd codes, and Ÿ, whose small letter is ÿ.
    if (c == 0x178) return 0xff;
    const bool odd_capitals = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e);
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17f) return c;
    return odd_capitals ? (c % 2 == 1 ? c + 1 : c) : (c % 2 == 0 ? c + 1 : c);
  }
  // Greek capitals Α to Ω (U+03A2 is unassigned), Cyrillic Ѐ to Я.
  if (c >= 0x391 && c <= 0x3a9 && c != 0x3a2) return c + 32;
  if (c >= 0x400 && c <= 0x40f) return c + 80;
  if (c >= 0x410 && c <= 0x42f) return c + 32;
  return c;
}

std::string folded_utf8(std::string_view text) {
  const bool utf8 = is_utf8(text);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  std::string out;
  while (p < end) append_utf8(out, fold_case(next_code_point(p, end, utf8)));
  return out;
}

bool equals_folded(const char* value, std::string_view folded) {
  const std::string_view text(value);
  const bool utf8 = is_utf8(text);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  size_t at = 0;
  while (p < end) {
    // Each code point folded and encoded in a few bytes of its own, compared as it comes.
    const char32_t c = fold_case(next_code_point(p, end, utf8));
    char bytes[4];
    size_t n;
    if (c < 0x80) {
      bytes[0] = char(c), n = 1;
    } else if (c < 0x800) {
      bytes[0] = char(0xc0 | (c >> 6)), bytes[1] = char(0x80 | (c & 0x3f)), n = 2;
    } else if (c < 0x10000) {
      bytes[0] = char(0xe0 | (c >> 12)), bytes[1] = char(0x80 | ((c >> 6) & 0x3f));
      bytes[2] = char(0x80 | (c & 0x3f)), n = 3;
    } else {
      bytes[0] = char(0xf0 | (c >> 18)), bytes[1] = char(0x80 | ((c >> 12) & 0x3f));
      bytes[2] = char(0x80 | ((c >> 6) & 0x3f)), bytes[3] = char(0x80 | (c & 0x3f)), n = 4;
    }
    if (folded.size() - at < n || folded.compare(at, n, bytes, n) != 0) return false;
    at += n;
  }
  return at == folded.size();
}

int utf16_byte_order(const unsigned char* data, size_t size) {
  if (size < 2) return 0;
  if (data[0] == 0xff && data[1] == 0xfe) return 1;
  if (data[0] == 0xfe && data[1] == 0xff) return 2;
  return 0;
}

void Utf16Decoder::unit(uint16_t u, std::string& out) {
  if (at_start_) {
    at_start_ = false;
    if (u == 0xfeff) return;
  }
  if (high_ != 0) {
    if (u >= 0xdc00 && u <= 0xdfff) {
      append_utf8(out, 0x10000 + (char32_t(high_ - 0xd800) << 10) + (u - 0xdc00));
      high_ = 0;
      return;
    }
    append_utf8(out, REPLACEMENT);
    high_ = 0;
  }
  if (u >= 0xd800 && u <= 0xdbff) {
    high_ = u;
  } else if (u >= 0xdc00 && u <= 0xdfff) {
    append_utf8(out, REPLACEMENT);
  } else {
    append_utf8(out, u);
  }
}

void Utf16Decoder::push(const unsigned char* data, size_t size, std::string& out) {
  size_t i = 0;
  if (has_odd_ && size > 0) {
    unit(little_ ? uint16_t(odd_ | data[0] << 8) : uint16_t(odd_ << 8 | data[0]), out);
    has_odd_ = false;
    i = 1;
  }
  for (; i + 1 < size; i += 2) {
    unit(little_ ? uint16_t(data[i] | data[i + 1] << 8) : uint16_t(data[i] << 8 | data[i + 1]),
         out);
  }
  if (i < size) {
    odd_ = data[i];
    has_odd_ = true;
  }
}

void Utf16Decoder::finish(std::string& out) {
  if (high_ != 0 || has_odd_) append_utf8(out, REPLACEMENT);
  high_ = 0;
  has_odd_ = false;
}

}  // namespace book
