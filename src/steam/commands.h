// Page commands about the player's Steam account.
#pragma once

#include "app/app_state.h"

namespace ov {

JsonResult cmd_steam_info(AppState& state, const Json& args);      // args: {} or {"force": bool}
JsonResult cmd_set_steam_link(AppState& state, const Json& args);  // args: {"linked": bool}

}  // namespace ov
