// SPDX-License-Identifier: MIT
// Fuzz target: random bytes behind each compressed format's magic number through the decoder of
// compressed input, pushed whole and in small pieces, on one thread and on several, which must
// agree: in the text, and for a bzip2 stream's failure in its reason and offset too.
#include <cstdint>
#include <cstring>
#include <string>

#include "book/input/decompress.h"
#include "fuzz_checks.h"

namespace {

// The magic numbers, chosen by the input's first byte; its second sets the size of the pieces.
const char* const MAGICS[] = {"\x1f\x8b\x08", "BZh9", "\3757zXZ", "\x28\xb5\x2f\xfd"};
const size_t MAGIC_LENGTHS[] = {3, 4, 6, 4};

// Decoded text beyond this is not looked at: a small input may decode to gigabytes.
constexpr size_t OUTPUT_LIMIT = size_t(4) << 20;

struct Outcome {
  bool ok;
  bool stopped;
  std::string text;
  std::string reason;
  uint64_t offset;
};

Outcome decode(const std::string& data, size_t piece, int threads = 1) {
  Outcome o{false, false, "", "", 0};
  book::StreamDecoder decoder(
      [&](const unsigned char* p, size_t n) {
        o.text.append(reinterpret_cast<const char*>(p), n);
        return o.text.size() < OUTPUT_LIMIT;
      },
      threads);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  bool ok = true;
  for (size_t at = 0; ok && at < data.size(); at += piece) {
    ok = decoder.push(bytes + at, std::min(piece, data.size() - at));
  }
  o.ok = ok && decoder.finish();
  o.stopped = decoder.stopped();
  o.reason = decoder.reason();
  o.offset = decoder.offset();
  // A failure names a reason and a place within the data.
  fuzz::check(o.ok || !decoder.reason().empty());
  fuzz::check(o.ok || decoder.offset() <= data.size());
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t format = data[0] % 4;
  const size_t piece = 1 + data[1] % 64;
  std::string stream(MAGICS[format], MAGIC_LENGTHS[format]);
  stream.append(reinterpret_cast<const char*>(data + 2), size - 2);
  fuzz::check(book::detect_compression(reinterpret_cast<const unsigned char*>(stream.data()),
                                       stream.size()) != book::Compression::NONE ||
              stream.size() < 6);
  const Outcome whole = decode(stream, stream.size());
  const Outcome pieces = decode(stream, piece);
  // Frames cut out and decoded on threads give what one thread gives.
  const Outcome threads = decode(stream, piece, 3);
  if (whole.stopped || pieces.stopped || threads.stopped) return 0;
  fuzz::check(whole.ok == pieces.ok);
  fuzz::check(whole.ok == threads.ok);
  if (whole.ok) fuzz::check(whole.text == pieces.text && whole.text == threads.text);
  // bzip2's blocks decoded apart, then one decoder from the last good block at any doubt, fail
  // where one thread fails, for the same reason, with the same text before. (zstd's text before
  // a failure depends on the sizes pushed, whole pieces or not.)
  if (format == 1 && !pieces.ok) {
    fuzz::check(pieces.text == threads.text && pieces.reason == threads.reason &&
                pieces.offset == threads.offset);
  }
  return 0;
}
