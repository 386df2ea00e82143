// Where the game keeps its graphics settings for the current user.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace ov {

class AppState;

inline constexpr const char* kGameUserSettingsRelative =
    "TheIsle/Saved/Config/WindowsClient/GameUserSettings.ini";

// <the game's per-user folder>/TheIsle/Saved/Config/WindowsClient/GameUserSettings.ini when that
// is a file. The per-user folder is the game's LOCALAPPDATA inside its Proton prefix, found from
// the game folder (game_local_app_data). "GameUserSettings.ini not found. Run Evrima once, then
// try again." when the file is not there, and also when the game folder lies in no Steam
// library: its prefix is then unknown.
Result<std::filesystem::path> game_user_settings_path(const std::filesystem::path& game_folder);

// The same for the game folder the player chose; without a usable one, the refusal of
// configured_game_folder ("Select a game folder in Settings first", …).
Result<std::filesystem::path> game_user_settings_path(AppState& state);

}  // namespace ov
