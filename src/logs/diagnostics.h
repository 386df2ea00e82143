// The diagnostics file the player can save from the Support screen.
#pragma once

#include <string>
#include <string_view>

#include "app/app_state.h"

namespace ov {

// The file's text: three header lines, an empty line, then the log bytes.
std::string diagnostics_text(std::string_view os_name, std::string_view log);

// Logs "log.exported", asks where to save, writes the diagnostics there and answers the path;
// null when the player cancels.
JsonResult cmd_export_logs(AppState& state, const Json& args);

}  // namespace ov
