#include "runtime/channel.h"

#include <sys/stat.h>

#include "core/utf8.h"

namespace ov {

bool is_test_channel_with(const Result<std::filesystem::path>& exe_path, const EnvLookup& env) {
  if (exe_path.ok()) {
    auto marker = exe_path->parent_path() / "test-channel.json";
    struct stat st {};
    // Only a regular file counts (links followed): not a folder, a FIFO or a socket. Its
    // content is never read.
    if (::stat(marker.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  }
  auto value = env("OV_LAUNCHER_CHANNEL");
  return value && is_valid_utf8(*value) && *value == "TEST";
}

bool is_test_channel() {
  return is_test_channel_with(current_exe_path(), process_env);
}

}  // namespace ov
