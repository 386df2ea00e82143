#include "steam/engine_access.h"

#include "app/app_state.h"
#include "runtime/call_engine.h"
#include "steam/local_steam.h"

namespace ov {

GameDeps default_game_deps(AppState& state) {
  GameDeps deps;
  deps.engine = engine_call_for(state);
  deps.local_steam_info = [] { return read_local_steam_info(); };
  return deps;
}

}  // namespace ov
