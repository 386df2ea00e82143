// Temporary bodies until this module's commands are built.
#include "main/pending.h"
#include "update/commands.h"

namespace ov {

JsonResult cmd_auto_update(AppState&, const Json&) {
  return not_available("auto_update");
}

}  // namespace ov
