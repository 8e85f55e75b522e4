// SPDX-License-Identifier: MIT
// The blocks of a bzip2 stream, told apart so that each can be decoded on a thread of its own.
// A stream is "BZh" and a level digit, then blocks, each beginning with a 48-bit magic number
// and the CRC of its text, then a 48-bit end magic and the CRC of the whole stream, padded to a
// byte. Blocks are independent but begin at any bit, not at a byte: a block is decoded by
// libbz2 as a stream of its own, its bits shifted behind a header of its own and closed by an
// end whose CRC is the block's. The magics are found by their bits alone, so one may be false
// (the same 48 bits inside a block): its pieces then fail, and the decoder goes back to one
// decoder from the last block known good (resume_prefix).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace book::bzip2 {

constexpr uint64_t BLOCK_MAGIC = 0x314159265359;  // the digits of pi
constexpr uint64_t END_MAGIC = 0x177245385090;    // the digits of the square root of pi
constexpr uint64_t NOT_FOUND = UINT64_MAX;

// count bits (at most 56) of data from bit `bit` (bit 0 is data[0]'s highest), the first of them
// highest in the result; bits past size read as zero.
uint64_t bits_at(const unsigned char* data, size_t size, uint64_t bit, int count);

// The first bit at or after `from` where a block magic or the end magic begins with all its 48
// bits within data; NOT_FOUND when there is none.
uint64_t find_magic(const unsigned char* data, size_t size, uint64_t from);

// The stream's CRC after a block whose CRC is block_crc, from the CRC before it.
inline uint32_t fold_crc(uint32_t combined, uint32_t block_crc) {
  return (combined << 1 | combined >> 31) ^ block_crc;
}

// The block of `bits` bits from bit first_bit of data (its magic first) as a stream of its own
// at level '1' to '9', whose end holds block_crc, the CRC stored in the block. Replaces out.
void block_as_stream(char level, const unsigned char* data, size_t size, uint64_t first_bit,
                     uint64_t bits, uint32_t block_crc, std::vector<unsigned char>& out);

// The start of a stream from which libbz2, fed then the stream's own bytes from byte `resume`
// of data on, decodes as one decoder of the whole stream does from the block that begins at bit
// first_bit of data (0 to 7), with the stream's CRC `combined` of the blocks before it: the
// header, a small block of known text (text_size bytes, its CRC `combined`, its bits as many as
// to put first_bit at the same place in its byte), and the block's first bits up to the next
// byte. The byte offsets then differ by a constant: byte i of the stream is byte
// i + (resume - prefix.size()) of the prefix and what follows. Returns false when no such
// small block was found (not seen: about one text in eight fits).
bool resume_prefix(char level, uint32_t combined, const unsigned char* data, size_t size,
                   unsigned first_bit, std::vector<unsigned char>& prefix, size_t& text_size,
                   size_t& resume);

// libbz2's CRC of text.
uint32_t text_crc(const unsigned char* text, size_t size);

}  // namespace book::bzip2
