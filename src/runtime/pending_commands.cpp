// Temporary bodies until this module's commands are built.
#include "main/pending.h"
#include "runtime/commands.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/known_folders.h"

namespace ov {

JsonResult cmd_runtime_info(AppState&, const Json&) {
  return not_available("runtime_info");
}
JsonResult cmd_install_client(AppState&, const Json&) {
  return not_available("install_client");
}

bool is_test_channel() {
  std::error_code ec;
  if (auto exe = current_exe_path(); exe.ok()) {
    if (std::filesystem::is_regular_file(exe->parent_path() / "test-channel.json", ec)) return true;
  }
  const char* channel = std::getenv("OV_LAUNCHER_CHANNEL");
  return channel != nullptr && std::string_view(channel) == "TEST";
}

}  // namespace ov
