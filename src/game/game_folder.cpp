#include "game/game_folder.h"

#include <unistd.h>

#include "app/app_state.h"
#include "core/paths.h"
#include "platform/steam_install.h"
#include "settings/validation.h"

namespace ov {

Result<std::filesystem::path> configured_game_folder(AppState& state) {
  std::string game_path;
  {
    auto settings = lock_or_throw(state.currentSettings);
    game_path = settings->game_path;
  }
  if (game_path.empty()) return fail("Select a game folder in Settings first");
  return check_game_folder(game_path);
}

std::optional<std::filesystem::path> canonical_game_user_folder(
    const std::filesystem::path& game_folder, const EnvLookup& env) {
  auto user_folder = game_local_app_data(game_folder, env);
  if (!user_folder) return std::nullopt;
  auto resolved = canonical_path(*user_folder);
  if (!resolved.ok()) return std::nullopt;
  return resolved.value();
}

int open_game_logs_folder(const std::filesystem::path& user_folder) {
  return open_folder_without_links(user_folder / kGameLogsRelative);
}

std::optional<std::filesystem::path> real_game_logs_folder(
    const std::filesystem::path& user_folder) {
  const int fd = open_game_logs_folder(user_folder);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  return user_folder / kGameLogsRelative;
}

}  // namespace ov
