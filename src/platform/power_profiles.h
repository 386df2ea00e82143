// The system's power profiles, from the power-profiles service on the system D-Bus
// (power-profiles-daemon and tuned-ppd both serve it, as org.freedesktop.UPower.PowerProfiles
// and under the older name net.hadess.PowerProfiles). The service is asked directly: tuned-ppd
// ships no powerprofilesctl.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace ov {

// The service's own profiles.
inline constexpr const char* kPerformanceProfile = "performance";
inline constexpr const char* kBalancedProfile = "balanced";
inline constexpr const char* kPowerSaverProfile = "power-saver";

struct PowerProfileState {
  // As the service reports it (empty when it reports none), which need not be one of
  // `offered`: tuned-ppd reports "unknown" while TuneD runs a profile it has no name for.
  std::string active;
  // The profiles this machine offers, in the service's order.
  std::vector<std::string> offered;
};

class PowerProfiles {
 public:
  virtual ~PowerProfiles() = default;
  virtual Result<PowerProfileState> read() = 0;
  // Makes `profile` the active one.
  virtual Status switch_to(const std::string& profile) = 0;
  // Failures of both give one non-empty line for the player, with no D-Bus error name in it.
};

// How long one exchange with the bus may take, its connection included. The service answers
// within milliseconds; starting it on demand takes a moment more.
inline constexpr std::chrono::milliseconds kPowerServiceLimit{3000};

// The service on the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the system's own socket), asked
// over a connection of its own for each call, which ends within `limit`.
std::shared_ptr<PowerProfiles> make_power_profiles_service(
    std::chrono::milliseconds limit = kPowerServiceLimit);

}  // namespace ov
