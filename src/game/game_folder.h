// The game folder the player chose in the settings, checked and made canonical.
#pragma once

#include <filesystem>
#include <optional>

#include "core/result.h"
#include "platform/known_folders.h"

namespace ov {

class AppState;

// "Select a game folder in Settings first" for an empty gamePath; otherwise the game-folder
// check's answer. The settings lock is held only while gamePath is copied.
Result<std::filesystem::path> configured_game_folder(AppState& state);

// The game's per-user folder (its LOCALAPPDATA in the Proton prefix that Proton used last, see
// game_local_app_data) in canonical form; nullopt when no prefix is known or that folder cannot
// be resolved (the game never ran). `env` gives the home folder Steam is found under.
std::optional<std::filesystem::path> canonical_game_user_folder(
    const std::filesystem::path& game_folder, const EnvLookup& env);

// Where the game writes its logs, below its per-user folder.
inline constexpr const char* kGameLogsRelative = "TheIsle/Saved/Logs";

// The game's log folder as the clean-up and the restore both take it: kGameLogsRelative below
// the canonical per-user folder, with no link at any step (TheIsle, Saved and Logs each a folder
// itself); nullopt when one of them is a link or missing. Through a link the clean-up would take
// files that the restore may not put back.
std::optional<std::filesystem::path> real_game_logs_folder(
    const std::filesystem::path& user_folder);

// The same folder by the same rule, opened: a descriptor of it, or -1 with errno (ELOOP or
// ENOTDIR where a link or a file stands in the way). Moves made relative to it take files from
// that folder only, whatever link takes its name afterwards. The caller closes it.
int open_game_logs_folder(const std::filesystem::path& user_folder);

}  // namespace ov
