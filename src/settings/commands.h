// Page commands for the settings, the channel and the two path dialogs.
#pragma once

#include "app/app_state.h"
#include "platform/known_folders.h"

namespace ov {

// Where the game-folder picker opens: the saved game folder while it is a folder, else the home
// folder (empty when there is none).
std::filesystem::path folder_picker_start(std::string_view saved, const EnvLookup& env);

JsonResult cmd_get_settings(AppState& state, const Json& args);
// args: {"settings": a value that reads as a Settings record}.
JsonResult cmd_save_settings(AppState& state, const Json& args);
JsonResult cmd_launcher_channel(AppState& state, const Json& args);
// Answer the chosen path as text, or null when the player cancels.
JsonResult cmd_choose_game_folder(AppState& state, const Json& args);
JsonResult cmd_import_manifest(AppState& state, const Json& args);

}  // namespace ov
