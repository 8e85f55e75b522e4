// SPDX-License-Identifier: MIT
// bzip2 blocks: the magics found by their bits, a block made a stream of its own, and the start
// from which one decoder takes over in the middle of a stream.
#include "book/input/bzip2_blocks.h"

#include <bzlib.h>

#include <array>
#include <string>

namespace book::bzip2 {

namespace {

// Writes bits, the first highest in each byte.
class BitWriter {
 public:
  explicit BitWriter(std::vector<unsigned char>& out) : out_(out) {}
  void put(uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      acc_ = acc_ << 1 | unsigned(value >> i & 1);
      if (++held_ == 8) {
        out_.push_back(static_cast<unsigned char>(acc_));
        acc_ = 0;
        held_ = 0;
      }
    }
  }
  // Bits first_bit to first_bit + bits of data; whole bytes at a time.
  void put_bits(const unsigned char* data, size_t size, uint64_t first_bit, uint64_t bits) {
    uint64_t at = first_bit;
    while (bits >= 8 && held_ == 0) {
      const size_t byte = size_t(at / 8);
      const unsigned shift = unsigned(at % 8);
      unsigned value = unsigned(data[byte]) << shift;
      if (shift > 0 && byte + 1 < size) value |= data[byte + 1] >> (8 - shift);
      out_.push_back(static_cast<unsigned char>(value));
      at += 8;
      bits -= 8;
    }
    while (bits > 0) {
      const int count = int(std::min<uint64_t>(bits, 32));
      put(bits_at(data, size, at, count), count);
      at += uint64_t(count);
      bits -= uint64_t(count);
    }
  }
  // Fills the last byte with zero bits.
  void flush() {
    if (held_ > 0) put(0, 8 - held_);
  }
  bool aligned() const { return held_ == 0; }

 private:
  std::vector<unsigned char>& out_;
  unsigned acc_ = 0;
  int held_ = 0;
};

// The four bytes after the first of a magic's bytes when it begins at bit `shift` of that byte:
// the bytes that are the magic's bits whatever the shift.
constexpr uint32_t inner_bytes(uint64_t magic, unsigned shift) {
  return uint32_t(magic >> (8 + shift));
}

struct MagicTable {
  std::array<uint32_t, 16> inner{};         // by magic (block, end) and shift
  std::array<uint64_t, 1024> first_half{};  // bit w >> 16 of each inner value: a quick no
};

const MagicTable& magic_table() {
  static const MagicTable table = [] {
    MagicTable t;
    for (unsigned shift = 0; shift < 8; ++shift) {
      t.inner[shift] = inner_bytes(BLOCK_MAGIC, shift);
      t.inner[8 + shift] = inner_bytes(END_MAGIC, shift);
    }
    for (const uint32_t w : t.inner) t.first_half[w >> 22] |= uint64_t(1) << (w >> 16 & 63);
    return t;
  }();
  return table;
}

// bzip2's CRC: CRC-32 with its highest bit first.
const std::array<uint32_t, 256>& crc_table() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = c & 0x80000000u ? c << 1 ^ 0x04c11db7u : c << 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

uint32_t crc_step(uint32_t reg, unsigned char c) {
  return reg << 8 ^ crc_table()[(reg >> 24 ^ c) & 0xff];
}

// Appends four bytes to text so that its CRC becomes `crc`: the table's entries differ in their
// lowest byte, so the entries the four steps must add are read off the wanted register from its
// low end, and the bytes that reach them follow from the register before.
void force_crc(std::string& text, uint32_t crc) {
  const std::array<uint32_t, 256>& table = crc_table();
  std::array<unsigned char, 256> by_low{};
  for (unsigned i = 0; i < 256; ++i) by_low[table[i] & 0xff] = static_cast<unsigned char>(i);
  uint32_t reg = 0xffffffffu;
  for (const char c : text) reg = crc_step(reg, static_cast<unsigned char>(c));
  std::array<unsigned char, 4> index{};
  uint32_t wanted = ~crc;
  for (int j = 3; j >= 0; --j) {
    index[size_t(j)] = by_low[wanted & 0xff];
    wanted = (wanted ^ table[index[size_t(j)]]) >> 8;
  }
  for (const unsigned char i : index) {
    const auto c = static_cast<unsigned char>((reg >> 24) ^ i);
    text += static_cast<char>(c);
    reg = crc_step(reg, c);
  }
}

}  // namespace

uint64_t bits_at(const unsigned char* data, size_t size, uint64_t bit, int count) {
  const size_t first = size_t(bit / 8);
  uint64_t window = 0;
  for (size_t i = 0; i < 8; ++i) {
    window = window << 8 | (first + i < size ? data[first + i] : 0);
  }
  return (window << (bit % 8)) >> (64 - count);
}

uint64_t find_magic(const unsigned char* data, size_t size, uint64_t from) {
  if (size < 6) return NOT_FOUND;
  const MagicTable& table = magic_table();
  // A magic at bit 8 (j - 1) + shift has its inner bytes at j to j + 3.
  size_t j = std::max<size_t>(1, size_t(from / 8));
  if (j + 4 > size) return NOT_FOUND;
  uint32_t w = uint32_t(data[j]) << 16 | uint32_t(data[j + 1]) << 8 | data[j + 2];
  for (; j + 3 < size; ++j) {
    w = w << 8 | data[j + 3];
    if (!(table.first_half[w >> 22] >> (w >> 16 & 63) & 1)) continue;
    for (unsigned k = 0; k < 16; ++k) {
      if (w != table.inner[k]) continue;
      const uint64_t at = 8 * uint64_t(j - 1) + (k % 8);
      if (at < from || at + 48 > 8 * uint64_t(size)) continue;
      if (bits_at(data, size, at, 48) == (k < 8 ? BLOCK_MAGIC : END_MAGIC)) return at;
    }
  }
  return NOT_FOUND;
}

void block_as_stream(char level, const unsigned char* data, size_t size, uint64_t first_bit,
                     uint64_t bits, uint32_t block_crc, std::vector<unsigned char>& out) {
  out.assign({'B', 'Z', 'h', static_cast<unsigned char>(level)});
  out.reserve(4 + size_t(bits / 8) + 12);
  BitWriter writer(out);
  writer.put_bits(data, size, first_bit, bits);
  writer.put(END_MAGIC, 48);
  writer.put(block_crc, 32);
  writer.flush();
}

uint32_t text_crc(const unsigned char* text, size_t size) {
  uint32_t reg = 0xffffffffu;
  for (size_t i = 0; i < size; ++i) reg = crc_step(reg, text[i]);
  return ~reg;
}

bool resume_prefix(char level, uint32_t combined, const unsigned char* data, size_t size,
                   unsigned first_bit, std::vector<unsigned char>& prefix, size_t& text_size,
                   size_t& resume) {
  // Small texts made to have the CRC wanted, compressed until one's block ends at the bit of its
  // byte where the block to resume begins; the stream after it then keeps its byte boundaries.
  std::vector<char> packed(1024);
  for (int attempt = 0; attempt < 4096; ++attempt) {
    std::string text = "kestrum resumes here " + std::to_string(attempt) + "\n";
    force_crc(text, combined);
    auto packed_size = unsigned(packed.size());
    if (BZ2_bzBuffToBuffCompress(packed.data(), &packed_size, text.data(), unsigned(text.size()), 1,
                                 0, 0) != BZ_OK) {
      continue;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(packed.data());
    // The stream is "BZh1", the block, the end magic, its CRC and up to 7 bits of padding.
    for (unsigned pad = 0; pad < 8; ++pad) {
      const uint64_t end = 8 * uint64_t(packed_size) - pad - 80;
      if (bits_at(p, packed_size, end, 48) != END_MAGIC) continue;
      if (bits_at(p, packed_size, end + 48, 32) != combined || end % 8 != first_bit) break;
      prefix.assign({'B', 'Z', 'h', static_cast<unsigned char>(level)});
      BitWriter writer(prefix);
      writer.put_bits(p, packed_size, 32, end - 32);
      resume = first_bit == 0 ? 0 : 1;
      if (resume == 1)
        writer.put(bits_at(data, size, first_bit, int(8 - first_bit)), 8 - first_bit);
      if (!writer.aligned()) return false;
      text_size = text.size();
      return true;
    }
  }
  return false;
}

}  // namespace book::bzip2
