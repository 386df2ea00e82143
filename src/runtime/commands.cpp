#include "runtime/commands.h"

#include "runtime/call_engine.h"

namespace ov {

JsonResult cmd_runtime_info(AppState& state, const Json&) {
  return runtime_info_with(engine_call_for(state));
}

JsonResult cmd_install_client(AppState& state, const Json&) {
  // The settings lock is held for the copy only, never across the engine call.
  std::string game_path;
  {
    auto settings = lock_or_throw(state.currentSettings);
    game_path = settings->game_path;
  }
  return install_client_with(engine_call_for(state), game_path);
}

}  // namespace ov
