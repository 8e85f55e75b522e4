// SPDX-License-Identifier: MIT
// Text that is not UTF-8: Latin-1 names compared with UTF-8 ones whatever the case of their
// letters, and UTF-16 decoded to UTF-8 in pieces of any size.
#include "book/input/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextEncoding, NamesMatchAcrossLatin1AndUtf8WhateverTheirCase) {
  struct Case {
    const char* value;  // a tag's value as a file holds it
    const char* typed;  // the name as typed, in UTF-8
    bool same;
  };
  const Case CASES[] = {
      {"S\xc4MISCH", "S\xc3\xa4misch", true},      // Latin-1 capitals, UTF-8 small letters
      {"S\xc3\xa4misch", "S\xc3\x84MISCH", true},  // both UTF-8
      {"Sämisch", "Samisch", false},               // an accent is a letter of its own
      {"\xc5\x81UKASZ", "\xc5\x82ukasz", true},    // Ł and ł, Latin Extended-A
      {"\xc5\xbd\xc3\x8d\xc5\xbdKA", "\xc5\xbe\xc3\xad\xc5\xbeka", true},  // Ž, Í
      {"\xd0\x9a\xd0\x90\xd0\xa0\xd0\x9f\xd0\x9e\xd0\x92",
       "\xd0\xba\xd0\xb0\xd1\x80\xd0\xbf\xd0\xbe\xd0\xb2", true},  // Cyrillic КАРПОВ
      {"Carlsen, M", "carlsen, m", true},
      {"Carlsen", "Carlsen, M", false},
      {"\xff", "\xc3\xbf", true},      // ÿ in Latin-1 and in UTF-8
      {"x\xd7y", "X\xc3\x97Y", true},  // × has no case
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(std::string(c.value) + " / " + c.typed);
    EXPECT_EQ(book::equals_folded(c.value, book::folded_utf8(c.typed)), c.same);
  }
  EXPECT_TRUE(book::is_utf8("S\xc3\xa4misch"));
  EXPECT_FALSE(book::is_utf8("S\xe4misch"));
  EXPECT_FALSE(book::is_utf8("\xc0\xaf"));  // an overlong '/'
  EXPECT_EQ(book::as_utf8("S\xe4misch"), "S\xc3\xa4misch");
  EXPECT_EQ(book::as_utf8("S\xc3\xa4misch"), "S\xc3\xa4misch");
}

TEST(TextEncoding, Utf16DecodesInPiecesOfAnySize) {
  // "[É 𝄞]" with its byte-order mark: a letter of two UTF-8 bytes and one of a surrogate pair.
  const std::string little("\xff\xfe[\0\xc9\0 \0\x34\xd8\x1e\xdd]\0", 14);
  const std::string big("\xfe\xff\0[\0\xc9\0 \xd8\x34\xdd\x1e\0]", 14);
  const std::string utf8 = "[\xc3\x89 \xf0\x9d\x84\x9e]";
  for (const std::string* text : {&little, &big}) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text->data());
    const int order = book::utf16_byte_order(bytes, text->size());
    ASSERT_NE(order, 0);
    for (size_t piece = 1; piece <= text->size(); ++piece) {
      SCOPED_TRACE(piece);
      book::Utf16Decoder decoder(order == 1);
      std::string out;
      for (size_t at = 0; at < text->size(); at += piece) {
        decoder.push(bytes + at, std::min(piece, text->size() - at), out);
      }
      decoder.finish(out);
      EXPECT_EQ(out, utf8);
    }
  }
  // A lone surrogate and a last odd byte become U+FFFD.
  book::Utf16Decoder decoder(true);
  std::string out;
  decoder.push(reinterpret_cast<const unsigned char*>("\x34\xd8x\0y"), 5, out);
  decoder.finish(out);
  EXPECT_EQ(out, "\xef\xbf\xbdx\xef\xbf\xbd");
}

}  // namespace
