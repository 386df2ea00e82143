// What the engine is given at start: its bridge folder, the data root, the channel and where the
// service API is.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/known_folders.h"

namespace ov::engine {

// The launcher that started the engine names the bridge folder after its own process id
// ("bridge-<pid>"); the id, or nothing for a folder named otherwise.
std::optional<pid_t> launcher_pid_of_bridge(const std::filesystem::path& bridge_dir);

struct EngineConfig {
  std::filesystem::path bridge_dir;
  std::filesystem::path data_root;
  bool test_channel = false;
  std::string api_base;                // no trailing slash
  std::filesystem::path launches_dir;  // where launch records go
  bool open_browser = true;            // the Steam sign-in page
};

// The built-in service address (a build setting).
const char* builtin_api_base();

// Reads argv and the environment; an error text when the bridge folder is not given.
Result<EngineConfig> read_config(int argc, char** argv, const EnvLookup& env);

}  // namespace ov::engine
