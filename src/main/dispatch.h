// Page commands by name: synchronous ones answered on the calling thread, asynchronous ones as
// jobs on the blocking pool. Knows nothing of the transport that carried the call.
#pragma once

#include <string>

#include "app/app_state.h"

namespace ov {

// One call from the page: the command's name, its argument payload and the way back.
struct Invocation {
  std::string name;
  Json payload;
  std::function<void(JsonResult)> resolve;
  // The payload came as raw bytes instead of JSON (no transport of ours does this today).
  bool bytes_payload = false;
};

// Handles a known command and answers it exactly once (now for a synchronous command, later
// from a pool thread for an asynchronous one) and returns true. For an unknown name it answers
// nothing and returns false.
bool dispatch_page_command(AppState& state, Invocation& call);

// dispatch_page_command, answering an unknown name with "Command <name> not found".
void dispatch(AppState& state, Invocation call);

}  // namespace ov
