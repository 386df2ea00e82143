// The scan_game command: one scan at a time, with the configured folder and manifest.
#pragma once

#include "core/result.h"
#include "game/scan.h"

namespace ov {

class AppState;

// The scan_game body with the scan's clock, events and reads given by the caller.
JsonResult scan_game_with(AppState& state, const ScanEnv& env);

}  // namespace ov
