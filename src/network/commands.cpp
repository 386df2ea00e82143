#include "network/commands.h"

#include "network/server_status.h"
#include "runtime/call_engine.h"

namespace ov {

JsonResult cmd_probe_servers(AppState& state, const Json&) {
  // An engine that cannot start asks no server: the probe fails with the reason, and the page
  // reads the servers as not checked rather than down.
  if (Status started = start_engine(state); !started.ok()) return fail(started.error());
  return probe_servers_with(engine_call_for(state));
}

JsonResult cmd_check_updates(AppState& state, const Json& args) {
  std::string kind;
  if (args.is_object()) {
    auto it = args.find("kind");
    if (it != args.end() && it->is_string()) kind = it->get<std::string>();
  }
  return check_updates_with(engine_call_for(state), kind);
}

}  // namespace ov
