#include "platform/power_plan.h"

#include <cerrno>
#include <chrono>

#include "core/ascii.h"
#include "core/os_error.h"
#include "core/utf8.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

struct Scheme {
  const char* profile;
  const char* alias;
  const char* guid;
  const char* name;
};

constexpr Scheme kSchemes[] = {
    {"performance", "SCHEME_MIN", kHighPerformanceScheme, "High performance"},
    {"balanced", "SCHEME_BALANCED", kBalancedScheme, "Balanced"},
    {"power-saver", "SCHEME_MAX", kPowerSaverScheme, "Power saver"},
};

class PowerProfilesConfig final : public PowerConfig {
 public:
  explicit PowerProfilesConfig(std::shared_ptr<ToolRunner> runner) : runner_(std::move(runner)) {}

  Result<std::string> run_powercfg(const std::vector<std::string>& args) override {
    if (args.size() == 1 && equal_ignoring_ascii_case(args[0], "/getactivescheme")) {
      auto profile = run_tool({"get"});
      if (!profile.ok()) return profile;
      std::string current = trim_unicode(profile.value());
      for (const auto& scheme : kSchemes) {
        if (current == scheme.profile) {
          return std::string("Power Scheme GUID: ") + scheme.guid + "  (" + scheme.name + ")\n";
        }
      }
      return fail("Unknown power profile: " + current);
    }
    if (args.size() == 2 && equal_ignoring_ascii_case(args[0], "/setactive")) {
      auto profile = power_profile_for_scheme(args[1]);
      if (!profile) return fail("The power scheme does not exist on this system.");
      auto done = run_tool({"set", *profile});
      if (!done.ok()) return done;
      return std::string();
    }
    return fail("Invalid parameters for the power tool.");
  }

 private:
  Result<std::string> run_tool(const std::vector<std::string>& args) {
    // The daemon answers within milliseconds; a hung D-Bus must not hold the window.
    auto result = runner_->run("powerprofilesctl", args, 15s);
    if (!result.ok()) {
      // The bare start failure would not say which program is missing.
      if (result.error() == os_error_text(ENOENT)) {
        return fail("powerprofilesctl is not installed");
      }
      if (result.error().rfind("powerprofilesctl", 0) == 0) return fail(result.error());
      return fail("powerprofilesctl: " + result.error());
    }
    if (result->exit_code != 0) {
      std::string text = utf8_lossy(result->err);
      if (trim_unicode(text).empty()) {
        text = "powerprofilesctl failed with exit code " + std::to_string(result->exit_code);
      }
      return fail(text);
    }
    return utf8_lossy(result->out);
  }

  std::shared_ptr<ToolRunner> runner_;
};

}  // namespace

std::shared_ptr<PowerConfig> make_power_profiles_config(std::shared_ptr<ToolRunner> runner) {
  return std::make_shared<PowerProfilesConfig>(std::move(runner));
}

std::optional<std::string> power_profile_for_scheme(std::string_view scheme) {
  for (const auto& s : kSchemes) {
    if (equal_ignoring_ascii_case(scheme, s.alias) || equal_ignoring_ascii_case(scheme, s.guid)) {
      return std::string(s.profile);
    }
  }
  return std::nullopt;
}

}  // namespace ov
