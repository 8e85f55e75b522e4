// SPDX-License-Identifier: MIT
// The page of kestrum-book serve, built into the program: its HTML, its script (the board, drawn
// as SVG with pieces of its own, and the calls of the JSON interface) and its style.
#pragma once

namespace inspect {

extern const char* const PAGE_HTML;
extern const char* const PAGE_SCRIPT;
extern const char* const PAGE_STYLE;

constexpr const char* PAGE_TYPE = "text/html; charset=utf-8";
constexpr const char* SCRIPT_TYPE = "text/javascript; charset=utf-8";
constexpr const char* STYLE_TYPE = "text/css; charset=utf-8";

}  // namespace inspect
