// SPDX-License-Identifier: MIT
// Fuzz target: the query parameters a client of the explorer's /lichess, /masters and /player
// controls, "NAME=VALUE&NAME=VALUE..." as the HTTP library decodes them. Each interface reads them
// or says why not in a short text; what it takes is within the interface's bounds (moves, the
// lists' games, a player and a colour for /player), and the position asked is set up or refused
// without a fault.
#include <cstdint>
#include <string>

#include "chess/position.h"
#include "explorer/players.h"
#include "fuzz_checks.h"
#include "inspect/explorer_answer.h"
#include "inspect/serve_api.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  inspect::Parameters parameters;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('&', at);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(at, end - at);
    const size_t equals = item.find('=');
    parameters.push_back(
        {item.substr(0, equals), equals == std::string::npos ? "" : item.substr(equals + 1)});
    at = end + 1;
  }
  for (const inspect::ExplorerInterface interface :
       {inspect::ExplorerInterface::LICHESS, inspect::ExplorerInterface::MASTERS,
        inspect::ExplorerInterface::PLAYER}) {
    inspect::ExplorerRequest request;
    std::string fen, play;
    const std::string why =
        inspect::read_explorer_parameters(parameters, interface, request, fen, play);
    check(why.size() < size + 100);
    if (!why.empty()) continue;
    check(request.moves >= 0 && request.moves <= inspect::EXPLORER_MOST_MOVES);
    check(request.top >= 0 && request.recent >= 0);
    if (interface == inspect::ExplorerInterface::PLAYER) {
      check(!request.player.empty());
      check(request.colour == chess::WHITE || request.colour == chess::BLACK);
      check(request.modes != 0 && request.modes <= (explorer::RATED_MODE | explorer::CASUAL_MODE));
      check(request.top == 0 && request.recent <= inspect::LICHESS_MOST_GAMES);
    } else if (interface == inspect::ExplorerInterface::LICHESS) {
      check(request.top + request.recent <= inspect::LICHESS_MOST_GAMES);
    }
    for (char& c : play) {
      if (c == ',') c = ' ';
    }
    inspect::RequestedPosition requested;
    inspect::set_up_requested_position(fen, play, requested);
  }
  return 0;
}
