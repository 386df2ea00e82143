// Temporary bodies until this module's commands are built.
#include "main/pending.h"
#include "network/commands.h"

namespace ov {

JsonResult cmd_probe_servers(AppState&, const Json&) {
  return not_available("probe_servers");
}
JsonResult cmd_check_updates(AppState&, const Json&) {
  return not_available("check_updates");
}

}  // namespace ov
