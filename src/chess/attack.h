// Step tables shared by the attack test, the pin table and the move generator.
#pragma once

#include <array>
#include <cstdint>

namespace chess {

// Orthogonal steps at indexes 0-3, diagonal steps at 4-7; also the king's steps.
constexpr std::array<int16_t, 8> DIRECTION_OFFSETS = {1, -1, 10, -10, 11, -11, 9, -9};
constexpr std::array<int16_t, 8> KNIGHT_OFFSETS = {-21, -19, -12, -8, 21, 19, 12, 8};

// pin_table value for every square while the side to move is in check: each byte 1.
constexpr int16_t ALL_PINNED = 257;

}  // namespace chess
