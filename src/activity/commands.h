// The activity thread that records play sessions.
#pragma once

#include "app/app_state.h"

namespace ov {

// Runs one play-session tick every 15 s for the rest of the process.
void run_activity_loop(AppState& state);

}  // namespace ov
