// The active power plan, in the terms of Windows' power-scheme GUIDs, on top of the
// power-profiles daemon (powerprofilesctl).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/tool_runner.h"

namespace ov {

inline constexpr const char* kHighPerformanceScheme = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
inline constexpr const char* kBalancedScheme = "381b4222-f693-41f3-9bb0-b2c95ba9e6fa";
inline constexpr const char* kPowerSaverScheme = "a1841308-3541-4fab-bc81-f71556f20b4a";

class PowerConfig {
 public:
  virtual ~PowerConfig() = default;
  // Takes powercfg's argument lists: {"/getactivescheme"} answers
  // "Power Scheme GUID: <guid>  (<name>)\n"; {"/setactive", <alias or guid>} switches and
  // answers "". Failures give a non-empty text.
  virtual Result<std::string> run_powercfg(const std::vector<std::string>& args) = 0;
};

std::shared_ptr<PowerConfig> make_power_profiles_config(std::shared_ptr<ToolRunner> runner);

// The daemon's profile for a scheme alias (SCHEME_MIN, SCHEME_BALANCED, SCHEME_MAX) or GUID
// (any letter case); nullopt for anything else.
std::optional<std::string> power_profile_for_scheme(std::string_view scheme);

}  // namespace ov
