// The Steam module's page commands over the running launcher's services.
#include "steam/commands.h"

#include "steam/engine_access.h"
#include "steam/steam_account.h"

namespace ov {

// The dispatcher has checked the arguments' types already.
JsonResult cmd_steam_info(AppState& state, const Json& args) {
  bool force = false;
  if (args.is_object()) {
    auto it = args.find("force");
    if (it != args.end() && it->is_boolean()) force = it->get<bool>();
  }
  return steam_info_with(state, default_game_deps(state), force);
}

JsonResult cmd_set_steam_link(AppState& state, const Json& args) {
  bool linked = args.is_object() && args.contains("linked") && args["linked"].is_boolean() &&
                args["linked"].get<bool>();
  return set_steam_link_with(state, default_game_deps(state), linked);
}

}  // namespace ov
