// The game folder the player chose in the settings, checked and made canonical.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace ov {

class AppState;

// "Select a game folder in Settings first" for an empty gamePath; otherwise the game-folder
// check's answer. The settings lock is held only while gamePath is copied.
Result<std::filesystem::path> configured_game_folder(AppState& state);

}  // namespace ov
