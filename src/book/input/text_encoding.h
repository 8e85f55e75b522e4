// SPDX-License-Identifier: MIT
// Text that is not UTF-8: UTF-16 files (told by their byte-order mark) decoded to UTF-8 as they
// are read, and tag values in Latin-1, which old files and some databases still write, read as
// the same names in UTF-8, with the case of their letters folded for comparing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace book {

// Whether text is valid UTF-8 (ASCII is).
bool is_utf8(std::string_view text);

// text as UTF-8: as it is when it is valid UTF-8, otherwise each byte taken as the Latin-1
// character of that code.
std::string as_utf8(std::string_view text);

// The lower case of code point c for the letters of Latin-1, Latin Extended-A (the accented
// letters of European names: Ä, Ł, Š, Ő), Greek and Cyrillic; every other code point as it is.
char32_t fold_case(char32_t c);

// text (UTF-8, or Latin-1 when it is not valid UTF-8) as UTF-8 with every letter folded.
std::string folded_utf8(std::string_view text);

// Whether value (a tag's text, UTF-8 or Latin-1) folds to folded, which folded_utf8 made:
// "SÄMISCH" in Latin-1 and "sämisch" in UTF-8 are the same. Allocates nothing.
bool equals_folded(const char* value, std::string_view folded);

// The byte-order mark of UTF-16 at the start of data: 1 for little-endian (FF FE), 2 for
// big-endian (FE FF), 0 for none. Requires: size >= 2 to tell.
int utf16_byte_order(const unsigned char* data, size_t size);

// Decodes UTF-16 pushed in pieces of any size into UTF-8, the byte-order mark dropped. A lone
// surrogate, or a last odd byte, becomes U+FFFD.
class Utf16Decoder {
 public:
  explicit Utf16Decoder(bool little_endian) : little_(little_endian) {}
  // Appends the UTF-8 of the code units that data completes to out.
  void push(const unsigned char* data, size_t size, std::string& out);
  // The end of the text: what is left becomes U+FFFD.
  void finish(std::string& out);

 private:
  void unit(uint16_t u, std::string& out);

  bool little_;
  bool at_start_ = true;  // the first unit, a byte-order mark, is dropped
  unsigned char odd_ = 0;
  bool has_odd_ = false;
  uint16_t high_ = 0;  // a high surrogate waiting for its low one, or 0
};

}  // namespace book
