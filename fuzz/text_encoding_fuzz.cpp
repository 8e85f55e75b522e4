// SPDX-License-Identifier: MIT
// Fuzz target: random bytes as UTF-16 of either byte order through the decoder, pushed whole and
// in small pieces, which must agree and give valid UTF-8; and as tag values, Latin-1 or UTF-8,
// folded and compared with themselves.
#include <cstdint>
#include <string>

#include "book/input/text_encoding.h"
#include "fuzz_checks.h"

namespace {

std::string decoded(const uint8_t* data, size_t size, bool little, size_t piece) {
  book::Utf16Decoder decoder(little);
  std::string out;
  for (size_t at = 0; at < size; at += piece)
    decoder.push(data + at, std::min(piece, size - at), out);
  decoder.finish(out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool little = data[0] & 1;
  const size_t piece = 1 + data[0] / 2 % 16;
  const std::string whole = decoded(data + 1, size - 1, little, size);
  fuzz::check(whole == decoded(data + 1, size - 1, little, piece));
  fuzz::check(book::is_utf8(whole));
  // A value folds to what it is compared with, whatever its encoding.
  const std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
  if (value.find('\0') == std::string::npos) {
    const std::string folded = book::folded_utf8(value);
    fuzz::check(book::is_utf8(folded));
    fuzz::check(book::equals_folded(value.c_str(), folded));
    fuzz::check(book::equals_folded(book::as_utf8(value).c_str(), folded));
  }
  return 0;
}
