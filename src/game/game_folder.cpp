#include "game/game_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/app_state.h"
#include "core/paths.h"
#include "core/unique_fd.h"
#include "platform/checked_walk.h"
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
  auto prefix = game_prefix(game_folder, env);
  if (!prefix) return std::nullopt;
  AccountRule accounts;
  const UniqueFd user(open_game_user_folder(*prefix, accounts));
  if (!user.valid()) return std::nullopt;
  auto path = path_of_open(user.get());
  if (path.empty()) return std::nullopt;
  return path;
}

int open_game_logs_folder(const std::filesystem::path& user_folder) {
  AccountRule accounts;
  const UniqueFd user(open_folder_without_links(user_folder));
  if (!user.valid()) return -1;
  if (!accounts.players_own(user.get())) {
    errno = EPERM;
    return -1;
  }
  const UniqueFd logs(open_checked_folder(user.get(), path_steps(kGameLogsRelative),
                                          WalkRule{&accounts, /*follow_links=*/false}));
  if (!logs.valid()) return -1;
  return ::openat(logs.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::optional<std::filesystem::path> real_game_logs_folder(
    const std::filesystem::path& user_folder) {
  const int fd = open_game_logs_folder(user_folder);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  return user_folder / kGameLogsRelative;
}

}  // namespace ov
