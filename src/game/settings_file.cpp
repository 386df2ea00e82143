#include "game/settings_file.h"

#include "core/file_kind.h"
#include "game/game_folder.h"
#include "platform/steam_install.h"

namespace ov {

Result<std::filesystem::path> game_user_settings_path(const std::filesystem::path& game_folder,
                                                      const EnvLookup& env) {
  constexpr const char* kNotFound =
      "GameUserSettings.ini not found. Run Evrima once, then try again.";
  auto user_folder = game_local_app_data(game_folder, env);
  if (!user_folder) return fail(kNotFound);
  std::filesystem::path path = *user_folder / kGameUserSettingsRelative;
  if (!is_plain_file(path)) return fail(kNotFound);
  return path;
}

Result<std::filesystem::path> game_user_settings_path(AppState& state) {
  auto game = configured_game_folder(state);
  if (!game.ok()) return fail(game.error());
  return game_user_settings_path(game.value(), process_env);
}

}  // namespace ov
