// Page commands about the service: server status and the news and update feeds.
#pragma once

#include "app/app_state.h"

namespace ov {

JsonResult cmd_probe_servers(AppState& state, const Json& args);
JsonResult cmd_check_updates(AppState& state, const Json& args);  // args: {"kind": text}

}  // namespace ov
