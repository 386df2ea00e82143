// Temporary bodies until this module's commands are built.
#include "game/commands.h"
#include "main/pending.h"

namespace ov {

JsonResult cmd_game_info(AppState&, const Json&) {
  return not_available("game_info");
}
JsonResult cmd_scan_game(AppState&, const Json&) {
  return not_available("scan_game");
}
JsonResult cmd_launch_game(AppState&, const Json&) {
  return not_available("launch_game");
}
JsonResult cmd_clean_cache(AppState&, const Json&) {
  return not_available("clean_cache");
}
JsonResult cmd_restore_cleanup(AppState&, const Json&) {
  return not_available("restore_cleanup");
}
JsonResult cmd_apply_performance(AppState&, const Json&) {
  return not_available("apply_performance");
}
JsonResult cmd_restore_performance(AppState&, const Json&) {
  return not_available("restore_performance");
}

JsonResult cmd_cancel_scan(AppState& state, const Json&) {
  state.scanCancelRequested.store(true, std::memory_order_relaxed);
  return Json(nullptr);
}

Status check_manifest_file(const std::string&) {
  return fail("Manifest checking is not available in this build");
}

}  // namespace ov
