// The game module's page commands over the running launcher's services.
#include "game/commands.h"

#include "game/game_folder.h"
#include "game/game_info.h"
#include "game/graphics_preset.h"
#include "game/launch.h"
#include "game/manifest.h"
#include "game/scan_command.h"

namespace ov {

JsonResult cmd_game_info(AppState& state, const Json&) {
  return game_info_for(configured_game_folder(state));
}

JsonResult cmd_scan_game(AppState& state, const Json&) {
  ScanEnv env;
  env.now = monotonic_now;
  env.emit_progress = [&state](const Json& payload) { state.emit("scan-progress", payload); };
  return scan_game_with(state, env);
}

JsonResult cmd_cancel_scan(AppState& state, const Json&) {
  state.scanCancelRequested.store(true, std::memory_order_relaxed);
  return Json(nullptr);
}

JsonResult cmd_launch_game(AppState& state, const Json&) {
  return launch_game_with(state, default_game_deps(state));
}

JsonResult cmd_apply_performance(AppState& state, const Json&) {
  return apply_performance_with(default_preset_env(state));
}

JsonResult cmd_restore_performance(AppState& state, const Json&) {
  return restore_performance_with(default_preset_env(state));
}

Status check_manifest_file(const std::string& path) {
  auto loaded = load_manifest(path);
  if (!loaded.ok()) return fail(loaded.error());
  return {};
}

}  // namespace ov
