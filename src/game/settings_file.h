// Where the game keeps its graphics settings for the current user.
#pragma once

#include <filesystem>

#include "core/result.h"
#include "platform/known_folders.h"

namespace ov {

inline constexpr const char* kGameUserSettingsRelative =
    "TheIsle/Saved/Config/WindowsClient/GameUserSettings.ini";

// <local app data>/TheIsle/Saved/Config/WindowsClient/GameUserSettings.ini when that is a file;
// "LOCALAPPDATA unavailable" or "GameUserSettings.ini not found. Run Evrima once, then try
// again." otherwise.
Result<std::filesystem::path> game_user_settings_path(const EnvLookup& env);
Result<std::filesystem::path> game_user_settings_path();

}  // namespace ov
