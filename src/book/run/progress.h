// SPDX-License-Identifier: MIT
// Progress line of a run: games read, cells recorded and buffer usage, written in place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace book {

// Room for the longest progress line: three numbers of up to 20 digits, '%', as many
// backspaces, and the terminating zero.
constexpr size_t PROGRESS_LINE_SIZE = 128;

// Writes games, positions and usage_percent right-aligned in columns of 8, 10 and 7 characters
// (a column widens when its number needs more digits), then '%' and one backspace for every
// character written, so that the next line overwrites this one. Below 10^8 games and 10^10
// positions the line is the 26 columns under the report's head and 26 backspaces. Returns the
// length written. Requires: out has room for PROGRESS_LINE_SIZE characters.
int format_progress_line(char* out, int64_t games, int64_t positions, uint32_t usage_percent);

}  // namespace book
