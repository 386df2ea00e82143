// Page commands answered by the companion engine, and the channel test.
#pragma once

#include "app/app_state.h"

namespace ov {

JsonResult cmd_runtime_info(AppState& state, const Json& args);
JsonResult cmd_install_client(AppState& state, const Json& args);

// True on the test channel; looks afresh on every call.
bool is_test_channel();

}  // namespace ov
