// Temporary bodies until this module's commands are built.
#include "game/commands.h"
#include "main/pending.h"

namespace ov {

JsonResult cmd_clean_cache(AppState&, const Json&) {
  return not_available("clean_cache");
}
JsonResult cmd_restore_cleanup(AppState&, const Json&) {
  return not_available("restore_cleanup");
}

}  // namespace ov
