// The launcher's own update and the client check behind it.
#pragma once

#include "app/app_state.h"

namespace ov {

JsonResult cmd_auto_update(AppState& state, const Json& args);

}  // namespace ov
