// Page commands answered from system figures, links and the Steam client.
#pragma once

#include "app/app_state.h"

namespace ov {

// args: {} or {"setAsideShown": the last set-aside note of the notice the player closed}.
JsonResult cmd_system_info(AppState& state, const Json& args);
JsonResult cmd_measure_gpu(AppState& state, const Json& args);
JsonResult cmd_top_processes(AppState& state, const Json& args);
JsonResult cmd_release_launcher_memory(AppState& state, const Json& args);
JsonResult cmd_client_status(AppState& state, const Json& args);
// Answers through resolve, from the pool, so the window's thread never waits for the system's
// power service. args: {"restore": bool}.
void cmd_optimize_system(AppState& state, const Json& args, Resolver resolve);
JsonResult cmd_steam_action(AppState& state, const Json& args);  // args: {"action": text}
// Answers through resolve, possibly later and from another thread, so a long engine call does
// not hold the window's thread. args: {"kind": text}.
void cmd_open_link(AppState& state, const Json& args, Resolver resolve);

}  // namespace ov
