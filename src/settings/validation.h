// The checks that guard what the launcher keeps: the preference values (in core, shared with the
// engine) and the game folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/settings_record.h"
#include "core/settings_validation.h"
#include "platform/known_folders.h"

namespace ov {

// The folder's canonical path, or "Game folder does not exist", "Choose the actual game folder,
// not a drive root" or "Protected folder cannot be a game directory". The protected folders
// come from WINDIR, USERPROFILE (the home folder when unset), ProgramFiles and
// ProgramFiles(x86).
Result<std::filesystem::path> check_game_folder(std::string_view path);
Result<std::filesystem::path> check_game_folder(std::string_view path, const EnvLookup& env);

}  // namespace ov
