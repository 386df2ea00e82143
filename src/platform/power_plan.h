// The active power plan, in the terms of Windows' power-scheme GUIDs, on top of the system's
// power-profiles service on the system D-Bus (power-profiles-daemon and tuned-ppd both serve it,
// as org.freedesktop.UPower.PowerProfiles and under the older name net.hadess.PowerProfiles).
// The service is asked directly: tuned-ppd ships no powerprofilesctl.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ov {

inline constexpr const char* kHighPerformanceScheme = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
inline constexpr const char* kBalancedScheme = "381b4222-f693-41f3-9bb0-b2c95ba9e6fa";
inline constexpr const char* kPowerSaverScheme = "a1841308-3541-4fab-bc81-f71556f20b4a";

// What the player reads when the service cannot be used.
inline constexpr const char* kNoPowerService =
    "No power profile service is running. Install power-profiles-daemon or tuned-ppd.";
inline constexpr const char* kPowerServiceSilent =
    "The power profile service did not answer in time.";
inline constexpr const char* kPowerSwitchNotAllowed =
    "The system refused to switch the power profile: this account is not allowed to change it.";
// Followed by the service's own reason.
inline constexpr const char* kPowerSwitchRefused =
    "The system refused to switch the power profile: ";

class PowerConfig {
 public:
  virtual ~PowerConfig() = default;
  // Takes powercfg's argument lists: {"/getactivescheme"} answers
  // "Power Scheme GUID: <guid>  (<name>)\n"; {"/list"} answers powercfg's table of the schemes
  // this machine offers, one "Power Scheme GUID: <guid>  (<name>)" line each, " *" after the
  // active one; {"/setactive", <alias or guid>} switches and answers "". Failures give a
  // non-empty text.
  virtual Result<std::string> run_powercfg(const std::vector<std::string>& args) = 0;
};

// How long one exchange with the bus may take, its connection included. The service answers
// within milliseconds; starting it on demand takes a moment more.
inline constexpr std::chrono::milliseconds kPowerServiceLimit{3000};

// The service on the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the system's own socket), asked
// over a connection of its own for each call, which ends within `limit`.
std::shared_ptr<PowerConfig> make_power_profiles_config(
    std::chrono::milliseconds limit = kPowerServiceLimit);

// The service's profile for a scheme alias (SCHEME_MIN, SCHEME_BALANCED, SCHEME_MAX) or GUID
// (any letter case); nullopt for anything else.
std::optional<std::string> power_profile_for_scheme(std::string_view scheme);

}  // namespace ov
