#include "engine_config.h"

#include <cstring>

#include "core/ascii.h"
#include "core/json/json.h"
#include "engine_files.h"
#include "platform/own_folder.h"

#ifndef OV_SERVICE_API_BASE
#define OV_SERVICE_API_BASE "https://api.ombrevale.com.vn"
#endif

namespace ov::engine {

const char* builtin_api_base() {
  return OV_SERVICE_API_BASE;
}

namespace {

bool is_web_address(const std::string& s) {
  return s.rfind("https://", 0) == 0 || s.rfind("http://", 0) == 0;
}

std::string without_trailing_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::optional<pid_t> launcher_pid_of_bridge(const std::filesystem::path& bridge_dir) {
  const std::string name = bridge_dir.filename().string();
  constexpr std::string_view kPrefix = "bridge-";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  // At most nine digits, as a pid is.
  auto pid = canonical_decimal(std::string_view(name).substr(kPrefix.size()));
  if (!pid || *pid <= 1 || *pid > 999'999'999) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

Result<EngineConfig> read_config(int argc, char** argv, const EnvLookup& env) {
  EngineConfig config;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--ov-native-bridge") == 0) config.bridge_dir = argv[i + 1];
  }
  if (config.bridge_dir.empty())
    return fail("usage: OmbrevaleEngine.exe --ov-native-bridge <folder>");
  auto root = env("OV_NATIVE_BRIDGE_ROOT");
  config.data_root =
      root && !root->empty() ? std::filesystem::path(*root) : config.bridge_dir.parent_path();
  auto channel = env("OV_LAUNCHER_CHANNEL");
  config.test_channel = channel && *channel == "TEST";

  config.api_base = builtin_api_base();
  if (config.test_channel) {
    // On the test channel the test-channel file may point at a test service.
    auto given = env("OV_NATIVE_API_BASE");
    if (given && is_web_address(*given)) config.api_base = *given;
    if (auto file = env("OV_TEST_CHANNEL_FILE")) {
      // The data folder's file, or the launcher's copy in this engine's bridge folder, only when
      // it is the player's own (own_folder.h): another account's would name its own service.
      if (LimitedRead text = read_own_file(config.data_root, *file, 64 << 10); text.ok) {
        auto doc = ov::json::parse(text.bytes);
        if (doc.ok() && doc->is_object()) {
          auto base = doc->find("apiBase");
          if (base != doc->end() && base->is_string() && is_web_address(base->get<std::string>())) {
            config.api_base = base->get<std::string>();
          }
          auto browser = doc->find("openBrowser");
          if (browser != doc->end() && browser->is_boolean())
            config.open_browser = browser->get<bool>();
        }
      }
    }
  }
  config.api_base = without_trailing_slash(config.api_base);

  auto local = local_app_data(env);
  std::filesystem::path base = local ? *local : config.data_root;
  config.launches_dir =
      base / (config.test_channel ? "OmbrevaleLauncher-TEST" : "OmbrevaleLauncher") / "launches";
  return config;
}

}  // namespace ov::engine
