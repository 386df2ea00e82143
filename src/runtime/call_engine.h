// call_engine over the launcher's shared state: the engine lock of AppState, its data root, and
// "client-progress" events through its event sink.
#pragma once

#include <functional>
#include <string>

#include "app/app_state.h"
#include "runtime/engine_bridge.h"
#include "runtime/engine_call.h"

namespace ov {

bool is_test_channel();

JsonResult call_engine(AppState& state, const std::string& operation, Json args);

// Makes sure this launcher's engine runs, starting it when it does not (the first phase of every
// engine call, alone); fails with the reason it cannot start.
Status start_engine(AppState& state);

// call_engine bound to one state, for bodies written over EngineCall.
EngineCall engine_call_for(AppState& state);

// The bridge context call_engine uses for a state. Tests may adjust it (a script engine in
// place of the carried one, another executable path) through the hook; an empty hook restores
// the real context.
BridgeContext bridge_context_for(AppState& state);
void set_bridge_context_hook(std::function<void(BridgeContext&)> hook);

}  // namespace ov
