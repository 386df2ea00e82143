#include "game/scan_command.h"

#include "app/app_state.h"
#include "core/player_texts.h"
#include "game/game_folder.h"
#include "game/manifest.h"
#include "logs/log.h"

namespace ov {
namespace {

// Clears scanRunning on every way out, after the last log line.
class ScanRunningGuard {
 public:
  explicit ScanRunningGuard(std::atomic<bool>& flag) : flag_(flag) {}
  ~ScanRunningGuard() { flag_.store(false); }
  ScanRunningGuard(const ScanRunningGuard&) = delete;
  ScanRunningGuard& operator=(const ScanRunningGuard&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

JsonResult scan_game_with(AppState& state, const ScanEnv& env) {
  if (state.scanRunning.exchange(true)) return fail(texts::kScanRunning);
  ScanRunningGuard guard(state.scanRunning);
  state.scanCancelRequested.store(false, std::memory_order_relaxed);

  auto folder = configured_game_folder(state);
  if (!folder.ok()) return fail(folder.error());
  std::string manifest_path;
  {
    auto settings = lock_or_throw(state.currentSettings);
    manifest_path = settings->manifest_path;
  }
  std::optional<std::vector<ManifestFile>> manifest;
  if (!manifest_path.empty()) {
    auto loaded = load_manifest(manifest_path);
    if (!loaded.ok()) return fail(loaded.error());
    manifest = std::move(loaded.value());
  }
  append_log_line(state, "game.scan.started");
  Json summary = run_game_scan(folder.value(), manifest, state.scanCancelRequested, env);
  append_log_line(state, "game.scan.finished");
  return summary;
}

}  // namespace ov
