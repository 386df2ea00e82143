// Temporary bodies until this module's commands are built.
#include "main/pending.h"
#include "system/commands.h"

namespace ov {

JsonResult cmd_system_info(AppState&, const Json&) {
  return not_available("system_info");
}
JsonResult cmd_measure_gpu(AppState&, const Json&) {
  return not_available("measure_gpu");
}
JsonResult cmd_top_processes(AppState&, const Json&) {
  return not_available("top_processes");
}
JsonResult cmd_release_launcher_memory(AppState&, const Json&) {
  return not_available("release_launcher_memory");
}
JsonResult cmd_client_status(AppState&, const Json&) {
  return not_available("client_status");
}
JsonResult cmd_optimize_system(AppState&, const Json&) {
  return not_available("optimize_system");
}
JsonResult cmd_steam_action(AppState&, const Json&) {
  return not_available("steam_action");
}

void cmd_open_link(AppState&, const Json&, Resolver resolve) {
  resolve(not_available("open_link"));
}

}  // namespace ov
