// Server status and the feeds, built from the engine's answers.
#pragma once

#include <string>

#include "core/result.h"
#include "runtime/engine_call.h"

namespace ov {

// The status of one game server from the "bootstrap" value (null when that call failed).
Json build_server_status(const Json& bootstrap, const std::string& server_key);

// "bootstrap" then "website"; engine failures become statuses, never an error.
Json probe_servers_with(const EngineCall& call);

// "update" or "news" passed through; any other kind is "Unknown feed" without an engine call.
JsonResult check_updates_with(const EngineCall& call, const std::string& kind);

}  // namespace ov
