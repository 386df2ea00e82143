// How the game and Steam commands reach the companion engine and the clock, so that tests
// can give them a fake engine and a fixed time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/result.h"

namespace ov {

class AppState;

// One engine operation: the engine's value or the bridge's error text.
using EngineCall = std::function<JsonResult(const std::string& operation, Json args)>;

struct GameDeps {
  EngineCall engine;
  // The local Steam facts (read_local_steam_info).
  std::function<Json()> local_steam_info;
  // Wall-clock seconds since 1970; negative before it.
  std::function<std::int64_t()> unix_now;
};

// The running launcher's engine, Steam facts and clock for this state.
GameDeps default_game_deps(AppState& state);

// Seconds since 1970 from the system clock, 0 before 1970.
std::uint64_t unix_seconds_now(const std::function<std::int64_t()>& clock);

}  // namespace ov
