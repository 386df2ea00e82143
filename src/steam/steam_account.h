// The Steam account state the page shows, and the Steam sign-in and sign-out.
#pragma once

#include "core/result.h"
#include "steam/engine_access.h"

namespace ov {

class AppState;

// The steam_info body: local facts, the engine's "steam_status", the account's launches and
// play sessions; keeps the stored link in step with the engine. Always an object.
Json steam_info_with(AppState& state, const GameDeps& deps, bool force);

// The set_steam_link body: "steam_login" or "steam_logout"; after a sign-out the stored link
// is cleared and saved.
JsonResult set_steam_link_with(AppState& state, const GameDeps& deps, bool linked);

}  // namespace ov
