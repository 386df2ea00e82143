// Where the game keeps its graphics settings for the current user.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"
#include "core/unique_fd.h"
#include "platform/known_folders.h"

namespace ov {

class AppState;

inline constexpr const char* kGameUserSettingsRelative =
    "TheIsle/Saved/Config/WindowsClient/GameUserSettings.ini";

// The game's settings file as the graphics preset reads and writes it. A link at its name that
// is the player's own and leads to a file of the player's is kept: `folder` and `name` are then
// those of the file it leads to, which takes the change, and the link stays a link.
struct GameSettingsFile {
  std::filesystem::path path;  // where the game has it, as answered to the page
  UniqueFd folder;             // the folder holding the file that takes the change (O_PATH)
  std::filesystem::path name;  // that file's name in it
  UniqueFd file;               // that file, open for reading, as it was checked
};

// The settings file at `name` in the folder open as `folder`, when it is a regular file of the
// player's own (AccountRule) in a folder of the player's own, or a link of the player's own
// that leads, through no link and no folder of another account, to such a file (on a file
// system whose owners are the mount's, no link counts).
// texts::kGameSettingsNotFound when nothing (or a folder) is there; for anything else the refusal
// that names what is not the player's own and why (not_own_text): the file itself, a link on
// the way, or a folder another account can write. `shown` is the path answered for it.
Result<GameSettingsFile> game_settings_file_in(int folder, const std::string& name,
                                               const std::filesystem::path& shown);
// The same for a path whose folder is taken as its path names it.
Result<GameSettingsFile> game_settings_file_at(const std::filesystem::path& path);

// <the game's per-user folder>/TheIsle/Saved/Config/WindowsClient/GameUserSettings.ini. The
// per-user folder is the game's LOCALAPPDATA inside the player's own Proton prefix that Proton
// used last, looked for in every Steam library (game_prefix; `env` gives the home folder Steam
// is found under), and it is reached, folder by folder, only through folders of the player's
// own (open_game_user_folder). texts::kGameSettingsNotFound when the file is not there, and also
// when no prefix is known; a refusal naming the folder or file that is not the player's own as
// above.
Result<GameSettingsFile> open_game_user_settings(const std::filesystem::path& game_folder,
                                                 const EnvLookup& env);

// The same for the game folder the player chose; without a usable one, the refusal of
// configured_game_folder ("Select a game folder in Settings first", …).
Result<GameSettingsFile> open_game_user_settings(AppState& state);

// The path of open_game_user_settings, or its refusal.
Result<std::filesystem::path> game_user_settings_path(const std::filesystem::path& game_folder,
                                                      const EnvLookup& env);

}  // namespace ov
