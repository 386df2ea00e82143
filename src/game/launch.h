// The game launch: the engine starts the game, and each accepted launch is recorded.
#pragma once

#include "core/result.h"
#include "steam/engine_access.h"

namespace ov {

// The launch_game body: asks the engine to launch with the stored game folder and mode, then
// appends the launch to activity.json and logs it.
JsonResult launch_game_with(AppState& state, const GameDeps& deps);

}  // namespace ov
