// The download, upload and latency measurement.
#pragma once

#include "app/app_state.h"

namespace ov {

JsonResult cmd_speed_test(AppState& state, const Json& args);

}  // namespace ov
