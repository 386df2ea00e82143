// The launcher's small event log, launcher.log in the data root.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/app_state.h"
#include "core/log_file.h"

namespace ov {

// A log larger than this is moved aside to launcher.previous.log before the next append.
inline constexpr std::uintmax_t kLogRotateAbove = kLauncherLogRotateAbove;

// Appends "<unix seconds> <message>\n" under the log lock, rotating a full log first. File
// errors lose the line and are not reported; a poisoned log lock throws PoisonedLock.
void append_log_line(AppState& state, std::string_view message);

}  // namespace ov
