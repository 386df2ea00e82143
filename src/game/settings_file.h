// Where the game keeps its graphics settings for the current user.
#pragma once

#include <filesystem>

#include "core/result.h"
#include "platform/known_folders.h"

namespace ov {

class AppState;

inline constexpr const char* kGameUserSettingsRelative =
    "TheIsle/Saved/Config/WindowsClient/GameUserSettings.ini";

// <the game's per-user folder>/TheIsle/Saved/Config/WindowsClient/GameUserSettings.ini when that
// is a file. The per-user folder is the game's LOCALAPPDATA inside the Proton prefix Proton used
// last, looked for in every Steam library (game_local_app_data; `env` gives the home folder Steam
// is found under). "GameUserSettings.ini not found. Run Evrima once, then try again." when the
// file is not there, and also when no prefix is known.
Result<std::filesystem::path> game_user_settings_path(const std::filesystem::path& game_folder,
                                                      const EnvLookup& env);

// The same for the game folder the player chose; without a usable one, the refusal of
// configured_game_folder ("Select a game folder in Settings first", …).
Result<std::filesystem::path> game_user_settings_path(AppState& state);

}  // namespace ov
