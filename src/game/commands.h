// Page commands about the game: install facts, launch, file scan, clean-up and graphics preset.
#pragma once

#include <string>

#include "app/app_state.h"

namespace ov {

JsonResult cmd_game_info(AppState& state, const Json& args);
JsonResult cmd_scan_game(AppState& state, const Json& args);
JsonResult cmd_launch_game(AppState& state, const Json& args);
JsonResult cmd_clean_cache(AppState& state, const Json& args);  // args: {"target": text}
JsonResult cmd_restore_cleanup(AppState& state, const Json& args);
JsonResult cmd_cancel_scan(AppState& state, const Json& args);
JsonResult cmd_apply_performance(AppState& state, const Json& args);
JsonResult cmd_restore_performance(AppState& state, const Json& args);

// Loads a manifest file the way the scan does and drops the entries; the loader's text on failure.
Status check_manifest_file(const std::string& path);

}  // namespace ov
