// The checks that guard what the launcher keeps: the preference values and the game folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/settings_record.h"
#include "core/result.h"
#include "platform/known_folders.h"

namespace ov {

// The Discord hosts a community link may name, and the text that refuses any other host.
inline constexpr std::string_view kDiscordInviteHost = "discord.gg";
inline constexpr std::string_view kDiscordMainHost = "discord.com";
inline constexpr std::string_view kDiscordWwwHost = "www.discord.com";
inline constexpr std::string_view kCommunityLinkText =
    "Use an HTTPS discord.gg or discord.com link";

// Success, or the text of the first rule that the record breaks.
Status validate_settings(const Settings& settings);

// The folder's canonical path, or "Game folder does not exist", "Choose the actual game folder,
// not a drive root" or "Protected folder cannot be a game directory". The protected folders
// come from WINDIR, USERPROFILE (the home folder when unset), ProgramFiles and
// ProgramFiles(x86).
Result<std::filesystem::path> check_game_folder(std::string_view path);
Result<std::filesystem::path> check_game_folder(std::string_view path, const EnvLookup& env);

}  // namespace ov
