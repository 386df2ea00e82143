#include "game/settings_file.h"

#include "core/utf8.h"
#include "game/file_read.h"

namespace ov {

Result<std::filesystem::path> game_user_settings_path(const EnvLookup& env) {
  auto base = local_app_data(env);
  if (!base || !is_valid_utf8(base->native())) return fail("LOCALAPPDATA unavailable");
  std::filesystem::path path = *base / kGameUserSettingsRelative;
  if (!is_plain_file(path))
    return fail("GameUserSettings.ini not found. Run Evrima once, then try again.");
  return path;
}

Result<std::filesystem::path> game_user_settings_path() {
  return game_user_settings_path(process_env);
}

}  // namespace ov
