// Temporary bodies until this module's commands are built.
#include "main/pending.h"
#include "speedtest/commands.h"

namespace ov {

JsonResult cmd_speed_test(AppState&, const Json&) {
  return not_available("speed_test");
}

}  // namespace ov
