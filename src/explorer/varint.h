// SPDX-License-Identifier: MIT
// Varints: unsigned numbers in 7-bit groups, low group first, the top bit set on every byte but
// the last, as the database's values store their counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace explorer {

inline void put_varint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(char(value | 0x80));
    value >>= 7;
  }
  out.push_back(char(value));
}

// Reads a varint at in[at, size), advancing at. Returns false when the bytes end first, the
// number runs past 64 bits, or it is written with more bytes than it needs.
inline bool get_varint(const char* in, size_t size, size_t& at, uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (at >= size) return false;
    const uint8_t byte = uint8_t(in[at++]);
    if (shift == 63 && byte > 1) return false;
    value |= uint64_t(byte & 0x7f) << shift;
    // A last byte of 0 after others is a number written longer than it is: put_varint writes
    // none, so bytes that read back are the bytes written.
    if ((byte & 0x80) == 0) return byte != 0 || shift == 0;
  }
  return false;
}

}  // namespace explorer
