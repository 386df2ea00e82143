// The launcher's own update and the client check behind it.
#pragma once

#include "app/app_state.h"

namespace ov {

JsonResult cmd_auto_update(AppState& state, const Json& args);

// check_updates, after which a launcher version held back by the automatic update may be tried
// again: the page asks for the "update" feed only when the player checks the launcher's version.
JsonResult cmd_check_updates_by_player(AppState& state, const Json& args);

}  // namespace ov
