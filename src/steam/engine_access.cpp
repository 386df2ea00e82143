#include "steam/engine_access.h"

#include "main/app_state.h"
#include "steam/local_steam.h"

namespace ov {

GameDeps default_game_deps(AppState& state) {
  (void)state;
  GameDeps deps;
  deps.engine = [](const std::string& operation, Json) -> JsonResult {
    return fail("Engine operation " + operation + " is not available in this build");
  };
  deps.local_steam_info = [] { return read_local_steam_info(); };
  return deps;
}

}  // namespace ov
