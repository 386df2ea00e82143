// Temporary bodies until this module's commands are built.
#include "main/pending.h"
#include "steam/commands.h"

namespace ov {

JsonResult cmd_steam_info(AppState&, const Json&) {
  return not_available("steam_info");
}
JsonResult cmd_set_steam_link(AppState&, const Json&) {
  return not_available("set_steam_link");
}

}  // namespace ov
