// The launcher's update check: defer while the game runs, replace the launcher when a newer
// signed version is published, else keep the modded client current.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "update/progress_guard.h"

namespace ov {

inline constexpr std::string_view kClientUpdateMessage = "Đang cập nhật client MOD…";
inline constexpr std::string_view kLauncherDownloadMessage = "Đang tải bản launcher mới…";
inline constexpr std::string_view kChecksumMismatchText = "Checksum cập nhật không khớp.";
inline constexpr uint64_t kMaxUpdateBytes = 536870912;  // 512 MiB
inline constexpr std::string_view kUpdateArchiveName = "launcher-update.zip";

// Everything the update run needs from the rest of the launcher, so tests can stand in for it.
struct AutoUpdateServices {
  // One engine operation; the engine's value or the bridge's error text.
  std::function<JsonResult(const std::string& operation, Json args)> call_engine;
  // The game status object; only `running` is read.
  std::function<Json()> read_game_status;
  UpdateEmitter emit;
  // The stored game folder, copied under the settings lock (may throw on a poisoned lock).
  std::function<std::string()> read_game_path;
  // Takes the engine lock and writes the stop file of a recorded engine, waiting for nothing.
  std::function<Status()> stop_engine;
  std::filesystem::path data_root;
  std::function<Result<std::filesystem::path>()> executable_path;
  // Starts a program by absolute path with an argument list, hidden, and does not wait for it.
  std::function<Status(const std::filesystem::path& program, const std::vector<std::string>& args)>
      start_detached;
  std::function<void(int exit_code)> request_exit;
  pid_t launcher_pid = 0;
  // Hex of the Ed25519 public key the archive must be signed with.
  std::string public_key_hex;
  std::chrono::milliseconds download_timeout = std::chrono::seconds(600);
};

JsonResult run_auto_update(const AutoUpdateServices& services);

// The updater's command line after the interpreter: the script and its named parameters.
std::vector<std::string> updater_arguments(const std::filesystem::path& script,
                                           const std::filesystem::path& archive,
                                           const std::filesystem::path& install_dir,
                                           pid_t launcher_pid,
                                           const std::filesystem::path& data_root);

}  // namespace ov
