// The game folder the player chose in the settings, checked and made canonical.
#pragma once

#include <filesystem>
#include <optional>

#include "core/result.h"
#include "platform/checked_walk.h"
#include "platform/known_folders.h"
#include "platform/steam_install.h"

namespace ov {

class AppState;

// "Select a game folder in Settings first" for an empty gamePath; otherwise the game-folder
// check's answer. The settings lock is held only while gamePath is copied.
Result<std::filesystem::path> configured_game_folder(AppState& state);

// The game's per-user folder (its LOCALAPPDATA in the player's own Proton prefix that Proton
// used last, see game_prefix) in canonical form, reached only through folders of the player's
// own (open_game_user_folder); nullopt when no prefix is known or that folder cannot be reached
// so (the game never ran, or another account owns or can write a folder on the way, which
// `refused` learns). `env` gives the home folder Steam is found under.
std::optional<std::filesystem::path> canonical_game_user_folder(
    const std::filesystem::path& game_folder, const EnvLookup& env, WalkStop* refused = nullptr);

// The game's log folder as the clean-up and the restore both take it: kGameLogsRelative below
// the canonical per-user folder, with no link at any step (TheIsle, Saved and Logs each a folder
// itself) and every folder from the per-user folder down the player's own (AccountRule);
// nullopt when one of them is a link, missing or not the player's own (which `refused` learns).
// Through a link the clean-up would take files that the restore may not put back.
std::optional<std::filesystem::path> real_game_logs_folder(const std::filesystem::path& user_folder,
                                                           WalkStop* refused = nullptr);

// The same folder by the same rule, opened: a descriptor of it, or -1 with errno (ELOOP or
// ENOTDIR where a link or a file stands in the way, EPERM where a folder is not the player's
// own, named in `refused`). Moves made relative to it take files from that folder only,
// whatever link takes its name afterwards. The caller closes it.
int open_game_logs_folder(const std::filesystem::path& user_folder, WalkStop* refused = nullptr);

}  // namespace ov
