// SPDX-License-Identifier: MIT
// The bundled opening names, built into the program: the five volumes of data/openings, one
// string each, as the files hold them (a header line "eco\tname\tpgn", then one opening a line).
#pragma once

namespace openings {

constexpr int OPENING_TABLE_COUNT = 5;
extern const char* const OPENING_TABLES[OPENING_TABLE_COUNT];

}  // namespace openings
