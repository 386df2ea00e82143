// Putting the files of the latest clean-up back where they came from.
#pragma once

#include "app/app_state.h"
#include "game/cleanup.h"

namespace ov {

// Moves the files listed in cleanup.json back, never over anything that stands at the
// original path; answers how many were moved back, or one error text.
JsonResult restore_cleanup(AppState& state, const CleanupEnv& env);

}  // namespace ov
